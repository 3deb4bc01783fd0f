/*
 * Gives the gateway tests their shared helpers. A Request keeps its 22 values as owned strings in
 * table order and finds a slot by name through kVariableNames. It turns those values into either
 * the flat pointer record that extExec takes or the named pairs that extExecVariables takes. run,
 * runVariables and runWithHeaders pass one of these to the library and hand the result code to
 * collect, which copies the output, releases it with extDone and splits headers from body. The
 * CacheSetup helpers read QUORVEL_GATEWAY_TEST_CACHE again on every call rather than keeping it.
 */
#include "gateway_test_support.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

#include <gtest/gtest.h>

// The position of a name here is both its slot in values_ and its member in ExtRequest, because
// record() copies the pointers in exactly this order.
const char* const kVariableNames[kVariableCount] = {
    "SPECIAL",         "DOCUMENT_ROOT",   "GATEWAY_INTERFACE", "REQUEST_METHOD",  "REQUEST_URI",
    "SCRIPT_FILENAME", "SCRIPT_NAME",     "QUERY_STRING",      "PATH_INFO",       "PATH_TRANSLATED",
    "SERVER_NAME",     "SERVER_PORT",     "SERVER_PROTOCOL",   "SERVER_SOFTWARE", "REMOTE_ADDR",
    "REMOTE_PORT",     "HTTP_CONNECTION", "HTTP_COOKIE",       "HTTP_HOST",       "HTTP_USER_AGENT",
    "CONTENT_LENGTH",  "CONTENT_TYPE",
};

namespace
{

// Guards the memcpy in record(): if ExtRequest gained a member, or its size differed in any other
// way, the 22 pointers would no longer fill it exactly.
static_assert(sizeof(ExtRequest) == kVariableCount * sizeof(const char*),
              "ExtRequest is the 22 string pointers in table order");

// A linear search over the 22 names. An unknown or misspelt name throws std::invalid_argument, so
// set() and get() fail loudly instead of touching a wrong slot.
std::size_t indexOf(const std::string& name)
{
    for (std::size_t i = 0; i < kVariableCount; ++i)
    {
        if (name == kVariableNames[i])
        {
            return i;
        }
    }
    throw std::invalid_argument("no variable " + name);
}

// Shared by every ScriptFolder and atomic, so writes from several threads still get distinct names
// such as script0.php and script1.php.
std::atomic<unsigned> scriptCounter{0};

} // namespace

std::string ScriptFolder::write(const std::string& contents, const std::string& suffix)
{
    return Write("script" + std::to_string(scriptCounter++) + suffix, contents);
}

// Variables not set here, such as QUERY_STRING, PATH_INFO, HTTP_CONNECTION, HTTP_COOKIE and both
// CONTENT_ ones, stay empty strings; the header tests expect them as HTTP_CONNECTION= and
// HTTP_COOKIE=.
Request::Request(const std::string& scriptPath, const std::string& docRoot)
{
    set("SPECIAL", "QuorvelPlus");
    set("DOCUMENT_ROOT", docRoot);
    set("GATEWAY_INTERFACE", "CGI/1.1");
    set("REQUEST_METHOD", "GET");
    set("REQUEST_URI", "/script.php");
    set("SCRIPT_FILENAME", scriptPath);
    set("SCRIPT_NAME", "/script.php");
    set("PATH_TRANSLATED", scriptPath);
    set("SERVER_NAME", "localhost");
    set("SERVER_PORT", "8080");
    set("SERVER_PROTOCOL", "HTTP/1.1");
    set("SERVER_SOFTWARE", "quorvel-2.0");
    set("REMOTE_ADDR", "127.0.0.1");
    set("REMOTE_PORT", "50000");
    set("HTTP_HOST", "localhost:8080");
    set("HTTP_USER_AGENT", "gateway-tests");
}

Request& Request::set(const std::string& name, const std::string& value)
{
    values_[indexOf(name)] = value;
    return *this;
}

const std::string& Request::get(const std::string& name) const
{
    return values_[indexOf(name)];
}

// The pairs point into kVariableNames and into this object's strings, so they are valid only while
// the Request lives and its values are not set again.
std::vector<ExtVariable> Request::variables() const
{
    std::vector<ExtVariable> variables;
    for (std::size_t i = 0; i < kVariableCount; ++i)
    {
        variables.push_back({kVariableNames[i], values_[i].c_str()});
    }
    return variables;
}

// The record holds c_str() pointers into values_, so run() builds it and calls extExec while the
// Request is still alive; a later set() can leave these pointers dangling.
ExtRequest Request::record() const
{
    const char* pointers[kVariableCount];
    for (std::size_t i = 0; i < kVariableCount; ++i)
    {
        pointers[i] = values_[i].c_str();
    }
    ExtRequest record;
    std::memcpy(&record, pointers, sizeof(record));
    return record;
}

namespace
{

// The output of the run that returned `result`, read and released.
Response collect(int result)
{
    Response response;
    response.result = result;
    // The length and the pointer are both read, and the bytes copied into the Response, before
    // extDone releases them.
    const int length = extGetResponseLength();
    const char* bytes = extGetResponse();
    EXPECT_GE(length, 0);
    // A null pointer must come with length zero, and a non-null one with a positive length; a
    // mismatch fails the test, but collect still finishes.
    EXPECT_EQ(bytes == nullptr, length == 0) << "pointer and length disagree";
    if (bytes != nullptr && length > 0)
    {
        response.output.assign(bytes, static_cast<std::size_t>(length));
    }
    extDone();

    // The first blank line splits the output. For "A: 1\r\nB: 2\r\n\r\nhi", end is 10, headers
    // keeps the 12 bytes up to and including B's CRLF, and body is "hi". Without a blank line,
    // complete stays false and all the output counts as body.
    const std::size_t end = response.output.find("\r\n\r\n");
    if (end != std::string::npos)
    {
        response.complete = true;
        response.headers = response.output.substr(0, end + 2);
        response.body = response.output.substr(end + 4);
    }
    else
    {
        response.body = response.output;
    }
    return response;
}

} // namespace

Response run(const Request& request, const char* postData)
{
    const ExtRequest record = request.record();
    return collect(extExec(&record, postData));
}

Response runVariables(const std::vector<ExtVariable>& variables, const char* postData)
{
    return collect(
        extExecVariables(variables.data(), static_cast<int>(variables.size()), postData));
}

Response runWithHeaders(const Request& request, const char* headerLines, const char* postData)
{
    // The lines must be accepted (a return of 0) before extExec; a refusal is reported, but the
    // request still runs.
    EXPECT_EQ(extSetHeaders(headerLines), 0);
    return run(request, postData);
}

std::size_t countOf(const std::string& text, const std::string& needle)
{
    std::size_t count = 0;
    // Each search restarts one byte after the last match, so overlapping matches count:
    // countOf("aaaa", "aa") is 3. An empty needle matches at every position and gives text.size()
    // + 1.
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1))
    {
        ++count;
    }
    return count;
}

CacheSetup cacheSetup()
{
    struct NamedSetup
    {
        const char* name;
        CacheSetup setup;
    };
    static const NamedSetup kSetups[] = {
        {"absent", CacheSetup::Absent},
        {"off", CacheSetup::TurnedOff},
        {"preload", CacheSetup::Preload},
        {"no-borrowed-name", CacheSetup::NoBorrowedName},
        {"no-script-watch", CacheSetup::NoScriptWatch},
        {"no-file-checks", CacheSetup::NoFileChecks},
        {"no-kept-signal-handlers", CacheSetup::NoKeptSignalHandlers},
    };
    // If the variable is unset, or holds a name not in the table, the setup falls back to
    // CacheSetup::On.
    const char* setup = std::getenv("QUORVEL_GATEWAY_TEST_CACHE");
    for (const NamedSetup& entry : kSetups)
    {
        if (setup != nullptr && std::strcmp(setup, entry.name) == 0)
        {
            return entry.setup;
        }
    }
    return CacheSetup::On;
}

bool cacheRuns()
{
    // NoBorrowedName counts as the cache not running, like Absent and TurnedOff; the other no-
    // setups leave it running.
    const CacheSetup setup = cacheSetup();
    return setup != CacheSetup::Absent && setup != CacheSetup::TurnedOff &&
           setup != CacheSetup::NoBorrowedName;
}

bool scriptWatchRuns()
{
    return cacheRuns() && cacheSetup() != CacheSetup::NoScriptWatch;
}

// The three checks build on each other: answering file checks implies the script watch runs, which
// implies the cache runs.
bool cacheAnswersFileChecks()
{
    return scriptWatchRuns() && cacheSetup() != CacheSetup::NoFileChecks;
}

std::string testIniFolder()
{
    // Gives an empty string when the variable is unset, as in the first run, before the test main
    // starts the program again.
    const char* folder = std::getenv(kTestIniFolderVariable);
    return folder != nullptr ? folder : "";
}
