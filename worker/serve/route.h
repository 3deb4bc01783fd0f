#pragma once

#include <string>

#include <sys/stat.h>

#include "http/response.h"

struct Request;
struct ServingSettings;

// What answers a request, decided from the request, the settings and a look
// at the file system; nothing is read or sent yet.
struct RoutePlan
{
    enum Kind
    {
        Refuse,   // a status answer at once, before any body is read: a
                  // host not allowed, a method other than GET, HEAD and
                  // POST for a file
        NotFound, // 404
        File,     // the file's content
        Script    // the script's output
    };
    Kind kind = Refuse;
    // Refuse and NotFound: the status answer, and its body when that says
    // more than the message ("" when it does not).
    int status = 0;
    std::string message;
    std::string explanation;
    // The request's path with the default document added to a folder and
    // the path info cut off: what names the file under the document root.
    // For a path that names nothing, with the front controller on: the
    // front controller's own path ("/index.php").
    std::string name;
    // What followed the PHP extension and a "/" in the path.
    std::string pathInfo;
    // File and Script: the file, found regular, and its state then.
    std::string filePath;
    struct stat state {};
};

// Requests for a host the settings do not allow are refused (421), paths
// through a name that starts with a dot name nothing (404). Scripts take any
// method; files only GET, HEAD and POST.
RoutePlan Route(const Request& request, const ServingSettings& settings);

// The status answer of a Refuse or NotFound plan.
Response StatusAnswer(const RoutePlan& plan);

// True when the request's body is read before it is answered (and, for a
// script, handed to it).
bool TakesBody(const Request& request);
