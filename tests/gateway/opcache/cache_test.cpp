// The opcode cache as scripts see it: on for the library's interface, which
// keeps its own name, with saved edits running on the next request. The
// same tests run with the cache left out or turned off, and with a preload
// script (see the test main and CMakeLists.txt).
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../gateway_test_support.h"

namespace
{

TEST(GatewayCache, InterfaceNameAndCacheSettingsAsScriptsSeeThem)
{
    ScriptFolder folder;
    const std::string path = folder.write(
        "<?php $status = function_exists('opcache_get_status') ? opcache_get_status(false) : 'not loaded';\n"
        "echo php_sapi_name(), '|', PHP_SAPI, '|',\n"
        "  is_array($status) ? ($status['opcache_enabled'] ? 'on' : 'off') : var_export($status, true), '|',\n"
        "  var_export(ini_get('opcache.revalidate_freq'), true), '|',\n"
        "  var_export(ini_get('opcache.validate_timestamps'), true), '|',\n"
        "  var_export(ini_get('opcache.file_update_protection'), true), '|',\n"
        "  var_export(ini_get('opcache.enable_file_override'), true);");

    const Response response = run(Request(path, folder.Path()));

    const char* expected = "zepi|zepi|on|'0'|'1'|'2'|'1'";
    switch (cacheSetup())
    {
    case CacheSetup::On:
    case CacheSetup::NoScriptWatch:
    case CacheSetup::NoFileChecks:
    case CacheSetup::NoKeptSignalHandlers:
        break;
    case CacheSetup::Preload:
    {
        // The preload script ran at engine start, before the first request.
        std::ifstream record(testIniFolder() + "/preload-saw.txt");
        const std::string saw((std::istreambuf_iterator<char>(record)),
                              std::istreambuf_iterator<char>());
        EXPECT_EQ(saw, "zepi|zepi") << "as the preload script saw it";
        break;
    }
    case CacheSetup::Absent:
        expected = "zepi|zepi|'not loaded'|false|false|false|false";
        break;
    case CacheSetup::NoBorrowedName:
        // The cache is loaded but does not run for the interface's name.
        expected = "zepi|zepi|false|'0'|'1'|'2'|'1'";
        break;
    case CacheSetup::TurnedOff:
        // The INI file that turns the cache off also sets revalidate_freq,
        // over the library's default.
        expected = "zepi|zepi|false|'7'|'1'|'2'|'1'";
        break;
    }
    EXPECT_EQ(response.result, 0) << response.output;
    EXPECT_EQ(response.body, expected);
}

// A front script that includes another file and tells whether the cache
// holds each. Versions differ in one digit, so every version has the same
// length.
std::string frontScript(char version)
{
    return std::string("<?php $cached = fn($file) => function_exists('opcache_is_script_cached')"
                       " && opcache_is_script_cached($file) ? 'cached' : 'compiled';\n"
                       "$part = require __DIR__ . '/part.php';\n"
                       "echo 'front ") +
           version + "|', $part, '|', $cached(__FILE__), '|', $cached(__DIR__ . '/part.php');";
}

std::string includedFile(char version)
{
    return std::string("<?php return 'part ") + version + "';";
}

struct EditCase
{
    const char* name;
    bool editIncluded; // the file saved again: the included one, or the front script
    int firstOffset;   // modification times, in seconds from now
    int secondOffset;
    bool byRename = false; // saved as editors do: a new file renamed over the old
    // Same time, same length: only the folder watches see the save; the
    // cache's own check of the time keeps the old text.
    bool seenOnlyByWatch = false;
};

TEST(GatewayCacheEdits, SavedFileRunsOnTheNextRequest)
{
    const EditCase cases[] = {
        {"front script saved", false, -100, -50},
        {"included file saved", true, -100, -50},
        {"front script replaced by an older copy", false, -50, -100},
        {"included file replaced by an older copy", true, -50, -100},
        // "Within one second": a time one second ahead, so that the first
        // request still finds the file that new if the machine stalls for a
        // second first.
        {"front script saved twice within one second", false, 1, 1},
        {"included file saved twice within one second", true, 1, 1},
        {"front script saved keeping its time", false, -100, -100, false, true},
        {"included file saved keeping its time", true, -100, -100, false, true},
        {"front script saved by rename", false, -100, -50, true},
        {"included file saved by rename", true, -100, -50, true},
    };
    for (const EditCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptFolder folder;
        const std::time_t now = std::time(nullptr);
        const std::string front = folder.Write("front.php", frontScript('1'));
        const std::string part = folder.Write("part.php", includedFile('1'));
        SetModificationTime(front, now + c.firstOffset);
        SetModificationTime(part, now + c.firstOffset);
        const Request request(front, folder.Path());
        // Scripts removed since the last request (a previous test's folder)
        // have the cache emptied at the start of the request after the one that
        // finds them gone: this one, so that the first request here finds the
        // cache settled.
        run(Request(folder.Write("settle.php", "<?php"), folder.Path()));

        const Response first = run(request);

        // The cache keeps only files older than its 2 s update protection.
        const bool cachedFirst = cacheRuns() && c.firstOffset <= -2;
        const std::string state = cachedFirst ? "cached" : "compiled";
        ASSERT_EQ(first.result, 0) << first.output;
        EXPECT_EQ(first.body, "front 1|part 1|" + state + "|" + state);

        const std::string& edited = c.editIncluded ? part : front;
        const std::string newText = c.editIncluded ? includedFile('2') : frontScript('2');
        if (c.byRename)
        {
            ASSERT_EQ(std::rename(folder.Write("saving.tmp", newText).c_str(), edited.c_str()), 0);
        }
        else
        {
            folder.Write(c.editIncluded ? "part.php" : "front.php", newText);
        }
        SetModificationTime(edited, now + c.secondOffset);

        const Response second = run(request);

        const bool stale = c.seenOnlyByWatch && cacheRuns() && !scriptWatchRuns();
        EXPECT_EQ(second.result, 0) << second.output;
        EXPECT_EQ(second.body.substr(0, 14), stale            ? "front 1|part 1"
                                             : c.editIncluded ? "front 1|part 2"
                                                              : "front 2|part 1")
            << second.body;
    }
}

// A front script that includes lib/deep/part.php if it is there.
std::string frontOfDeepPart()
{
    return "<?php $part = @include __DIR__ . '/lib/deep/part.php';\n"
           "echo $part === false ? 'no part' : $part;";
}

TEST(GatewayCache, RemovedIncludedFileIsGoneOnTheNextRequest)
{
    ScriptFolder folder;
    const std::time_t old = std::time(nullptr) - 100;
    std::filesystem::create_directories(folder.Path() + "/lib/deep");
    const std::string front = folder.Write("front.php", frontOfDeepPart());
    const std::string part = folder.Write("lib/deep/part.php", includedFile('1'));
    SetModificationTime(front, old);
    SetModificationTime(part, old);
    const Request request(front, folder.Path());
    ASSERT_EQ(run(request).body, "part 1");

    ASSERT_EQ(std::remove(part.c_str()), 0);
    EXPECT_EQ(run(request).body, "no part");

    folder.Write("lib/deep/part.php", includedFile('2'));
    SetModificationTime(part, old);
    EXPECT_EQ(run(request).body, "part 2");
    EXPECT_EQ(run(request).body, "part 2");
}

// file_exists(), is_file() and is_readable() of a file the cache holds,
// before and after the script itself removes it in the same request.
struct RemovalCase
{
    const char* name;
    const char* removal; // PHP statement that removes $part
};

TEST(GatewayCacheFileChecks, ScriptSeesItsOwnRemoval)
{
    const RemovalCase cases[] = {
        {"unlink", "unlink($part);"},
        {"rename", "rename($part, $part . '.old');"},
        // The engine keeps is_file()'s last answer until told otherwise.
        {"command", "exec('rm ' . escapeshellarg($part)); clearstatcache();"},
    };
    for (const RemovalCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptFolder folder;
        const std::time_t old = std::time(nullptr) - 100;
        const std::string part = folder.Write("part.php", includedFile('1'));
        const std::string front = folder.Write(
            "front.php",
            std::string(
                "<?php $part = __DIR__ . '/part.php';\n"
                "$checks = fn() => var_export([file_exists($part), is_file($part), is_readable($part)], true);\n"
                "if (!is_file($part)) { echo 'gone'; return; }\n"
                "$before = $checks(); require $part;\n") +
                c.removal + "\necho $before, ' ', $checks();");
        SetModificationTime(front, old);
        SetModificationTime(part, old);
        const Request request(front, folder.Path());
        run(Request(folder.Write("settle.php", "<?php"), folder.Path()));

        const Response first = run(request);

        const std::string yes = "array (\n  0 => true,\n  1 => true,\n  2 => true,\n)";
        const std::string no = "array (\n  0 => false,\n  1 => false,\n  2 => false,\n)";
        ASSERT_EQ(first.result, 0) << first.output;
        EXPECT_EQ(first.body, yes + " " + no);
        EXPECT_EQ(run(request).body, "gone");

        // Back, cached again, and removed by someone else between requests.
        folder.Write("part.php", includedFile('1'));
        SetModificationTime(part, old);
        ASSERT_EQ(run(request).body, yes + " " + no);
        folder.Write("part.php", includedFile('1'));
        SetModificationTime(part, old);
        ASSERT_EQ(run(Request(folder.Write("other.php", "<?php require __DIR__ . '/part.php';"),
                              folder.Path()))
                      .result,
                  0);
        ASSERT_EQ(std::remove(part.c_str()), 0);
        EXPECT_EQ(run(request).body, "gone");
    }
}

// Removed by someone else while a request that included it runs: a cache
// that answers file_exists() gives the file system's answer as of the
// request's start, as it does for includes; otherwise the file system
// answers as of now.
TEST(GatewayCache, FileRemovedByAnotherWhileTheRequestRuns)
{
    ScriptFolder folder;
    const std::time_t old = std::time(nullptr) - 100;
    const std::string part = folder.Write("part.php", includedFile('1'));
    const std::string ready = folder.Path() + "/ready";
    // Waits (a few seconds at most) until part.php is gone from the folder,
    // asking in a way the cache never answers.
    const std::string front = folder.Write(
        "front.php",
        "<?php $part = __DIR__ . '/part.php'; require $part;\n"
        "file_put_contents(__DIR__ . '/ready', '');\n"
        "for ($i = 0; $i < 500 && in_array('part.php', scandir(__DIR__)); ++$i) { usleep(10000); }\n"
        "echo var_export(file_exists($part), true);");
    SetModificationTime(front, old);
    SetModificationTime(part, old);
    run(Request(folder.Write("settle.php", "<?php"), folder.Path()));
    ASSERT_EQ(run(Request(folder.Write("other.php", "<?php require __DIR__ . '/part.php';"),
                          folder.Path()))
                  .result,
              0);

    Response response;
    std::thread script([&] { response = run(Request(front, folder.Path())); });
    for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool removed = std::remove(part.c_str()) == 0;
    script.join();

    ASSERT_TRUE(removed);
    EXPECT_EQ(response.result, 0) << response.output;
    EXPECT_EQ(response.body, cacheAnswersFileChecks() ? "true" : "false");
}

// The folder above the included file's is moved away and a new one put in
// its place: the file at the same path is another one.
TEST(GatewayCache, ReplacedFolderServesItsOwnFiles)
{
    ScriptFolder folder;
    const std::time_t now = std::time(nullptr);
    std::filesystem::create_directories(folder.Path() + "/lib/deep");
    const std::string front = folder.Write("front.php", frontOfDeepPart());
    const std::string part = folder.Write("lib/deep/part.php", includedFile('1'));
    SetModificationTime(front, now - 100);
    SetModificationTime(part, now - 100);
    const Request request(front, folder.Path());
    ASSERT_EQ(run(request).body, "part 1");

    std::filesystem::rename(folder.Path() + "/lib", folder.Path() + "/old");
    std::filesystem::create_directories(folder.Path() + "/lib/deep");
    folder.Write("lib/deep/part.php", includedFile('2'));
    SetModificationTime(part, now - 50);
    EXPECT_EQ(run(request).body, "part 2");

    // And a later save in the new folder, keeping the file's time: only the
    // folder watches see it.
    EXPECT_EQ(run(request).body, "part 2");
    folder.Write("lib/deep/part.php", includedFile('3'));
    SetModificationTime(part, now - 50);
    EXPECT_EQ(run(request).body, cacheRuns() && !scriptWatchRuns() ? "part 2" : "part 3");
}

} // namespace
