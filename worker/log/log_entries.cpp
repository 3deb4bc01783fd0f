/*
 * Builds the text of each log entry and the helpers they share: a local-time stamp, text up to the
 * first NUL, comma-grouped counts, and CutText, which bounds text by bytes and lines and notes how
 * many bytes were left out. The level-taking builders return "" below the level that shows them;
 * callers pass the stamp in.
 */
#include "log/log_entries.h"

#include <algorithm>

#include "http/http_text.h"
#include "log/log_level.h"

namespace
{
const char* const kContentNotLogged = "Content not logged...\n";
const std::string kEllipsis = "\u2026"; // one character, three bytes in UTF-8
} // namespace

std::string TimestampPrefix(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[128];
    // strftime returns 0 when the text does not fit, which leaves empty brackets.
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%c", &local);
    return "[" + std::string(stamp, length) + "] ";
}

std::string_view TextUpToNul(std::string_view bytes)
{
    return bytes.substr(0, bytes.find('\0'));
}

std::string GroupedCount(std::uint64_t count)
{
    std::string digits = std::to_string(count);
    // Commas go in from the right: for 1234567, inserting at 4 gives 1234,567, then at 1 gives
    // 1,234,567; the loop stops once three or fewer digits lie ahead.
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

std::string CutText(std::string_view text, std::size_t maxBytes, std::size_t maxLines)
{
    return CutText(text, text.size(), maxBytes, maxLines);
}

std::string CutText(std::string_view start, std::uint64_t length, std::size_t maxBytes,
                    std::size_t maxLines)
{
    // When start runs past maxBytes, start[shown] is the first hidden byte; if it is a UTF-8
    // continuation byte (10xxxxxx), the cut steps back up to three bytes to the lead byte.
    std::size_t shown = std::min(start.size(), maxBytes);
    // Back off to the start of a UTF-8 sequence, so the cut leaves no
    // broken character behind.
    for (int step = 0; step < 3 && shown < start.size()
                       && (static_cast<unsigned char>(start[shown]) & 0xC0) == 0x80;
         ++step)
        --shown;
    // The line end that closes the last line shown stays out: the note's
    // own line end takes its place.
    std::size_t lineEnd = std::string_view::npos;
    // lineEnd starts at npos, and npos + 1 wraps to 0, so the first search begins at the start; it
    // ends on the maxLines-th line end, or npos when there are fewer.
    for (std::size_t line = 0; line < maxLines; ++line)
    {
        lineEnd = start.find('\n', lineEnd + 1);
        if (lineEnd == std::string_view::npos)
            break;
    }
    std::size_t hidden = shown; // where the part not shown begins
    // The line limit applies only when it falls before the byte cut and something follows that
    // line end; a text ending on its maxLines-th line end stays whole.
    if (lineEnd < shown && lineEnd + 1 < length)
    {
        shown = lineEnd;
        hidden = lineEnd + 1;
    }
    if (hidden == length)
        return std::string(start);

    // E.g. 20,000 bytes on one line with the 16,384-byte cap and no back-off: 16,384 shown, 3,616
    // bytes noted.
    const std::uint64_t left = length - hidden;
    std::string logged(start.substr(0, shown));
    logged += "\n[" + kEllipsis + " " + GroupedCount(left) + (left == 1 ? " byte" : " bytes")
              + " not shown " + kEllipsis + "]";
    return logged;
}

std::string LoggedBodyText(std::string_view bytes)
{
    return CutText(TextUpToNul(bytes), kMaxLoggedBody, kMaxLoggedBodyLines);
}

std::string NotShownNote(std::uint64_t count, std::string_view one, std::string_view many)
{
    return "[" + kEllipsis + " " + GroupedCount(count) + " " + std::string(count == 1 ? one : many)
           + " not shown " + kEllipsis + "]\n";
}

std::string SkippedEntriesNote(std::uint64_t skipped)
{
    return NotShownNote(skipped, "entry", "entries");
}

std::string RequestEntry(int level, std::string_view stamp, std::string_view method,
                         std::string_view target, std::string_view protocol,
                         std::string_view headerBlock)
{
    if (level < LogBasic)
        return std::string();
    std::string entry(stamp);
    entry.append(method).append(" ").append(target).append(" ").append(protocol);
    entry += "\n";
    if (level >= LogFull)
        entry.append(headerBlock);
    return entry;
}

std::string BodyEntry(int level, std::string_view body)
{
    if (level < LogFull)
        return std::string();
    std::string entry = LoggedBodyText(body);
    entry += "\n";
    return entry;
}

bool PassesTextTest(std::string_view typeOrHead)
{
    // A plain substring search: "text/" anywhere in the type or head passes.
    return typeOrHead.find("text/") != std::string_view::npos;
}

std::string ResponseEntry(int level, std::string_view stamp, std::string_view head,
                          std::string_view content, bool contentLoggable)
{
    if (level < LogBasic)
        return std::string();
    std::string entry(stamp);
    if (level == LogBasic)
    {
        // LogBasic shows only the status line, the head up to its first CRLF.
        entry.append(head.substr(0, head.find("\r\n")));
    }
    else
    {
        entry.append(head);
        if (level >= LogFullContent && contentLoggable)
            entry.append(LoggedBodyText(content));
        else
            entry += kContentNotLogged;
    }
    entry += "\n";
    return entry;
}

bool ContentLogged(int level, std::string_view head)
{
    return level >= LogFullContent && PassesTextTest(head);
}

std::string StreamedHeadEntry(int level, std::string_view stamp, std::string_view head,
                              bool contentLogged)
{
    // When no content is shown, the entry is ResponseEntry's; otherwise only stamp and head, with
    // no closing line end, since the content comes in its own entry.
    if (level < LogFullContent || !contentLogged)
        return ResponseEntry(level, stamp, head, std::string_view(), false);
    std::string entry(stamp);
    entry.append(head);
    return entry;
}

std::string StreamedContentEntry(std::string_view stamp, std::string_view textStart,
                                 std::uint64_t textLength)
{
    std::string entry(stamp);
    entry += CutText(textStart, textLength, kMaxLoggedBody, kMaxLoggedBodyLines);
    entry += "\n";
    return entry;
}

std::string AnswerEntry(int level, std::string_view stamp, std::string_view answer)
{
    if (level < LogBasic)
        return std::string();
    std::string entry(stamp);
    entry.append(level == LogBasic ? answer.substr(0, answer.find("\r\n")) : answer);
    entry += "\n";
    return entry;
}
