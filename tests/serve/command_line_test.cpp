// What the program's arguments ask for, on plain values.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "worker/log/log_level.h"

namespace
{
// Hands the vector over as argc and argv. The vector holds only the arguments and no program name:
// {"--help"} alone must give Help, so ReadCommandLine reads every element from the first. An empty
// vector gives argc 0.
CommandLine Read(const std::vector<const char*>& arguments)
{
    return ReadCommandLine(static_cast<int>(arguments.size()), arguments.data());
}
} // namespace

TEST(CommandLine, ServeTakesAFolderAPortAndALogLevelInAnyOrder)
{
    // One case's arguments and what they should give. An empty optional means the value was not
    // given at all.
    struct Case
    {
        const char* name;
        std::vector<const char*> arguments;
        std::optional<std::string> folder;
        // Kept as text, not as a number: the "the port as written" case expects "http" to come
        // back unchanged.
        std::optional<std::string> port;
        // LogBasic is what comes back when no --log is given, as the "alone" and "a folder" cases
        // show.
        int logLevel;
    };
    // Options and the folder may come in any order. A value may follow its option or come after
    // "=": "--port=8181" gives "8181", and "--log=content" gives LogFullContent.
    const Case cases[] = {
        {"alone", {"--serve"}, std::nullopt, std::nullopt, LogBasic},
        {"a folder", {"--serve", "site"}, "site", std::nullopt, LogBasic},
        {"everything",
         {"--serve", "site", "--port", "9000", "--log", "full"},
         "site",
         "9000",
         LogFull},
        {"options first",
         {"--log", "none", "--port", "0", "--serve", "/srv/www"},
         "/srv/www",
         "0",
         LogNone},
        {"values after =",
         {"--serve", "--port=8181", "--log=content"},
         std::nullopt,
         "8181",
         LogFullContent},
        {"basic named", {"--serve", "--log", "basic"}, std::nullopt, std::nullopt, LogBasic},
        {"the port as written", {"--serve", "--port", "http"}, std::nullopt, "http", LogBasic},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CommandLine command = Read(c.arguments);
        // Streaming the mistake shows why an argument list was refused when the action is not
        // Serve.
        EXPECT_EQ(command.action, CommandLine::Serve) << command.mistake;
        EXPECT_EQ(command.folder, c.folder);
        EXPECT_EQ(command.port, c.port);
        EXPECT_EQ(command.logLevel, c.logLevel);
    }
}

TEST(CommandLine, WindowHelpAndMistakes)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> arguments;
        CommandLine::Action action;
        const char* mistake;
    };
    // --help wins wherever it stands, even after --serve with a port or after --trust. --port and
    // --log without --serve are mistakes. --trust and --untrust take no other argument, so only
    // the first of them is named in the mistake. An option such as --display=:1 still leaves the
    // Window action.
    const Case cases[] = {
        {"nothing", {}, CommandLine::Window, ""},
        {"the window library's own option", {"--display=:1"}, CommandLine::Window, ""},
        {"help", {"--help"}, CommandLine::Help, ""},
        {"short help", {"-h"}, CommandLine::Help, ""},
        {"help wins", {"--serve", "--port", "80", "--help"}, CommandLine::Help, ""},
        {"an unknown level",
         {"--serve", "--log", "loud"},
         CommandLine::Mistake,
         "--log takes none, basic, full or content, not \"loud\""},
        {"a missing port", {"--serve", "--port"}, CommandLine::Mistake, "--port needs a value"},
        {"a missing level", {"--serve", "--log"}, CommandLine::Mistake, "--log needs a value"},
        {"an unknown option",
         {"--serve", "--verbose"},
         CommandLine::Mistake,
         "unknown option --verbose"},
        {"two folders",
         {"--serve", "a", "b"},
         CommandLine::Mistake,
         "one folder at most, not \"a\" and \"b\""},
        {"a port without serving",
         {"--port", "80"},
         CommandLine::Mistake,
         "--port goes with --serve"},
        {"a level without serving",
         {"--log=full"},
         CommandLine::Mistake,
         "--log=full goes with --serve"},
        {"trust", {"--trust"}, CommandLine::Trust, ""},
        {"untrust", {"--untrust"}, CommandLine::Untrust, ""},
        {"help wins over trust", {"--trust", "--help"}, CommandLine::Help, ""},
        {"trust and untrust",
         {"--trust", "--untrust"},
         CommandLine::Mistake,
         "--trust takes nothing else"},
        {"trust while serving",
         {"--serve", "site", "--untrust"},
         CommandLine::Mistake,
         "--untrust takes nothing else"},
        {"trust with a port",
         {"--trust", "--port=80"},
         CommandLine::Mistake,
         "--trust takes nothing else"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CommandLine command = Read(c.arguments);
        EXPECT_EQ(command.action, c.action);
        // The mistake is "" for every action but Mistake, so this also checks that nothing was
        // reported.
        EXPECT_EQ(command.mistake, c.mistake);
    }
}
