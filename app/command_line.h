#pragma once

#include <optional>
#include <string>

// What the program's arguments ask for.
struct CommandLine
{
    enum Action
    {
        Window,  // the control window; the arguments go to the window library
        Serve,   // the service from the terminal, without a window
        Trust,   // trusting the local HTTPS authority, without a window
        Untrust, // removing that trust again
        Help,    // the usage text
        Mistake  // arguments that make no sense: `mistake` says why
    };
    Action action = Window;
    // Serve: what was given; the stored settings give the rest.
    std::optional<std::string> folder;
    std::optional<std::string> port;
    int logLevel = 0; // a LogLevel; "basic" unless given
    std::string mistake;
};

// Reads the arguments after the program's name: "--serve [FOLDER] [--port N]
// [--log none|basic|full|content]" in any order, "--trust" or "--untrust"
// alone, "--help" (or "-h"), or none of these for the window. "--port" and
// "--log" also take their value after "=".
CommandLine ReadCommandLine(int argc, const char* const* argv);

// What "--help" prints.
std::string UsageText();
