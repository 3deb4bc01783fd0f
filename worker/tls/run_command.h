#pragma once

#include <chrono>
#include <string>
#include <vector>

// What running a command came to.
struct CommandOutcome
{
    // False when it could not be run at all (not installed, not
    // executable): `output` then says why.
    bool started = false;
    // True when it exited with status 0.
    bool succeeded = false;
    // Its standard output and error, together, as written (at most
    // kMaxCommandOutput bytes); or why it did not start or finish.
    std::string output;
};

constexpr std::size_t kMaxCommandOutput = 64 * 1024;
// A command still running after this long is ended; the commands run here
// finish in seconds.
constexpr std::chrono::seconds kCommandTimeLimit(120);

// The full path of `program` (a bare name) in the folders of `searchPath`
// (as in PATH); "" when none holds it.
std::string FindProgram(const std::string& program, const std::string& searchPath);

// Runs `arguments` (the program's name first, looked up in `searchPath`
// unless it has a slash) with no shell, nothing on its standard input, and
// no terminal to prompt on, and waits for it to end.
CommandOutcome RunCommand(const std::vector<std::string>& arguments, const std::string& searchPath,
                          std::chrono::milliseconds timeLimit = kCommandTimeLimit);
