// The engine's log messages of a request (extGetMessages), why a request
// failed (extGetFailure), and messages logged while no request ran
// (extGetEngineMessages).
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "gateway_test_support.h"

namespace
{

// The test INI shows errors in the output; these scripts log them instead,
// as a development set-up with the engine's own php.ini does.
const std::string kLogged = "<?php ini_set('display_errors', '0'); ini_set('log_errors', '1');\n";

// What runForMessages copies out of one request before extDone ends it.
struct MessagesRun
{
    int result = 0;
    std::vector<std::string> messages;
    // The count extGetMessages reports of messages that were logged but not kept.
    int notKept = 0;
    std::string failure; // "(none)" for a null failure
};

// Splits the block at each NUL, with every message ending in one; for example "a\0bc\0" with
// length 5 gives {"a", "bc"}, and a null pointer gives no messages.
std::vector<std::string> splitMessages(const char* bytes, int length)
{
    std::vector<std::string> messages;
    if (bytes == nullptr)
    {
        return messages;
    }
    const std::string all(bytes, static_cast<std::size_t>(length));
    EXPECT_TRUE(all.empty() || all.back() == '\0') << "every message ends in a NUL";
    // Each pass takes the text up to the next NUL and then moves past that NUL.
    for (std::size_t at = 0; at < all.size();)
    {
        const std::size_t end = all.find('\0', at);
        messages.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return messages;
}

// Runs a request record through extExec and reads its messages and failure before extDone; the
// refused-requests test shows extGetFailure returns null after extDone, so the reads must come
// first.
MessagesRun runForMessages(const Request& request)
{
    const ExtRequest record = request.record();
    MessagesRun run;
    run.result = extExec(&record, nullptr);
    // Starts at -1 so the check below shows that extGetMessages set it.
    int length = -1;
    const char* bytes = extGetMessages(&length, &run.notKept);
    // The pointer must be null exactly when the length is zero.
    EXPECT_EQ(bytes == nullptr, length == 0) << "pointer and length disagree";
    run.messages = splitMessages(bytes, length);
    const char* failure = extGetFailure();
    // "(none)" stands for a null failure, so cases can compare it as a string.
    run.failure = failure != nullptr ? failure : "(none)";
    extDone();
    return run;
}

// `text` with each "{script}" made `script`.
std::string withScript(std::string text, const std::string& script)
{
    // The search resumes after the inserted text, so a path that itself contains "{script}" is not
    // replaced again; for example "in {script}:2" with "/t/a.php" becomes "in /t/a.php:2".
    for (std::size_t at = text.find("{script}"); at != std::string::npos;
         at = text.find("{script}", at))
    {
        // 8 is the length of "{script}".
        text.replace(at, 8, script);
        at += script.size();
    }
    return text;
}

// One script, what it must log, its result from extExec and its failure text.
struct MessageCase
{
    const char* name;
    std::string script;                        // after kLogged, which is line 1
    std::vector<std::string> expectedMessages; // "{script}" for the script's path
    int expectedResult;
    std::string expectedFailure;
};

// An uncaught exception's multi-line report is kept as one message and is also the request's
// failure.
const std::string kUncaught = "PHP Fatal error:  Uncaught RuntimeException: boom in {script}:2\n"
                              "Stack trace:\n"
                              "#0 {main}\n"
                              "  thrown in {script} on line 2";

TEST(GatewayMessages, KeepsEachMessageAsTheEngineLogsItAndSaysWhyARequestFailed)
{
    // A fatal error or an uncaught exception gives 255 with the message as the failure; exit(n)
    // gives n with "exit status n" even when nothing went wrong; with log_errors off, no message
    // is kept but the failure is still given; warnings left out of error_reporting or taken by a
    // handler are not kept.
    const MessageCase cases[] = {
        {"none", "echo 'fine';", {}, 0, "(none)"},
        {"warning",
         "echo $undefined;",
         {"PHP Warning:  Undefined variable $undefined in {script} on line 2"},
         0,
         "(none)"},
        {"notice",
         "trigger_error('take note', E_USER_NOTICE);",
         {"PHP Notice:  take note in {script} on line 2"},
         0,
         "(none)"},
        {"deprecation",
         "strlen(null);",
         {"PHP Deprecated:  strlen(): Passing null to parameter #1 ($string) of type string is "
          "deprecated in {script} on line 2"},
         0,
         "(none)"},
        {"error_log call",
         "error_log(\"line one\\nline two\");",
         {"line one\nline two"},
         0,
         "(none)"},
        {"messages in order",
         "echo $a;\ntrigger_error('second', E_USER_WARNING);\n",
         {"PHP Warning:  Undefined variable $a in {script} on line 2",
          "PHP Warning:  second in {script} on line 3"},
         0,
         "(none)"},
        {"fatal error",
         "trigger_error('gave up', E_USER_ERROR);\necho 'after';",
         {"PHP Fatal error:  gave up in {script} on line 2"},
         255,
         "PHP Fatal error:  gave up in {script} on line 2"},
        {"uncaught exception", "throw new RuntimeException('boom');", {kUncaught}, 255, kUncaught},
        {"exit(3)", "echo 'x'; exit(3);", {}, 3, "exit status 3"},
        {"exit(255) without an error", "exit(255);", {}, 255, "exit status 255"},
        {"warning in a shutdown function",
         "register_shutdown_function(function () { echo $late; });\necho 'body';",
         {"PHP Warning:  Undefined variable $late in {script} on line 2"},
         0,
         "(none)"},
        {"fatal error in a shutdown function",
         "register_shutdown_function(function () { trigger_error('late', E_USER_ERROR); });",
         {"PHP Fatal error:  late in {script} on line 2"},
         255,
         "PHP Fatal error:  late in {script} on line 2"},
        {"log_errors off: no messages, still a reason",
         "ini_set('log_errors', '0'); echo $u; throw new RuntimeException('boom');",
         {},
         255,
         kUncaught},
        {"warnings left out of error_reporting",
         "error_reporting(E_ALL & ~E_WARNING); echo $u; trigger_error('n', E_USER_NOTICE);",
         {"PHP Notice:  n in {script} on line 2"},
         0,
         "(none)"},
        {"a handler that takes the warning",
         "set_error_handler(function () { return true; }); echo $u;",
         {},
         0,
         "(none)"},
    };
    for (const MessageCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptFolder folder;
        const std::string script = folder.write(kLogged + c.script);

        const MessagesRun run = runForMessages(Request(script, folder.Path()));

        EXPECT_EQ(run.result, c.expectedResult);
        std::vector<std::string> expected;
        for (const std::string& message : c.expectedMessages)
        {
            expected.push_back(withScript(message, script));
        }
        EXPECT_EQ(run.messages, expected);
        // No case here logs enough to go beyond the limit.
        EXPECT_EQ(run.notKept, 0);
        EXPECT_EQ(run.failure, withScript(c.expectedFailure, script));

        // Nothing of it reaches the next request.
        const MessagesRun next =
            runForMessages(Request(folder.write("<?php echo 1;"), folder.Path()));
        // A plain request right after must see neither the messages nor the failure of the case
        // before it.
        EXPECT_TRUE(next.messages.empty());
        EXPECT_EQ(next.failure, "(none)");
    }
}

// Reads the whole file at a path into a string.
std::string fileText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Standard error of the process while `action` runs, through a file.
template <class Action>
std::string standardErrorOf(Action action)
{
    // mkstemp replaces the XXXXXX in place with a unique name and opens that new file.
    char path[] = "/tmp/quorvel-stderr-XXXXXX";
    const int file = mkstemp(path);
    EXPECT_GE(file, 0);
    // Flushing before the switch keeps earlier buffered output on the real standard error;
    // flushing after it puts the action's buffered output in the file before the old descriptor
    // comes back.
    std::fflush(stderr);
    // Keeps a copy of descriptor 2 so standard error can be put back after the action.
    const int saved = dup(2);
    dup2(file, 2);
    action();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(file);
    const std::string text = fileText(path);
    // The temporary file is removed once its text has been read.
    unlink(path);
    return text;
}

TEST(GatewayMessageSizes, KeepsALongMessageWholeAndCountsWhatIsBeyondTheLimit)
{
    ScriptFolder folder;
    const std::string longScript = folder.write(
        kLogged + "trigger_error(str_repeat('x', 100 * 1024) . 'end', E_USER_WARNING);");
    // Standard error gets them too; the test's output need not.
    MessagesRun longRun;
    // The 100 KiB line would also reach standard error, so it is caught here instead of filling
    // the test's output.
    standardErrorOf([&] { longRun = runForMessages(Request(longScript, folder.Path())); });
    ASSERT_EQ(longRun.messages.size(), 1u);
    // The message is expected whole, with all 102400 'x' characters followed by "end" and the
    // script's place.
    EXPECT_EQ(longRun.messages[0], "PHP Warning:  " + std::string(100 * 1024, 'x') + "end in " +
                                       longScript + " on line 2");

    MessagesRun tenThousand;
    const std::string tenThousandScript =
        folder.write(kLogged + "for ($i = 0; $i < 10000; $i++) echo $u;");
    standardErrorOf(
        [&] { tenThousand = runForMessages(Request(tenThousandScript, folder.Path())); });
    // Each of the 10000 warnings is either kept or counted, and at least 9000 are kept.
    EXPECT_EQ(tenThousand.messages.size() + tenThousand.notKept, 10000u);
    EXPECT_GE(tenThousand.messages.size(), 9000u);

    // Far beyond the limit: the kept ones come first, the rest are counted.
    MessagesRun flood;
    const std::string floodScript = folder.write(
        kLogged + "for ($i = 0; $i < 100000; $i++) trigger_error(\"w$i\", E_USER_WARNING);");
    standardErrorOf([&] { flood = runForMessages(Request(floodScript, folder.Path())); });
    ASSERT_FALSE(flood.messages.empty());
    EXPECT_GT(flood.notKept, 0);
    EXPECT_EQ(flood.messages.size() + flood.notKept, 100000u);
    // The 17 characters "PHP Warning:  w0 " include the space after w0, so only warning number 0,
    // the first one logged, can match.
    EXPECT_EQ(flood.messages[0].substr(0, 17), "PHP Warning:  w0 ");
    std::size_t kept = 0;
    for (const std::string& message : flood.messages)
    {
        // Each message counts with its closing NUL, so the total is the byte length extGetMessages
        // handed out, which must stay within 1 MiB.
        kept += message.size() + 1;
    }
    EXPECT_LE(kept, 1024u * 1024u);
}

TEST(GatewayMessageDestinations, StandardErrorAndTheErrorLogFileStillGetThem)
{
    ScriptFolder folder;
    const std::string plain = folder.write(kLogged + "echo $u;");
    MessagesRun run;
    const std::string standardError =
        standardErrorOf([&] { run = runForMessages(Request(plain, folder.Path())); });
    const std::string line = "PHP Warning:  Undefined variable $u in " + plain + " on line 2";
    EXPECT_EQ(run.messages, std::vector<std::string>{line});
    // The standard-error copy of the message ends in a newline; the kept one does not.
    EXPECT_NE(standardError.find(line + "\n"), std::string::npos) << standardError;

    // error_log names a file: the engine writes there and not to standard
    // error; the request keeps each message once all the same.
    const std::string logFile = folder.Path() + "/php-errors.log";
    const std::string toFile =
        folder.write(kLogged + "ini_set('error_log', '" + logFile +
                     "');\necho $u;\ntrigger_error('gave up', E_USER_ERROR);");
    const std::string fileStandardError =
        standardErrorOf([&] { run = runForMessages(Request(toFile, folder.Path())); });
    const std::vector<std::string> expected = {
        "PHP Warning:  Undefined variable $u in " + toFile + " on line 3",
        "PHP Fatal error:  gave up in " + toFile + " on line 4"};
    EXPECT_EQ(run.messages, expected);
    EXPECT_EQ(run.failure, expected[1]);
    const std::string written = fileText(logFile);
    for (const std::string& message : expected)
    {
        // In the log file each message follows a bracketed time stamp, hence the "] " before it.
        EXPECT_NE(written.find("] " + message + "\n"), std::string::npos) << written;
        // With the log file open, standard error gets none of these messages.
        EXPECT_EQ(fileStandardError.find(message), std::string::npos) << fileStandardError;
    }

    // A file the engine cannot open: it falls back to standard error, and
    // the message is still kept once.
    const std::string unwritable = folder.write(kLogged + "ini_set('error_log', '" + folder.Path() +
                                                "/no/such/folder/errors.log');\necho $u;");
    // The folder in this error_log path does not exist, so the message goes to standard error
    // instead.
    const std::string fallback =
        standardErrorOf([&] { run = runForMessages(Request(unwritable, folder.Path())); });
    const std::string fallbackLine =
        "PHP Warning:  Undefined variable $u in " + unwritable + " on line 3";
    EXPECT_EQ(run.messages, std::vector<std::string>{fallbackLine});
    EXPECT_NE(fallback.find(fallbackLine), std::string::npos) << fallback;
}

// A missing script and a null record are both refused with -1, each with its own failure text, and
// extDone clears the failure afterwards.
TEST(GatewayRefusedRequests, SayWhyTheyWereRefused)
{
    ScriptFolder folder;
    const MessagesRun missing =
        runForMessages(Request(folder.Path() + "/missing.php", folder.Path()));
    EXPECT_EQ(missing.result, -1);
    EXPECT_EQ(missing.failure, "no script at that path");

    EXPECT_EQ(extExec(nullptr, nullptr), -1);
    ASSERT_NE(extGetFailure(), nullptr);
    EXPECT_EQ(std::string(extGetFailure()), "no request record");
    extDone();
    EXPECT_EQ(extGetFailure(), nullptr);
}

// Set, in a run of its own, to an INI line the engine logs a message about
// at its start.
constexpr const char* kStartLineVariable = "QUORVEL_GATEWAY_TEST_INI_LINE";

// Skipped unless the environment variable is set, which is only done in the run whose INI has the
// faulty line.
TEST(GatewayEngineMessages, MessagesOfTheEngineStartAreHandedOutOnce)
{
    if (std::getenv(kStartLineVariable) == nullptr)
    {
        GTEST_SKIP() << "runs in the setup whose INI file has a line the engine complains of";
    }
    int length = 0;
    // Starts at -1 so the check shows it was set to 0.
    int notKept = -1;
    const char* bytes = extGetEngineMessages(&length, &notKept);
    const std::vector<std::string> first = splitMessages(bytes, length);
    ASSERT_EQ(first.size(), 1u);
    // Only the first 60 characters are compared, so the rest of the library's path does not
    // matter.
    EXPECT_EQ(first[0].substr(0, 60),
              "PHP Warning:  PHP Startup: Unable to load dynamic library 'q");
    EXPECT_EQ(notKept, 0);

    // A request keeps its own messages only; the start's are not handed out again.
    ScriptFolder folder;
    const MessagesRun run =
        runForMessages(Request(folder.write(kLogged + "echo $u;"), folder.Path()));
    EXPECT_EQ(run.messages.size(), 1u);
    // Asked a second time, the engine messages are gone: a null pointer, a length of 0, and
    // nullptr is accepted for the count.
    EXPECT_EQ(extGetEngineMessages(&length, nullptr), nullptr);
    EXPECT_EQ(length, 0);
}

} // namespace
