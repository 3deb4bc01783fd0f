// A request given as named variables (extExecVariables), as the pool's
// processes hand it on: what the script sees under each name, where each
// variable stands in $_SERVER, and that a record and its names give a script
// the same.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gateway_test_support.h"

namespace
{

// Every server variable in $_SERVER's order but the request's times, then
// what getenv finds for each of them.
const char* const kAllScript =
    "<?php $seen = array_diff_key($_SERVER, ['REQUEST_TIME' => 0, 'REQUEST_TIME_FLOAT' => 0]);"
    " foreach ($seen as $k => $v) { echo $k, '=', var_export($v, true), \"\\n\"; }"
    " foreach ($seen as $k => $v) { echo 'getenv ', $k, '=', var_export(getenv($k), true), \"\\n\"; }";

// For each name in $_GET['names'] that $_SERVER holds, in $_SERVER's order:
// its value; then what getenv finds for each name.
const char* const kNamesScript =
    "<?php $names = explode(',', $_GET['names']);"
    " foreach ($_SERVER as $k => $v) { if (in_array($k, $names, true)) {"
    "  echo $k, '=', var_export($v, true), \"\\n\"; } }"
    " foreach ($names as $k) { echo 'getenv ', $k, '=', var_export(getenv($k), true), \"\\n\"; }";

// One way to hand the same request over: optional header lines, extra variables set before the
// run, and optional posted data.
struct SameCase
{
    const char* name;
    const char* headerLines; // null for none
    // Pairs given to extSetVariable before each run.
    std::vector<std::pair<const char*, const char*>> extra;
    const char* postData;
};

// Each case runs the same request once as a record and once as named variables; the two outputs
// must be the same byte for byte.
TEST(GatewayRecordAndNames, GiveTheScriptTheSame)
{
    const SameCase cases[] = {
        {"the record alone", nullptr, {}, nullptr},
        {"header lines standing in for members and adding their own",
         "Host: lines.test\r\nCookie: a=1\r\nCookie: b=2\r\nAccept: */*\r\n"
         "Authorization: Basic dXNlcjpwdw==\r\n",
         {},
         nullptr},
        {{"extra variables over members, headers and none"},
         "Host: lines.test\r\nAccept: */*\r\n",
         {{"SERVER_ADDR", "127.0.0.9"}, {"SERVER_PORT", "9090"}, {"HTTP_ACCEPT", "text/plain"}},
         nullptr},
        {"a form posted", "Content-Type: text/ignored\r\n", {}, "name=value&x=%41"},
    };
    for (const SameCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptFolder folder;
        Request request(folder.write(kAllScript), folder.Path());
        // These members are set for both runs, so the record and its variables carry the same
        // query, cookie and path info.
        request.set("QUERY_STRING", "a=1&b=2")
            .set("HTTP_COOKIE", "record=1")
            .set("PATH_INFO", "/more");
        if (c.postData != nullptr)
        {
            // CONTENT_LENGTH comes from the posted data; for example "name=value&x=%41" is 16
            // bytes, so it is "16".
            request.set("REQUEST_METHOD", "POST")
                .set("CONTENT_LENGTH", std::to_string(std::string(c.postData).size()))
                .set("CONTENT_TYPE", "application/x-www-form-urlencoded");
        }
        // Headers and extra variables are set again before each of the two runs, so both runs get
        // the same ones.
        const auto runOnce = [&](bool byName) {
            // A null header text, meaning none, must also be accepted with 0.
            EXPECT_EQ(extSetHeaders(c.headerLines), 0);
            for (const auto& [name, value] : c.extra)
            {
                EXPECT_EQ(extSetVariable(name, value), 0);
            }
            return byName ? runVariables(request.variables(), c.postData)
                          : run(request, c.postData);
        };

        const Response byRecord = runOnce(false);
        const Response byName = runOnce(true);

        EXPECT_EQ(byRecord.result, 0) << byRecord.output;
        EXPECT_EQ(byName.result, 0) << byName.output;
        // The whole output is compared, not only the body.
        EXPECT_EQ(byName.output, byRecord.output);
    }
}

// Variables for a request given by name, with the names the script shows and the text it must
// print.
struct GivenCase
{
    const char* name;
    // These follow SCRIPT_FILENAME, REQUEST_METHOD and QUERY_STRING, which every case gives.
    std::vector<ExtVariable> given; // after the script's own
    const char* headerLines;        // null for none
    std::vector<std::pair<const char*, const char*>> extra;
    std::string names; // what the script shows, comma-separated
    std::string expected;
};

TEST(GatewayNamedVariables, ReachTheScript)
{
    // The expected text lists $_SERVER entries in $_SERVER's order, then getenv answers in the
    // order of the names; a name $_SERVER lacks has no entry of its own and getenv answers false
    // for it, as SERVER_ADDR does in the first case.
    const GivenCase cases[] = {
        {"a member no variable names is empty, another name absent",
         {},
         nullptr,
         {},
         "HTTP_HOST,CONTENT_LENGTH,SERVER_ADDR",
         "HTTP_HOST=''\nCONTENT_LENGTH=''\n"
         "getenv HTTP_HOST=''\ngetenv CONTENT_LENGTH=''\ngetenv SERVER_ADDR=false\n"},
        {{"members stand in the record's order, whatever order they come in"},
         {{"REMOTE_ADDR", "10.0.0.1"}, {"SERVER_PORT", "8123"}, {"SPECIAL", "special"}},
         nullptr,
         {},
         "REMOTE_ADDR,SPECIAL,SERVER_PORT",
         "SPECIAL='special'\nSERVER_PORT='8123'\nREMOTE_ADDR='10.0.0.1'\n"
         "getenv REMOTE_ADDR='10.0.0.1'\ngetenv SPECIAL='special'\ngetenv SERVER_PORT='8123'\n"},
        {"other names follow the header variables, in the order given",
         {{"X_B", "2"}, {"X_A", "1"}},
         "Accept: text/html\r\n",
         {},
         "X_A,HTTP_ACCEPT,X_B",
         "HTTP_ACCEPT='text/html'\nX_B='2'\nX_A='1'\n"
         "getenv X_A='1'\ngetenv HTTP_ACCEPT='text/html'\ngetenv X_B='2'\n"},
        {"header lines stand in for given variables of their names",
         {{"HTTP_HOST", "given.test"}, {"HTTP_X_A", "given"}},
         "Host: header.test\r\nX-A: header\r\n",
         {},
         "HTTP_HOST,HTTP_X_A",
         "HTTP_HOST='header.test'\nHTTP_X_A='header'\n"
         "getenv HTTP_HOST='header.test'\ngetenv HTTP_X_A='header'\n"},
        {{"extra variables stand in for given ones"},
         {{"SERVER_PORT", "8080"}, {"X_OWN", "given"}},
         nullptr,
         {{"SERVER_PORT", "9090"}, {"X_OWN", "extra"}},
         "SERVER_PORT,X_OWN",
         "SERVER_PORT='9090'\nX_OWN='extra'\ngetenv SERVER_PORT='9090'\ngetenv X_OWN='extra'\n"},
        {{"a name given twice counts with its later value"},
         {{"SERVER_PORT", "1"}, {"X_TWICE", "first"}, {"SERVER_PORT", "2"}, {"X_TWICE", "second"}},
         nullptr,
         {},
         "SERVER_PORT,X_TWICE",
         "SERVER_PORT='2'\nX_TWICE='second'\ngetenv SERVER_PORT='2'\ngetenv X_TWICE='second'\n"},
        {{"empty and null values are empty, unnamed variables left out"},
         {{"X_EMPTY", ""}, {"X_NULL", nullptr}, {"SPECIAL", nullptr}, {nullptr, "x"}, {"", "y"}},
         nullptr,
         {},
         "X_EMPTY,X_NULL,SPECIAL",
         "SPECIAL=''\nX_EMPTY=''\nX_NULL=''\n"
         "getenv X_EMPTY=''\ngetenv X_NULL=''\ngetenv SPECIAL=''\n"},
        {"bytes of names and values pass unchanged",
         {{"X_BYTES", "J\xc3\xb6rg \xff\x01\t end"}, {"X_\xc3\x84", "a'b\\c"}},
         nullptr,
         {},
         "X_BYTES,X_\xc3\x84",
         "X_BYTES='J\xc3\xb6rg \xff\x01\t end'\nX_\xc3\x84='a\\'b\\\\c'\n"
         "getenv X_BYTES='J\xc3\xb6rg \xff\x01\t end'\ngetenv X_\xc3\x84='a\\'b\\\\c'\n"},
    };
    for (const GivenCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptFolder folder;
        const std::string script = folder.write(kNamesScript);
        const std::string query = "names=" + c.names;
        // These pointers come from script and query, which last through this iteration, so they
        // are still valid when runVariables reads them.
        std::vector<ExtVariable> variables = {
            {"SCRIPT_FILENAME", script.c_str()},
            {"REQUEST_METHOD", "GET"},
            {"QUERY_STRING", query.c_str()},
        };
        variables.insert(variables.end(), c.given.begin(), c.given.end());
        // ASSERT here, so a case stops if its headers or extra variables are refused.
        ASSERT_EQ(extSetHeaders(c.headerLines), 0);
        for (const auto& [name, value] : c.extra)
        {
            ASSERT_EQ(extSetVariable(name, value), 0);
        }

        const Response response = runVariables(variables);

        EXPECT_EQ(response.result, 0) << response.output;
        EXPECT_EQ(response.body, c.expected);
    }
}

TEST(GatewayNamedVariablesRefused, WithoutTheListOrAScript)
{
    // A null list with a count of 2 is refused, and its failure is read before extDone.
    const int missingList = extExecVariables(nullptr, 2, nullptr);
    const bool failureSaid = extGetFailure() != nullptr;
    extDone();
    // An empty list gives no SCRIPT_FILENAME, so the request is refused with -1.
    const Response noScript = runVariables({});

    EXPECT_EQ(missingList, -1);
    EXPECT_TRUE(failureSaid);
    EXPECT_EQ(noScript.result, -1);
}

} // namespace
