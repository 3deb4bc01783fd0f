#include "command_line.h"

#include <cstring>
#include <string_view>

#include "worker/log/log_level.h"

namespace
{
const char* const kServe = "--serve";
const char* const kPort = "--port";
const char* const kLog = "--log";
const char* const kListen = "--listen";
const char* const kAllowHost = "--allow-host";
// The options that take a value, after a blank or after "=".
const char* const kValueOptions[] = {kPort, kLog, kListen, kAllowHost};
const char* const kTrust = "--trust";
const char* const kUntrust = "--untrust";

// The logging levels by the names the terminal takes.
struct LevelName
{
    const char* name;
    int level;
};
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
    return argument.substr(0, option.size()) == option &&
           (argument.size() == option.size() || argument[option.size()] == '=');
}

CommandLine Mistaken(std::string mistake)
{
    CommandLine command;
    command.action = CommandLine::Mistake;
    command.mistake = std::move(mistake);
    return command;
}

// The value option `argument` is, if any.
const char* ValueOptionOf(std::string_view argument)
{
    for (const char* option : kValueOptions)
        if (IsOption(argument, option))
            return option;
    return nullptr;
}

// Takes `value` for `option` into `command`; false, with `command` made a
// mistake, for a value the option does not take.
bool TakeValue(std::string_view option, const std::string& value, CommandLine& command)
{
    if (option == kPort)
    {
        command.port = value;
        return true;
    }
    if (option == kListen)
    {
        if (value != "loopback" && value != "all")
        {
            command = Mistaken("--listen takes loopback or all, not \"" + value + "\"");
            return false;
        }
        command.allowOtherComputers = value == "all";
        return true;
    }
    if (option == kAllowHost)
    {
        command.allowedHosts = command.allowedHosts ? *command.allowedHosts + "," + value : value;
        return true;
    }
    const std::optional<int> level = LevelNamed(value);
    if (!level)
    {
        command = Mistaken("--log takes none, basic, full or content, not \"" + value + "\"");
        return false;
    }
    command.logLevel = *level;
    return true;
}

// Reads the serving arguments (every one but "--serve").
CommandLine ReadServe(int argc, const char* const* argv)
{
    CommandLine command;
    command.action = CommandLine::Serve;
    command.logLevel = LogBasic;
    for (int at = 0; at < argc; ++at)
    {
        const std::string_view argument = argv[at];
        if (argument == kServe)
            continue;
        if (const char* option = ValueOptionOf(argument))
        {
            const std::string_view name = option;
            std::string value;
            if (argument.size() > name.size())
                value = argument.substr(name.size() + 1);
            else if (at + 1 < argc)
                value = argv[++at];
            else
                return Mistaken(std::string(name) + " needs a value");
            if (!TakeValue(name, value, command))
                return command;
            continue;
        }
        if (!argument.empty() && argument[0] == '-')
            return Mistaken("unknown option " + std::string(argument));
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
        if (argc != 1)
            return Mistaken(std::string(argv[at]) + " takes nothing else");
        CommandLine command;
        command.action = trust ? CommandLine::Trust : CommandLine::Untrust;
        return command;
    }
    if (serve)
        return ReadServe(argc, argv);
    for (int at = 0; at < argc; ++at)
        if (ValueOptionOf(argv[at]))
            return Mistaken(std::string(argv[at]) + " goes with --serve");
    return CommandLine();
}

std::string UsageText()
{
    return "Usage:\n"
           "  quorvelplus\n"
           "      Opens the control window.\n"
           "  quorvelplus --serve [FOLDER] [--port N] [--listen loopback|all]\n"
           "                     [--allow-host NAME]... [--log none|basic|full|content]\n"
           "      Serves FOLDER from this terminal, without a window, until Ctrl-C.\n"
           "      What is not given comes from the settings the window keeps: the\n"
           "      document root, the port (0: any free one), where to listen\n"
           "      (loopback: this computer only; all: other computers too), the\n"
           "      host names allowed besides localhost (NAME, or .NAME for every\n"
           "      name under it; repeat for more), the default document, the PHP\n"
           "      extension, the front controller and the number of PHP processes.\n"
           "      The log goes to standard output at the level given (basic unless\n"
           "      told).\n"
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
