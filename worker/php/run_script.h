#pragma once

#include <string>

#include "php/script_messages.h"

struct ConnectionNames;
struct Request;

// What one script run is given besides the request.
struct ScriptCall
{
    const Request& request;
    const std::string& docRoot;
    const std::string& filePath;   // the script's file
    const std::string& scriptName; // the path that named it
    const std::string& pathInfo;
    const ConnectionNames& names;
    // The request's body is the script's input.
    bool withBody;
};

enum class ScriptRun
{
    Ran,
    Failed,     // the engine could not start it, or it ended with an error
    OutOfMemory
};

// Runs the script through the gateway library on the script thread, with
// every header line of the request, and copies its output (header lines, a
// blank line, the body) into `output`, and what the engine logged while it
// ran and why it failed, if it did, into `messages`.
ScriptRun RunScript(const ScriptCall& call, std::string& output, ScriptMessages& messages);
