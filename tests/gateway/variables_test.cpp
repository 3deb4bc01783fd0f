// Server variables handed over by extSetVariable: what the script sees of
// them, whose place they take, and that they belong to one request.
#include <string>

#include <gtest/gtest.h>

#include "gateway_test_support.h"

namespace
{

// For each name in $_GET['names']: the server variable and what getenv finds,
// also under the name in lower case.
const char* const kShowScript =
    "<?php foreach (explode(',', $_GET['names']) as $name) {"
    " echo $name, '=', var_export($_SERVER[$name] ?? null, true), ' ',"
    " var_export(getenv($name), true), ' ', var_export(getenv(strtolower($name)), true), \"\\n\"; }";

class GatewayExtraVariables : public testing::Test
{
protected:
    Request showing(const std::string& names)
    {
        Request request(folder.write(kShowScript), folder.Path());
        request.set("QUERY_STRING", "names=" + names)
            .set("SERVER_PORT", "8123")
            .set("HTTP_HOST", "record.test");
        return request;
    }

    ScriptFolder folder;
};

TEST_F(GatewayExtraVariables, ReachTheScriptForOneRequestOnly)
{
    const Request request = showing("SERVER_ADDR");

    ASSERT_EQ(extSetVariable("SERVER_ADDR", "127.0.0.2"), 0);
    const Response withIt = run(request);
    const Response after = run(request);

    EXPECT_EQ(withIt.result, 0) << withIt.output;
    EXPECT_EQ(withIt.body, "SERVER_ADDR='127.0.0.2' '127.0.0.2' '127.0.0.2'\n");
    EXPECT_EQ(after.body, "SERVER_ADDR=NULL false false\n");
}

TEST_F(GatewayExtraVariables, TakeThePlaceOfRecordMembersAndHeadersOfTheSameName)
{
    const Request request = showing("SERVER_PORT,HTTP_HOST,HTTP_ACCEPT,X_EMPTY,X_TWICE");

    ASSERT_EQ(extSetVariable("SERVER_PORT", "9090"), 0);
    ASSERT_EQ(extSetVariable("HTTP_ACCEPT", "text/plain"), 0);
    ASSERT_EQ(extSetVariable("X_EMPTY", nullptr), 0);
    ASSERT_EQ(extSetVariable("X_TWICE", "first"), 0);
    ASSERT_EQ(extSetVariable("X_TWICE", "second"), 0);
    // Set before the header lines or after: the variable wins either way.
    const Response response = runWithHeaders(request, "Host: header.test\r\nAccept: */*\r\n");

    EXPECT_EQ(response.result, 0) << response.output;
    EXPECT_EQ(response.body, "SERVER_PORT='9090' '9090' '9090'\n"
                             "HTTP_HOST='header.test' 'header.test' 'header.test'\n"
                             "HTTP_ACCEPT='text/plain' 'text/plain' 'text/plain'\n"
                             "X_EMPTY='' '' ''\n"
                             "X_TWICE='second' 'second' 'second'\n");
}

TEST(GatewayExtraVariableNames, MissingOrEmptyNameIsRefused)
{
    EXPECT_EQ(extSetVariable(nullptr, "value"), -1);
    EXPECT_EQ(extSetVariable("", "value"), -1);
}

} // namespace
