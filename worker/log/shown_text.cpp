#include "log/shown_text.h"

#include <cstddef>

#include "http/hex_digits.h"

namespace
{
// Length of the valid UTF-8 sequence that starts at `at`, or 0 if the bytes
// there are not one (overlong forms, surrogates and code points above
// U+10FFFF included, as GTK refuses them). A NUL is never valid here: GTK
// text views drop text that contains one, and terminals show nothing.
std::size_t ValidSequenceLength(std::string_view bytes, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead == 0)
        return 0;
    if (lead < 0x80)
        return 1;

    std::size_t length;
    unsigned char low = 0x80; // bounds of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong
        else if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    }
    else
        return 0;

    if (at + length > bytes.size())
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    return length;
}
} // namespace

std::string ShownText(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();)
    {
        const std::size_t length = ValidSequenceLength(bytes, at);
        if (length > 0)
        {
            text.append(bytes.substr(at, length));
            at += length;
            continue;
        }
        AppendEscapedByte(text, static_cast<unsigned char>(bytes[at]), "\\x");
        ++at;
    }
    return text;
}
