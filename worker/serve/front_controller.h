#pragma once

#include <optional>
#include <string>
#include <string_view>

// The script that answers a path naming no file, as a front controller of a
// framework expects: the default document of the nearest folder above it.
struct FrontController
{
    std::string urlPath;  // e.g. "/blog/index.php": what the script is called by
    std::string filePath; // the document root followed by urlPath
};

// Looks for the default document, as a regular file (links followed), in
// each folder above `path`, nearest first, up to the document root: for
// "/a/b/c" (or "/a/b/c/") in "/a/b/", "/a/", then "/". `docRoot` is in
// file-system bytes; `path` is decoded, starts with "/" and never climbs
// above the root, and its "." and ".." are resolved by name before the walk,
// so no folder outside the root is looked at. Nothing when no folder on the
// way has one.
std::optional<FrontController> FindFrontController(std::string_view docRoot,
                                                   std::string_view path,
                                                   std::string_view defaultDoc);
