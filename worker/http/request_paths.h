#pragma once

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

// "php" and ".php" both give ".php"; "" gives ".".
std::string PhpExtWithDot(const std::string& phpExt);

// Cuts the path info off `uri`: at the first occurrence of the PHP extension
// followed by "/", everything from that "/" on. Returns it, "" when the
// marker does not occur.
std::string CutPathInfo(std::string& uri, const std::string& phpExt);

// The extension of a file path: after the last "." of its last component;
// "" without one, and for a name whose only dot leads it (".profile").
std::string FileNameExtension(std::string_view path);

bool EndsWith(std::string_view text, std::string_view suffix);
