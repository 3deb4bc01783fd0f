#pragma once

#include <string>

#include <sys/stat.h>

struct Request;
struct ServingSettings;

// What answers a request, decided from the request, the settings and a look
// at the file system; nothing is read or sent yet.
struct RoutePlan
{
    enum Kind
    {
        Refuse,   // a status answer at once, before any body is read
        NotFound, // 404
        File,     // the file's content
        Script    // the script's output
    };
    Kind kind = Refuse;
    // Refuse and NotFound: the status answer.
    int status = 0;
    std::string message;
    // The request's path with the default document added to a folder and
    // the path info cut off: what names the file under the document root.
    std::string name;
    // What followed the PHP extension and a "/" in the path.
    std::string pathInfo;
    // File and Script: the file, found regular, and its state then.
    std::string filePath;
    struct stat state {};
};

RoutePlan Route(const Request& request, const ServingSettings& settings);

// True when the request's body is read before it is answered.
bool TakesBody(const Request& request);
