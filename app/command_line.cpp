/*
 * Turns the arguments after the program's name into one CommandLine, deciding in a fixed order.
 * "--help" or "-h" anywhere wins; next "--trust" or "--untrust", which must stand alone; then
 * "--serve" anywhere hands every argument to ReadServe. Without "--serve", "--port" and "--log"
 * are mistakes, and anything else leaves the window action with its arguments for the window
 * library. Mistakes come back as text for the caller to print.
 */
#include "command_line.h"

#include <cstring>
#include <string_view>

#include "worker/log/log_level.h"

namespace
{
const char* const kServe = "--serve";
const char* const kPort = "--port";
const char* const kLog = "--log";
const char* const kTrust = "--trust";
const char* const kUntrust = "--untrust";

// The logging levels by the names the terminal takes.
struct LevelName
{
    const char* name;
    int level;
};
// Matched exactly and case-sensitively, so "Full" or an empty value is no level.
const LevelName kLevelNames[] = {
    {"none", LogNone},
    {"basic", LogBasic},
    {"full", LogFull},
    {"content", LogFullContent},
};

std::optional<int> LevelNamed(std::string_view name)
{
    for (const LevelName& entry : kLevelNames)
        if (name == entry.name)
            return entry.level;
    return std::nullopt;
}

bool IsHelp(std::string_view argument)
{
    return argument == "--help" || argument == "-h";
}

// True when `argument` is `option` alone or `option=value`.
bool IsOption(std::string_view argument, std::string_view option)
{
    // The prefix must end at the option's end or at '=': "--port=8080" and "--port" match,
    // "--portal" does not.
    return argument.substr(0, option.size()) == option &&
           (argument.size() == option.size() || argument[option.size()] == '=');
}

// Only action and mistake are set; every other field keeps its default.
CommandLine Mistaken(std::string mistake)
{
    CommandLine command;
    command.action = CommandLine::Mistake;
    command.mistake = std::move(mistake);
    return command;
}

// Reads the serving arguments (every one but "--serve").
CommandLine ReadServe(int argc, const char* const* argv)
{
    CommandLine command;
    command.action = CommandLine::Serve;
    // Folder and port stay empty unless given, so the stored settings fill them.
    command.logLevel = LogBasic;
    for (int at = 0; at < argc; ++at)
    {
        const std::string_view argument = argv[at];
        // "--serve" may appear anywhere, and more than once.
        if (argument == kServe)
            continue;
        const bool port = IsOption(argument, kPort);
        if (port || IsOption(argument, kLog))
        {
            const std::string_view option = port ? kPort : kLog;
            std::string value;
            // "--port=8080" has 11 characters against 6, so the value is everything after the '='
            // ("8080"); "--port=" gives an empty value.
            if (argument.size() > option.size())
                value = argument.substr(option.size() + 1);
            else if (at + 1 < argc)
                value = argv[++at];
            else
                return Mistaken(std::string(option) + " needs a value");
            if (port)
            {
                // Kept as text; nothing here checks that it is a number.
                command.port = value;
                continue;
            }
            const std::optional<int> level = LevelNamed(value);
            if (!level)
                return Mistaken("--log takes none, basic, full or content, not \"" + value + "\"");
            command.logLevel = *level;
            continue;
        }
        // Any other argument starting with '-', including a lone "-", is an unknown option.
        if (!argument.empty() && argument[0] == '-')
            return Mistaken("unknown option " + std::string(argument));
        // A second plain argument is a mistake naming both folders.
        if (command.folder)
            return Mistaken("one folder at most, not \"" + *command.folder + "\" and \"" +
                            std::string(argument) + "\"");
        command.folder = std::string(argument);
    }
    return command;
}
} // namespace

CommandLine ReadCommandLine(int argc, const char* const* argv)
{
    bool serve = false;
    // First pass: help beats everything, even arguments that would be mistakes, and it notes
    // whether "--serve" is present.
    for (int at = 0; at < argc; ++at)
    {
        if (IsHelp(argv[at]))
        {
            CommandLine help;
            help.action = CommandLine::Help;
            return help;
        }
        serve = serve || std::strcmp(argv[at], kServe) == 0;
    }
    for (int at = 0; at < argc; ++at)
    {
        const bool trust = std::strcmp(argv[at], kTrust) == 0;
        if (!trust && std::strcmp(argv[at], kUntrust) != 0)
            continue;
        // Trust or untrust must be the only argument, so "--serve --trust" or "--trust --untrust"
        // is a mistake naming the first one found.
        if (argc != 1)
            return Mistaken(std::string(argv[at]) + " takes nothing else");
        CommandLine command;
        command.action = trust ? CommandLine::Trust : CommandLine::Untrust;
        return command;
    }
    if (serve)
        return ReadServe(argc, argv);
    // These options make sense only when serving.
    for (int at = 0; at < argc; ++at)
        if (IsOption(argv[at], kPort) || IsOption(argv[at], kLog))
            return Mistaken(std::string(argv[at]) + " goes with --serve");
    return CommandLine();
}

std::string UsageText()
{
    return "Usage:\n"
           "  quorvelplus\n"
           "      Opens the control window.\n"
           "  quorvelplus --serve [FOLDER] [--port N] [--log none|basic|full|content]\n"
           "      Serves FOLDER from this terminal, without a window, until Ctrl-C.\n"
           "      What is not given comes from the settings the window keeps: the\n"
           "      document root, the port (0: any free one), the default document,\n"
           "      the PHP extension, the front controller and the number of PHP\n"
           "      processes. The log goes to standard output at the level given\n"
           "      (basic unless told).\n"
           "  quorvelplus --trust\n"
           "      Makes this user's local certificate authority for HTTPS when there\n"
           "      is none, and makes this user's browsers trust it: the NSS database\n"
           "      ~/.pki/nssdb (Chromium, Chrome), snap Chromium's and every Firefox\n"
           "      profile. Run as root, it changes the system store too; through sudo,\n"
           "      only the system store, with the authority of the user who started\n"
           "      it. Prints what it did where; exits with 1 when a step failed.\n"
           "  quorvelplus --untrust\n"
           "      Removes every copy of that trust again.\n"
           "  quorvelplus --help\n"
           "      Shows this text.\n";
}
