/*
 * Splits a gateway buffer of NUL-terminated messages into one string each.
 */
#include "php/script_messages.h"

#include <cstring>

std::vector<std::string> SplitMessages(const char* bytes, int length)
{
    std::vector<std::string> messages;
    if (bytes == nullptr || length <= 0)
        return messages;
    const char* const end = bytes + length;
    for (const char* at = bytes; at < end;)
    {
        const auto* nul = static_cast<const char*>(std::memchr(at, '\0', static_cast<std::size_t>(end - at)));
        const char* stop = nul != nullptr ? nul : end;
        messages.emplace_back(at, stop);
        // Steps past the NUL; a last message without one stops at `end`, which ends the loop.
        at = stop + 1;
    }
    return messages;
}
