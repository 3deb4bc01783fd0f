// Running a command without a shell: its words arrive as given, its output
// is captured, and a command that is missing, fails or hangs says so.

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tls/run_command.h"
#include "tls/trust_store.h"

TEST(RunCommandTest, OutcomesOfCommands)
{
    // In each case the captured output must contain the given text. The "words as given" case
    // passes quotes, $HOME, ";" and "*" as separate arguments, and printf prints each one followed
    // by "|". Any splitting or expansion by a shell would change the expected "a
    // b|'c'|$HOME|;|*|". Standard output and standard error are both expected in the one output,
    // followed by a line about the exit status or signal.
    const struct
    {
        const char* name;
        std::vector<std::string> arguments;
        bool started;
        bool succeeded;
        const char* output; // contained in the output
    } cases[] = {
        {"success", {"true"}, true, true, ""},
        {"words as given",
         {"printf", "%s|", "a b", "'c'", "$HOME", ";", "*"},
         true,
         true,
         "a b|'c'|$HOME|;|*|"},
        {"output and errors",
         {"sh", "-c", "echo to-output; echo to-errors >&2; exit 3"},
         true,
         false,
         "to-output\nto-errors\nsh exited with status 3"},
        {"signal", {"sh", "-c", "kill -TERM $$"}, true, false, "sh ended by signal Terminated"},
        {"no input", {"cat"}, true, true, ""},
        {"missing program",
         {"no-such-program-here"},
         false,
         false,
         "no-such-program-here is not installed"},
        {"missing path", {"/no/such/program"}, false, false, "cannot run /no/such/program"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A program that is not found in the search folders counts as not started and "not
        // installed". A missing absolute path also counts as not started, reported as "cannot
        // run".
        const CommandOutcome outcome = RunCommand(c.arguments, CommandSearchPath());
        EXPECT_EQ(outcome.started, c.started) << outcome.output;
        EXPECT_EQ(outcome.succeeded, c.succeeded) << outcome.output;
        EXPECT_NE(outcome.output.find(c.output), std::string::npos)
            << outcome.output;
    }
}

TEST(RunCommandTest, ProgramsAreFoundOnlyInTheGivenFolders)
{
    // An empty result means FindProgram did not find the program. "sh" exists on the system, so
    // the second check shows that only the given folder is searched.
    EXPECT_NE(FindProgram("sh", CommandSearchPath()), "");
    EXPECT_EQ(FindProgram("sh", "/nonexistent-folder"), "");
    const CommandOutcome outcome = RunCommand({"sh", "-c", "true"}, "/nonexistent-folder");
    EXPECT_FALSE(outcome.started);
    EXPECT_NE(outcome.output.find("not found in /nonexistent-folder"), std::string::npos)
        << outcome.output;
}

TEST(RunCommandTest, LongOutputIsCutAndAHangingCommandEnded)
{
    // head writes one million zero bytes. The output is expected to be cut to exactly
    // kMaxCommandOutput while the command still counts as succeeded, so the cap must not turn a
    // good run into a failure.
    const CommandOutcome flood =
        RunCommand({"head", "-c", "1000000", "/dev/zero"}, CommandSearchPath());
    EXPECT_TRUE(flood.succeeded) << flood.output.substr(0, 200);
    EXPECT_EQ(flood.output.size(), kMaxCommandOutput);

    // The clock starts before the call, so the check below bounds how long RunCommand blocks with
    // a 300 ms limit. Twenty seconds is far under either 60-second sleep, so passing means both
    // processes were ended rather than waited for.
    const auto start = std::chrono::steady_clock::now();
    // The shell's child holds the output open too: the whole group ends.
    const CommandOutcome hanging = RunCommand({"sh", "-c", "sleep 60 & sleep 60"},
                                              CommandSearchPath(), std::chrono::milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // A command ended for running too long still counts as started, but not as succeeded.
    EXPECT_TRUE(hanging.started);
    EXPECT_FALSE(hanging.succeeded);
    EXPECT_NE(hanging.output.find("did not finish within"), std::string::npos) << hanging.output;
}
