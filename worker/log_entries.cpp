/*
 * Builds the text of each log entry for a request and its answer from a numeric level. Below
 * LogBasic every builder returns an empty string. At LogBasic the stamped entries keep only a
 * first line after the caller's stamp. Higher levels add the header block, the full status
 * response, and the body or content. TimestampPrefix makes the stamp that the stamped builders
 * take first, and bodies and content are cut at their first NUL.
 */
#include "log_entries.h"

#include "http_text.h"
#include "request_handler.h"

namespace
{
const char* const kContentNotLogged = "Content not logged...\n";
} // namespace

std::string TimestampPrefix(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[128];
    // If the local time's %c text does not fit in 128 bytes, strftime returns 0 and the prefix is
    // just "[] ".
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%c", &local);
    return "[" + std::string(stamp, length) + "] ";
}

std::string_view TextUpToNul(std::string_view bytes)
{
    // With no NUL, find gives npos and substr keeps every byte.
    return bytes.substr(0, bytes.find('\0'));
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
    std::string entry(TextUpToNul(body));
    entry += "\n";
    return entry;
}

std::string StatusEntry(int level, std::string_view stamp, long code,
                        std::string_view message)
{
    if (level < LogBasic)
        return std::string();
    std::string entry(stamp);
    entry += level == LogBasic ? StatusLine(code, message) : StatusResponse(code, message);
    entry += "\n";
    return entry;
}

bool PassesTextTest(std::string_view typeOrHead)
{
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
        // Only the status line: for "HTTP/1.1 200 OK\r\nA: b" this keeps "HTTP/1.1 200 OK"; with
        // no CRLF, all of head.
        entry.append(head.substr(0, head.find("\r\n")));
    }
    else
    {
        entry.append(head);
        if (level >= LogFullContent && contentLoggable)
            entry.append(TextUpToNul(content));
        else
            entry += kContentNotLogged;
    }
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
