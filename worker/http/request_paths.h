#pragma once

#include <functional>
#include <string>
#include <string_view>

// Rules for request paths, on bytes only.

// Cuts the query off `uri` at its first "?" and returns it without the "?"
// ("" when there is none).
std::string CutQuery(std::string& uri);

// Decodes "%XX" escapes once. False for a "%" without two hex digits after it
// and for an escaped NUL, which no file name can hold.
bool PercentDecodePath(std::string_view raw, std::string& decoded);

// True when `path`, read as a relative path with "/" or "\" as separators,
// never climbs above its starting folder.
bool InsideDocRoot(std::string_view path);

// True when a folder or file that `path` names on its way has a name that
// starts with a dot (".env", ".git/config"): such files hold settings,
// secrets and history, not pages. "." and ".." are steps, not names, and
// "/.well-known/" at the start is where sites publish what others look
// for there (RFC 8615).
bool NamesHiddenFile(std::string_view path);

// "php" and ".php" both give ".php"; "" gives ".".
std::string PhpExtWithDot(const std::string& phpExt);

// True when `name` ends in the PHP extension, in any letter case: no script
// is ever sent as its source.
bool EndsWithPhpExt(std::string_view name, std::string_view phpExt);

// Cuts the path info off `uri` after the first path that ends in the PHP
// extension, is followed by "/" and names a file (`namesFile` says so of
// the path up to that "/"): everything from that "/" on. Returns it, "" when
// no such path occurs; a folder named like a script is no place to cut.
std::string CutPathInfo(std::string& uri, std::string_view phpExt,
                        const std::function<bool(const std::string&)>& namesFile);

// The extension of a file path: after the last "." of its last component;
// "" without one, and for a name whose only dot leads it (".profile").
std::string FileNameExtension(std::string_view path);

bool EndsWith(std::string_view text, std::string_view suffix);
