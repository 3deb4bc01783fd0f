/*
 * Builds the log entries for a script's engine messages and its failure reason. Each message is
 * cut by CutText, then has control bytes other than line ends escaped; all of one run's messages
 * share a byte and line budget. Messages past that budget, plus those counted in notKept, become
 * one note.
 */
#include "log/script_entries.h"

#include <algorithm>

#include "http/hex_digits.h"
#include "log/log_entries.h"
#include "log/log_level.h"
#include "php/script_messages.h"

namespace
{

// A message as the log shows it: cut, then escaped.
std::string ShownMessage(std::string_view message)
{
    // Cutting first applies the limits to the message itself; escaping can then make each escaped
    // byte four bytes long.
    return EscapedControls(CutText(message, kMaxLoggedMessage, kMaxLoggedMessageLines));
}

std::string MoreMessagesNote(std::string_view stamp, std::uint64_t count)
{
    return std::string(stamp) + NotShownNote(count, "more message", "more messages");
}

std::string MessageEntries(int level, std::string_view stamp, std::string_view prefix,
                           const ScriptMessages& messages)
{
    if (level < LogBasic)
        return std::string();
    std::string entries;
    std::size_t lines = 0;
    std::size_t shown = 0;
    for (const std::string& message : messages.messages)
    {
        std::string entry(stamp);
        entry.append(prefix).append(ShownMessage(message)).append("\n");
        const auto entryLines = static_cast<std::size_t>(std::count(entry.begin(), entry.end(), '\n'));
        // The budget counts whole entries, stamp and prefix included; the first message that
        // overflows it ends the loop, so shorter ones after it are not shown either.
        if (entries.size() + entry.size() > kMaxLoggedMessages
            || lines + entryLines > kMaxLoggedMessagesLines)
            break;
        entries += entry;
        lines += entryLines;
        ++shown;
    }
    // E.g. 10 messages of which 6 fit, with notKept 3, give a note on 7 more messages.
    const std::uint64_t left = (messages.messages.size() - shown) + messages.notKept;
    if (left > 0)
        entries += MoreMessagesNote(stamp, left);
    return entries;
}
} // namespace

std::string EscapedControls(std::string_view text)
{
    // Bytes 0x80 and above pass unchanged, so UTF-8 text stays intact.
    return WithBytesEscaped(
        text, [](unsigned char byte) { return (byte < 0x20 && byte != '\n') || byte == 0x7F; }, "\\x");
}

std::string ScriptMessageEntries(int level, std::string_view stamp, const ScriptMessages& messages)
{
    return MessageEntries(level, stamp, std::string_view(), messages);
}

std::string EngineMessageEntries(int level, std::string_view stamp, const ScriptMessages& messages)
{
    return MessageEntries(level, stamp, "(no request) ", messages);
}

std::string ScriptFailureEntry(int level, std::string_view stamp, const ScriptMessages& messages)
{
    if (level < LogBasic || messages.failure.empty())
        return std::string();
    std::string_view reason = messages.failure;
    const bool shownAbove = std::find(messages.messages.begin(), messages.messages.end(),
                                      messages.failure)
                            != messages.messages.end();
    // A failure equal to one of the messages repeats only its first line, so a stack trace is not
    // logged twice.
    if (shownAbove)
        reason = reason.substr(0, reason.find('\n'));
    return std::string(stamp) + "Script failed: " + ShownMessage(reason) + "\n";
}

std::string ScriptProcessesEntry(int level, std::string_view stamp, std::string_view text)
{
    if (level < LogBasic)
        return std::string();
    return std::string(stamp) + EscapedControls(text) + "\n";
}

std::string ScriptNotRunEntry(int level, std::string_view stamp)
{
    if (level < LogBasic)
        return std::string();
    return std::string(stamp) + "Script not run: the client left before it started\n";
}
