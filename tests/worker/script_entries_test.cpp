// The log entries of a script's messages on plain values: escaped control
// characters, one message cut, one request's messages bounded, and the
// reason of a failed run.
#include <gtest/gtest.h>

#include <string>

#include "log/log_entries.h"
#include "log/log_level.h"
#include "log/script_entries.h"
#include "php/script_messages.h"

namespace
{
// Every expected entry begins with this prefix, which the entry functions take in place of a real
// time stamp.
const std::string kStamp = "[T] ";
// Frames each note that says how much was not shown, on both sides of the note.
const std::string kEllipsis = "\xE2\x80\xA6";

// Builds the messages of one run; by default none were dropped before logging and the run did not
// fail.
ScriptMessages Messages(std::vector<std::string> messages, std::uint64_t notKept = 0,
                        std::string failure = "")
{
    ScriptMessages result;
    result.messages = std::move(messages);
    result.notKept = notKept;
    result.failure = std::move(failure);
    return result;
}
} // namespace

TEST(ScriptMessageEntries, OneEntryPerMessageAsTheEngineWroteIt)
{
    struct Case
    {
        const char* name;
        std::string message;
        std::string expected;
    };
    const std::string trace =
        "PHP Fatal error:  Uncaught Exception: boom in /s.php:2\nStack trace:\n"
        "#0 {main}\n  thrown in /s.php on line 2";
    // For the long case, "PHP Warning:  " is 14 bytes, so the message is 102414 bytes. Only
    // kMaxLoggedMessage bytes are kept, which leaves kMaxLoggedMessage - 14 x's, and the note
    // counts the other 102414 - kMaxLoggedMessage bytes. ESC, CR, TAB and DEL become \xNN text,
    // while UTF-8 bytes and the stack trace's newlines pass unchanged.
    const Case cases[] = {
        {"warning", "PHP Warning:  Undefined variable $x in /s.php on line 2",
         "[T] PHP Warning:  Undefined variable $x in /s.php on line 2\n"},
        {"stack trace stays whole", trace, "[T] " + trace + "\n"},
        {"control characters escaped", "PHP Warning:  a\x1B[2Jb\rc\td\x7F",
         "[T] PHP Warning:  a\\x1B[2Jb\\x0Dc\\x09d\\x7F\n"},
        {"UTF-8 kept", "PHP Warning:  caf\xC3\xA9", "[T] PHP Warning:  caf\xC3\xA9\n"},
        {"long message cut with a note", "PHP Warning:  " + std::string(100 * 1024, 'x'),
         "[T] PHP Warning:  " + std::string(kMaxLoggedMessage - 14, 'x') + "\n[" + kEllipsis + " " +
             GroupedCount(100 * 1024 + 14 - kMaxLoggedMessage) + " bytes not shown " + kEllipsis +
             "]\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScriptMessageEntries(LogBasic, kStamp, Messages({c.message})), c.expected);
    }

    // At LogNone a message gives no entry at all.
    EXPECT_EQ(ScriptMessageEntries(LogNone, "", Messages({"PHP Warning:  x"})), "");
    // At LogFullContent each message still gets its own stamped line.
    EXPECT_EQ(ScriptMessageEntries(LogFullContent, kStamp, Messages({"a", "b"})), "[T] a\n[T] b\n");
    // Messages from the engine outside any request are marked "(no request)".
    EXPECT_EQ(EngineMessageEntries(LogBasic, kStamp, Messages({"PHP Warning:  PHP Startup: x"})),
              "[T] (no request) PHP Warning:  PHP Startup: x\n");
}

TEST(ScriptMessageEntries, OneRequestsMessagesAreBoundedAndTheRestCounted)
{
    std::vector<std::string> many;
    for (int i = 0; i < 10000; ++i)
        many.push_back("PHP Warning:  Undefined variable $u in /s.php on line " +
                       std::to_string(i));
    // notKept = 5 counts messages that never reached this list; they are added to the note's
    // count.
    const std::string entries = ScriptMessageEntries(LogBasic, kStamp, Messages(many, 5));

    // The entries stay within the byte bound, with 200 bytes allowed beyond it.
    EXPECT_LE(entries.size(), kMaxLoggedMessages + 200);
    const auto lines = static_cast<std::size_t>(std::count(entries.begin(), entries.end(), '\n'));
    // One line per shown message plus one for the closing note.
    EXPECT_LE(lines, kMaxLoggedMessagesLines + 1);
    EXPECT_EQ(entries.substr(0, 60),
              "[T] PHP Warning:  Undefined variable $u in /s.php on line 0\n");
    // Each line but the note is a shown message. So if 100 were shown, the note counts 10000 - 100
    // + 5 = 9905.
    const std::size_t shown = lines - 1;
    EXPECT_EQ(entries.substr(entries.rfind("[T] [")),
              "[T] [" + kEllipsis + " " + GroupedCount(10000 - shown + 5) +
                  " more messages not shown " + kEllipsis + "]\n");

    // Only counted by the gateway: the note alone.
    EXPECT_EQ(ScriptMessageEntries(LogBasic, kStamp, Messages({}, 1)),
              "[T] [" + kEllipsis + " 1 more message not shown " + kEllipsis + "]\n");
}

TEST(ScriptFailureEntry, SaysWhyOnceAndBriefWhenTheMessageIsShownAbove)
{
    const std::string trace =
        "PHP Fatal error:  Uncaught Exception: boom in /s.php:2\nStack trace:\n"
        "#0 {main}\n  thrown in /s.php on line 2";
    // With no messages shown, the reason is logged whole.
    EXPECT_EQ(ScriptFailureEntry(LogBasic, kStamp, Messages({}, 0, "exit status 3")),
              "[T] Script failed: exit status 3\n");
    // When the reason is already among the shown messages, only its first line is repeated.
    EXPECT_EQ(ScriptFailureEntry(LogBasic, kStamp, Messages({trace}, 0, trace)),
              "[T] Script failed: PHP Fatal error:  Uncaught Exception: boom in /s.php:2\n");
    // log_errors off: the reason is all there is, stack trace included.
    EXPECT_EQ(ScriptFailureEntry(LogFull, kStamp, Messages({}, 0, trace)),
              "[T] Script failed: " + trace + "\n");
    // A run without a failure reason gives no failure entry.
    EXPECT_EQ(ScriptFailureEntry(LogBasic, kStamp, Messages({"PHP Warning:  x"})), "");
    // LogNone suppresses the failure entry too.
    EXPECT_EQ(ScriptFailureEntry(LogNone, "", Messages({}, 0, "exit status 3")), "");
}
