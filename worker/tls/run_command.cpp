/*
 * Runs an external command with a time limit and gathers everything it writes. RunCommand resolves
 * the program, searching `searchPath` only when the name has no slash. It spawns the command in a
 * session of its own, with input from /dev/null and both output streams on one pipe, and Collect
 * reads that pipe until it closes or the deadline passes. On timeout the whole process group is
 * killed. The child is reaped in every case, and when it did not succeed a line saying how it
 * ended is added to the output.
 */
#include "tls/run_command.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so that the command inherits this process's environment.
extern char** environ;

namespace
{
// For example "exited with status 1", or "ended by signal" followed by the signal's description.
std::string ExitDescription(int status)
{
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("ended by signal ") + strsignal(WTERMSIG(status));
    return "ended";
}

// Reads what the command writes on `output` until it closes it or
// `deadline` passes. False when the deadline passed.
bool Collect(int output, std::chrono::steady_clock::time_point deadline, std::string& into)
{
    char block[4096];
    for (;;)
    {
        // Truncated to whole milliseconds, so less than 1 ms left counts as the deadline having
        // passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd watched{output, POLLIN, 0};
        const int ready = poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return false;
        // poll itself failed: what came so far is all there is.
        if (ready < 0)
            return true;
        const ssize_t got = read(output, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file comes only once every writer has closed the pipe. A background process the
        // command leaves holding it keeps Collect waiting until the deadline.
        if (got <= 0)
            return true;
        // Past the cap, output is read and dropped, so the command never
        // blocks on a full pipe.
        if (into.size() < kMaxCommandOutput)
            into.append(block,
                        std::min(static_cast<std::size_t>(got), kMaxCommandOutput - into.size()));
    }
}

// 5000 ms gives "5 s" and 1500 ms gives "1500 ms".
std::string Duration(std::chrono::milliseconds span)
{
    if (span.count() % 1000 == 0)
        return std::to_string(span.count() / 1000) + " s";
    return std::to_string(span.count()) + " ms";
}

int WaitForExit(pid_t process)
{
    int status = 0;
    while (waitpid(process, &status, 0) < 0 && errno == EINTR)
    {
    }
    return status;
}
} // namespace

std::string FindProgram(const std::string& program, const std::string& searchPath)
{
    std::size_t start = 0;
    // `<=` lets a trailing colon give one last empty entry: "/bin:" tries "/bin/x" and then "./x".
    // An empty `searchPath` tries only "./x".
    while (start <= searchPath.size())
    {
        std::size_t end = searchPath.find(':', start);
        if (end == std::string::npos)
            end = searchPath.size();
        // An empty entry is the current folder, as in PATH.
        const std::string folder = end > start ? searchPath.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

CommandOutcome RunCommand(const std::vector<std::string>& arguments, const std::string& searchPath,
                          std::chrono::milliseconds timeLimit)
{
    CommandOutcome outcome;
    if (arguments.empty())
    {
        outcome.output = "no command given";
        return outcome;
    }
    const std::string program = arguments.front().find('/') != std::string::npos
                                    ? arguments.front()
                                    : FindProgram(arguments.front(), searchPath);
    if (program.empty())
    {
        outcome.output = arguments.front() + " is not installed (not found in " + searchPath + ")";
        return outcome;
    }
    int pipeEnds[2];
    // Close-on-exec keeps both ends out of the child; dup2 onto stdout and stderr clears the flag
    // on those copies only.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
    {
        outcome.output = std::string("cannot run ") + program + ": " + std::strerror(errno);
        return outcome;
    }

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files, pipeEnds[1], STDERR_FILENO);
    // Every other descriptor above stderr is closed in the child, so it inherits nothing else from
    // this process.
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: no controlling terminal to ask for a password
    // on (it fails instead of waiting), and one group to end at once.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    // Every signal returns to its default action and none stays blocked, so that ignored or
    // blocked signals in this process do not carry over into the command.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // posix_spawn wants mutable char pointers, so the words are copied. `words` keeps them alive
    // until the call returns.
    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t process = -1;
    const int failed =
        posix_spawn(&process, program.c_str(), &files, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    // The parent's write end is closed, so that end of file arrives once the command and its
    // descendants close theirs.
    close(pipeEnds[1]);
    if (failed != 0)
    {
        close(pipeEnds[0]);
        outcome.output = std::string("cannot run ") + program + ": " + std::strerror(failed);
        return outcome;
    }
    // Set as soon as the spawn succeeds, even when the command later fails or times out.
    outcome.started = true;

    const bool finished =
        Collect(pipeEnds[0], std::chrono::steady_clock::now() + timeLimit, outcome.output);
    close(pipeEnds[0]);
    // The negative pid names the whole process group. The command leads it because
    // POSIX_SPAWN_SETSID gave it its own session.
    if (!finished)
        kill(-process, SIGKILL);
    const int status = WaitForExit(process);
    // Success only means a normal exit with status 0 within the time limit.
    outcome.succeeded = finished && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!finished)
        outcome.output += (outcome.output.empty() || outcome.output.back() == '\n' ? "" : "\n") +
                          arguments.front() + " did not finish within " + Duration(timeLimit) +
                          " and was ended";
    else if (!outcome.succeeded)
        outcome.output += (outcome.output.empty() || outcome.output.back() == '\n' ? "" : "\n") +
                          arguments.front() + " " + ExitDescription(status);
    return outcome;
}
