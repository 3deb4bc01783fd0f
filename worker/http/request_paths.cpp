/*
 * Works on request paths as plain bytes. It splits off the query and the path info, decodes
 * escapes, and checks a decoded path for climbing out of its root or naming a dot-file. Functions
 * that cut take the string by reference and leave it holding the part before the cut.
 */
#include "http/request_paths.h"

#include "http/hex_digits.h"
#include "text/ascii_text.h"

#include <algorithm>

std::string CutQuery(std::string& uri)
{
    const std::size_t mark = uri.find('?');
    if (mark == std::string::npos)
        return std::string();
    // For "/a?b?c" the query is "b?c" and uri becomes "/a".
    std::string query = uri.substr(mark + 1);
    uri.erase(mark);
    return query;
}

bool PercentDecodePath(std::string_view raw, std::string& decoded)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
    {
        if (raw[i] != '%')
        {
            out += raw[i];
            continue;
        }
        if (i + 2 >= raw.size())
            return false;
        const int high = HexValue(raw[i + 1]);
        const int low = HexValue(raw[i + 2]);
        // For "%4" or a trailing "%", i + 2 reaches the size; "%00" is refused as a NUL.
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return false;
        // Each escape is decoded once: "%252F" gives "%2F", not "/".
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // `decoded` changes only on success; on failure it keeps what it held.
    decoded.swap(out);
    return true;
}

bool InsideDocRoot(std::string_view path)
{
    long depth = 0;
    std::size_t start = 0;
    while (start <= path.size())
    {
        const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "..")
        {
            // For "/a/../../b" the depth goes 1, 0, then -1 and fails, even though "b" would come
            // back down.
            if (--depth < 0)
                return false;
        }
        else if (!segment.empty() && segment != ".")
        {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

bool NamesHiddenFile(std::string_view path)
{
    static const std::string_view kWellKnown = "/.well-known";
    const bool wellKnown = path.substr(0, kWellKnown.size()) == kWellKnown &&
                           (path.size() == kWellKnown.size() || path[kWellKnown.size()] == '/');
    // The prefix is skipped only as a whole segment, so "/.well-knownx" is searched from 0 and
    // counts as hidden.
    std::size_t at = wellKnown ? kWellKnown.size() : 0;
    // Every request passes here: only the places where a name starts with
    // a dot are looked at.
    while ((at = path.find("/.", at)) != std::string_view::npos)
    {
        const std::size_t nameEnd = std::min(path.find('/', at + 1), path.size());
        const std::string_view name = path.substr(at + 1, nameEnd - at - 1);
        // "/a/./b" passes, while "/a/.git/b" yields ".git" and true.
        if (name != "." && name != "..")
            return true;
        at = nameEnd;
    }
    return false;
}

std::string PhpExtWithDot(const std::string& phpExt)
{
    if (!phpExt.empty() && phpExt.front() == '.')
        return phpExt;
    return "." + phpExt;
}

bool EndsWithPhpExt(std::string_view name, std::string_view phpExt)
{
    return name.size() >= phpExt.size() &&
           EqualsIgnoringCase(name.substr(name.size() - phpExt.size()), phpExt);
}

std::string CutPathInfo(std::string& uri, std::string_view phpExt,
                        const std::function<bool(const std::string&)>& namesFile)
{
    // The search starts at 1, so the leading "/" is never a cut point. For "/a/c.php/x", "/a" is
    // passed over; if namesFile accepts "/a/c.php", uri becomes that and "/x" is returned.
    for (std::size_t slash = uri.find('/', 1); slash != std::string::npos;
         slash = uri.find('/', slash + 1))
    {
        const std::string path = uri.substr(0, slash);
        if (!EndsWithPhpExt(path, phpExt) || !namesFile(path))
            continue;
        std::string pathInfo = uri.substr(slash);
        uri.erase(slash);
        return pathInfo;
    }
    return std::string();
}

std::string FileNameExtension(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    // For "/d.x/file", the last dot at 2 lies before the name at 5, so the result is "".
    if (dot == std::string_view::npos || dot <= nameStart)
        return std::string();
    return std::string(path.substr(dot + 1));
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
