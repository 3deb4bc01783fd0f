// Fixtures shared by the gateway tests: a folder of scripts, a request
// record with its own string storage, and one run through the exports.
#ifndef QUORVEL_GATEWAY_TEST_SUPPORT_H
#define QUORVEL_GATEWAY_TEST_SUPPORT_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvel_php.h"
#include "temp_folder.h"

// The 22 variables, in the order of the members of ExtRequest.
constexpr std::size_t kVariableCount = 22;
extern const char* const kVariableNames[kVariableCount];

// A temporary folder of fixture scripts, removed with the object. Every
// script gets a name of its own, so the engine's script cache never serves
// an older text for a path.
class ScriptFolder : public TempFolder
{
public:
    // Writes `contents` to a new file and returns its full path.
    std::string write(const std::string& contents, const std::string& suffix = ".php");
};

// A request record whose strings live as long as the object. Starts as a
// GET of `scriptPath` with URL path "/script.php".
class Request
{
public:
    Request(const std::string& scriptPath, const std::string& docRoot);
    // Sets a variable by its name (one of kVariableNames).
    Request& set(const std::string& name, const std::string& value);
    const std::string& get(const std::string& name) const;
    ExtRequest record() const;
    // The record's values under their names, in the order of its members.
    std::vector<ExtVariable> variables() const;

private:
    std::array<std::string, kVariableCount> values_;
};

struct Response
{
    int result = 0;
    std::string output;    // everything, as the library gave it
    std::string headers;   // the header lines, each with its "\r\n", without the blank line
    std::string body;      // what follows the blank line
    bool complete = false; // a blank line ends a header block
};

// One request through extExec, extGetResponseLength, extGetResponse and
// extDone; checks that the pointer and the length agree.
Response run(const Request& request, const char* postData = nullptr);

// The same after handing `headerLines` to extSetHeaders, which must take
// them.
Response runWithHeaders(const Request& request, const char* headerLines,
                        const char* postData = nullptr);

// One request given by name through extExecVariables, read as run reads it.
Response runVariables(const std::vector<ExtVariable>& variables, const char* postData = nullptr);

// How the run's INI files set up the opcode cache, from the environment
// variable QUORVEL_GATEWAY_TEST_CACHE: unset for the engine's own INI files
// (the cache on), "absent" for none of them (the cache not loaded), "off"
// for the engine's own with an INI file that turns the cache off, "preload"
// for the cache on with a preload script, and "no-" and a part's name for
// the cache on with that part of the library switched off (see the test
// main).
enum class CacheSetup
{
    On,
    Absent,
    TurnedOff,
    Preload,
    NoBorrowedName,
    NoScriptWatch,
    NoFileChecks,
    NoKeptSignalHandlers,
};
CacheSetup cacheSetup();

// Whether the cache runs for the library's interface in this run.
bool cacheRuns();

// Whether the library's folder watches stand in for the cache's file checks.
bool scriptWatchRuns();

// Whether the cache may answer file_exists() and the like for a script it
// holds, as of the request's start.
bool cacheAnswersFileChecks();

// Set by the test main in the run it starts: the folder of the run's INI
// file (and preload script), removed at the end.
constexpr const char* kTestIniFolderVariable = "QUORVEL_GATEWAY_TEST_INI";
std::string testIniFolder();

// Set for the run whose INI file loads Xdebug in its "develop" mode, as
// Debian's package does (see the test main).
constexpr const char* kXdebugDevelopVariable = "QUORVEL_GATEWAY_TEST_XDEBUG_DEVELOP";

// Counts the occurrences of `needle` in `text`.
std::size_t countOf(const std::string& text, const std::string& needle);

#endif // QUORVEL_GATEWAY_TEST_SUPPORT_H
