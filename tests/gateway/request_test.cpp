// What a script receives of the request: server variables, PHP_SELF,
// getenv, cookies and POST data.
#include <string>

#include <gtest/gtest.h>

#include "gateway_test_support.h"

namespace
{

// Gives each test an empty folder for its scripts.
class GatewayRequest : public testing::Test
{
protected:
    ScriptFolder folder;
};

// Each name in kVariableNames gets its own value and is listed in QUERY_STRING. The script echoes
// name=value per line, and a name the script cannot see shows "(unset)" and fails the comparison.
TEST_F(GatewayRequest, ScriptSeesTheTwentyTwoVariablesUnchanged)
{
    const std::string path =
        folder.write("<?php foreach (explode(',', $_GET['names']) as $name) {"
                     " echo $name, '=', $_SERVER[$name] ?? '(unset)', \"\\n\"; }");
    Request request(path, folder.Path());
    std::string names;
    std::string expected;
    for (const char* name : kVariableNames)
    {
        const std::string variable = name;
        // Joins the names with commas, with none before the first.
        names += (names.empty() ? "" : ",") + variable;
        // Distinct values, except those the request needs as they are.
        if (variable != "SCRIPT_FILENAME" && variable != "PATH_TRANSLATED" &&
            variable != "REQUEST_METHOD" && variable != "QUERY_STRING" &&
            variable != "CONTENT_LENGTH")
        {
            request.set(variable, "value of " + variable);
        }
    }
    // Set after the loop, so the list of names replaces whatever QUERY_STRING held.
    request.set("QUERY_STRING", "names=" + names);
    for (const char* name : kVariableNames)
    {
        // Built from request.get, so the five variables left out above are expected with the
        // values the Request already holds.
        expected += std::string(name) + "=" + request.get(name) + "\n";
    }

    const Response response = run(request);
    // Header lines that carry none of the record's headers change none of it.
    const Response withHeaders = runWithHeaders(
        request,
        "Accept: */*\r\nContent-Type: text/other\r\nContent-Length: 99\r\nX-Remote-Addr: 10.0.0.1\r\n");

    EXPECT_EQ(response.result, 0);
    EXPECT_EQ(response.body, expected);
    EXPECT_EQ(withHeaders.result, 0);
    EXPECT_EQ(withHeaders.body, expected);
}

struct SelfCase
{
    const char* name;
    std::string pathInfo;
    std::string expected;
};

// PHP_SELF is SCRIPT_NAME with PATH_INFO appended. An empty PATH_INFO leaves the script name
// alone.
TEST(GatewayPhpSelf, IsScriptNameFollowedByPathInfo)
{
    const SelfCase cases[] = {
        {"without path info", "", "/dir/page.php"},
        {"with path info", "/extra/info", "/dir/page.php/extra/info"},
    };
    for (const SelfCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptFolder folder;
        Request request(folder.write("<?php echo $_SERVER['PHP_SELF'];"), folder.Path());
        request.set("SCRIPT_NAME", "/dir/page.php").set("PATH_INFO", c.pathInfo);

        const Response response = run(request);

        EXPECT_EQ(response.result, 0);
        EXPECT_EQ(response.body, c.expected);
    }
}

struct GetenvCase
{
    const char* name;
    std::string requested;
    std::string expected; // var_export of what getenv gives
};

// getenv matches a whole table name whatever the letter case. Names that add to a table name, or
// stop short of one, give false, as do unknown names.
TEST(GatewayGetenv, MatchesWholeNamesInAnyLetterCase)
{
    const GetenvCase cases[] = {
        {"exact name", "SERVER_PORT", "'8123'"},
        {"lower case", "server_port", "'8123'"},
        {"mixed case", "Http_User_Agent", "'agent/1.0'"},
        {"name extending a table name", "SERVER_PORT_EXTRA", "false"},
        {"name extending a table name by a letter", "http_hostx", "false"},
        {"name shorter than a table name", "SERVER_POR", "false"},
        {"name not in the table", "NO_SUCH_VARIABLE", "false"},
    };
    for (const GetenvCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptFolder folder;
        Request request(folder.write("<?php var_export(getenv($_GET['name']));"), folder.Path());
        // set returns the request, so the calls chain. SERVER_PORT, HTTP_USER_AGENT and HTTP_HOST
        // give getenv known names to match.
        request.set("QUERY_STRING", "name=" + c.requested)
            .set("SERVER_PORT", "8123")
            .set("HTTP_USER_AGENT", "agent/1.0")
            .set("HTTP_HOST", "h.test");

        const Response response = run(request);

        EXPECT_EQ(response.result, 0);
        EXPECT_EQ(response.body, c.expected);
    }
}

TEST_F(GatewayRequest, CookiesAreParsedFromTheCookieVariable)
{
    // ksort fixes the order so the JSON text can be compared exactly. With no cookies, json_encode
    // of the empty array gives "[]".
    const std::string path = folder.write("<?php ksort($_COOKIE); echo json_encode($_COOKIE);");

    Request withCookies(path, folder.Path());
    withCookies.set("HTTP_COOKIE", "session=abc123; theme=dark");
    const Response cookies = run(withCookies);
    const Response none = run(Request(path, folder.Path()));

    EXPECT_EQ(cookies.body, "{\"session\":\"abc123\",\"theme\":\"dark\"}");
    EXPECT_EQ(none.body, "[]");
}

struct PostCase
{
    const char* name;
    std::string contentLength;
    std::string expectedInput;
};

// The script prints strlen, a colon and the bytes. The body has 20 bytes, so each case shows how
// many of them CONTENT_LENGTH lets through.
TEST(GatewayPostLength, ScriptGetsExactlyTheDeclaredBytes)
{
    const PostCase cases[] = {
        {"declared 10 of 20 bytes", "10", "0123456789"},
        {"empty length", "", ""},
        {"read like atoi: blanks, then digits up to junk", "  4xyz", "0123"},
        {"negative length counts as 0", "-5", ""},
    };
    for (const PostCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptFolder folder;
        Request request(
            folder.write(
                "<?php $in = file_get_contents('php://input'); echo strlen($in), ':', $in;"),
            folder.Path());
        request.set("REQUEST_METHOD", "POST")
            .set("CONTENT_TYPE", "application/octet-stream")
            .set("CONTENT_LENGTH", c.contentLength);
        // More bytes than any case declares: nothing past the declared length
        // may reach the script.
        const std::string body = "0123456789ABCDEFGHIJ";

        const Response response = run(request, body.c_str());

        EXPECT_EQ(response.result, 0);
        EXPECT_EQ(response.body, std::to_string(c.expectedInput.size()) + ":" + c.expectedInput);
    }
}

TEST_F(GatewayRequest, DeclaredLengthWithoutPostDataGivesNothing)
{
    Request request(folder.write("<?php echo strlen(file_get_contents('php://input'));"),
                    folder.Path());
    request.set("REQUEST_METHOD", "POST")
        .set("CONTENT_TYPE", "text/plain")
        .set("CONTENT_LENGTH", "10");

    // A null body with CONTENT_LENGTH 10 yields zero bytes rather than ten.
    const Response response = run(request, nullptr);

    EXPECT_EQ(response.result, 0);
    EXPECT_EQ(response.body, "0");
}

TEST_F(GatewayRequest, FormBodyIsParsedByTheEngine)
{
    Request request(folder.write("<?php echo $_POST['name'], '|', $_POST['text'];"), folder.Path());
    // The engine decodes '+' to a space and %21 to '!'.
    const std::string body = "name=value&text=hello+world%21";
    request.set("REQUEST_METHOD", "POST")
        .set("CONTENT_TYPE", "application/x-www-form-urlencoded")
        .set("CONTENT_LENGTH", std::to_string(body.size()));

    const Response response = run(request, body.c_str());

    EXPECT_EQ(response.result, 0);
    EXPECT_EQ(response.body, "value|hello world!");
}

TEST_F(GatewayRequest, MultipartUploadIsParsedByTheEngine)
{
    Request request(folder.write("<?php $f = $_FILES['upload'];"
                                 " echo $_POST['field'], '|', $f['name'], '|', $f['size'], '|',"
                                 " file_get_contents($f['tmp_name']);"),
                    folder.Path());
    // The file part's content is "line one\nline two", 8+1+8 = 17 bytes. The "\r\n" before the
    // next boundary belongs to the boundary, not to the file.
    const std::string body =
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"field\"\r\n\r\n"
        "plain value\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"upload\"; filename=\"notes.txt\"\r\n"
        "Content-Type: text/plain\r\n\r\n"
        "line one\nline two\r\n"
        "--XyZ--\r\n";
    request.set("REQUEST_METHOD", "POST")
        .set("CONTENT_TYPE", "multipart/form-data; boundary=XyZ")
        .set("CONTENT_LENGTH", std::to_string(body.size()));

    const Response response = run(request, body.c_str());

    EXPECT_EQ(response.result, 0);
    EXPECT_EQ(response.body, "plain value|notes.txt|17|line one\nline two");
}

} // namespace
