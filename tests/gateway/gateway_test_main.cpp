// The engine reads its INI files once, when the library is loaded, before
// main runs. So main writes the tests' INI file and starts the program
// again with PHP_INI_SCAN_DIR naming it (after the engine's own folder).
// QUORVEL_GATEWAY_TEST_CACHE (see cacheSetup) runs the suite with the opcode
// cache left out, turned off, or running a preload script instead;
// kXdebugDevelopVariable with Xdebug loaded in its "develop" mode. The
// restarted program hands the engine INI entries of its own too.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gateway_test_support.h"

namespace {

// System-only switches can be set in INI files only; errors are shown in the
// output so the tests can read them there.
constexpr const char* kTestIni =
    "cgi.check_shebang_line = 1\n"
    "display_errors = 1\n"
    "html_errors = 0\n"
    "log_errors = 0\n"
    "error_reporting = E_ALL\n"
    "highlight.comment = #FF8000\n";

// Turns the cache off as a user's INI file would, and sets a cache setting
// of its own over the library's default.
constexpr const char* kCacheOffIni =
    "opcache.enable = 0\n"
    "opcache.revalidate_freq = 7\n";

// A preload script, which the cache runs at engine start: it records the
// interface's name as it saw it.
constexpr const char* kPreloadScript =
    "<?php file_put_contents(__DIR__ . '/preload-saw.txt', php_sapi_name() . '|' . PHP_SAPI);\n";

// Handed to the engine at its start, over the INI files (one is also in
// kTestIni, with another value).
constexpr const char* kStartEntries = "highlight.comment=#1A2B3C\nuser_agent=quorvel-start-entry\n";

// Xdebug as Debian's package sets it up, loaded unless the engine's own
// folder loaded it already.
std::string xdebugDevelopLines()
{
    std::string lines = extExtensionVersion("xdebug") == nullptr ? "zend_extension=xdebug.so\n" : "";
    return lines + "xdebug.mode=develop\n";
}

// The INI line that switches a part of the library off, for the setups
// that do.
const char* partSwitchedOff(CacheSetup setup)
{
    struct PartOff {
        CacheSetup setup;
        const char* iniLine;
    };
    static const PartOff kPartsOff[] = {
        {CacheSetup::NoBorrowedName, "zepi.borrowed_name = Off\n"},
        {CacheSetup::NoScriptWatch, "zepi.script_watch = Off\n"},
        {CacheSetup::NoFileChecks, "zepi.file_checks = Off\n"},
        {CacheSetup::NoKeptSignalHandlers, "zepi.kept_signal_handlers = Off\n"},
    };
    for (const PartOff& entry : kPartsOff) {
        if (entry.setup == setup) {
            return entry.iniLine;
        }
    }
    return "";
}

int restartWithTestIni(char** argv)
{
    const CacheSetup setup = cacheSetup();
    std::string folder = (std::filesystem::temp_directory_path() / "quorvel-gateway-ini-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::ofstream ini(folder + "/99-gateway-tests.ini");
    ini << kTestIni << (setup == CacheSetup::TurnedOff ? kCacheOffIni : "") << partSwitchedOff(setup);
    // A line of the test's own, for the engine's start.
    if (const char* line = std::getenv("QUORVEL_GATEWAY_TEST_INI_LINE")) {
        ini << line << "\n";
    }
    if (setup == CacheSetup::Preload) {
        ini << "opcache.preload = " << folder << "/preload.php\n"
            << "opcache.preload_user = root\n";
        std::ofstream(folder + "/preload.php") << kPreloadScript;
    }
    if (std::getenv(kXdebugDevelopVariable) != nullptr) {
        ini << xdebugDevelopLines();
    }
    ini.close();
    setenv(QUORVEL_PHP_INI_VARIABLE, kStartEntries, 1);
    // A leading separator keeps the engine's own folder, which loads the
    // cache, in the search.
    const std::string scanFolders = (setup == CacheSetup::Absent ? "" : ":") + folder;
    setenv("PHP_INI_SCAN_DIR", scanFolders.c_str(), 1);
    setenv(kTestIniFolderVariable, folder.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("execv");
    std::filesystem::remove_all(folder);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* iniFolder = std::getenv(kTestIniFolderVariable);
    if (iniFolder == nullptr) {
        return restartWithTestIni(argv);
    }
    const std::string folder = iniFolder;
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
