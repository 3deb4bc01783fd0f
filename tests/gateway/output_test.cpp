// The output of a request: the header block the library writes (with the
// status line rules) followed by the body.
#include <string>

#include <gtest/gtest.h>

#include "gateway_test_support.h"

namespace
{

// Writes each script into the test's own folder and runs it with that folder as the request's
// directory.
class GatewayOutput : public testing::Test
{
protected:
    Response runScript(const std::string& script)
    {
        const std::string path = folder.write(script);
        return run(Request(path, folder.Path()));
    }

    ScriptFolder folder;
};

TEST_F(GatewayOutput, PlainScriptGivesHeaderLinesBlankLineAndBody)
{
    const Response response = runScript("<?php header('X-Fixture: one'); echo 'body text';");

    EXPECT_EQ(response.result, 0);
    ASSERT_TRUE(response.complete) << response.output;
    // headers holds lines that each end in their own "\r\n", so the blank line is the one extra
    // "\r\n" before the body.
    EXPECT_EQ(response.output, response.headers + "\r\n" + response.body);
    EXPECT_EQ(response.body, "body text");
    EXPECT_NE(response.headers.find("X-Fixture: one\r\n"), std::string::npos) << response.headers;
    EXPECT_NE(response.headers.find("Content-type: text/html"), std::string::npos)
        << response.headers;
    // A script that sets no status gets no Status line.
    EXPECT_EQ(response.headers.find("Status:"), std::string::npos) << response.headers;
    // Every header line ends with "\r\n" and none is empty.
    EXPECT_EQ(countOf(response.headers, "\r\n"), countOf(response.headers, "\n"));
    EXPECT_EQ(response.headers.find("\r\n\r\n"), std::string::npos);
}

TEST_F(GatewayOutput, ScriptWritingNothingStillHasTheEngineHeaders)
{
    // An empty script: no output of its own, yet the engine's headers are still written.
    const Response response = runScript("<?php ");

    EXPECT_EQ(response.result, 0);
    ASSERT_TRUE(response.complete) << response.output;
    EXPECT_NE(response.headers.find("Content-type: text/html"), std::string::npos)
        << response.headers;
    EXPECT_EQ(response.body, "");
}

TEST_F(GatewayOutput, BinaryBodyPassesUnchanged)
{
    // The PHP string is a, NUL, b, CR, LF and byte 0xFF. The expected string is built with
    // explicit length 6 so that the NUL counts.
    const Response response = runScript("<?php echo \"a\\0b\\r\\n\\xff\";");

    EXPECT_EQ(response.result, 0);
    EXPECT_EQ(response.body, std::string("a\0b\r\n\xff", 6));
}

// The caller needs a HEAD script's body to give the head its length.
TEST_F(GatewayOutput, HeadRequestKeepsTheBodyAndTheMethod)
{
    const std::string path = folder.write("<?php echo $_SERVER['REQUEST_METHOD'], ' body';");
    // A HEAD request runs the script as usual: REQUEST_METHOD reads "HEAD" and the body is not
    // dropped.
    const Response response = run(Request(path, folder.Path()).set("REQUEST_METHOD", "HEAD"));

    EXPECT_EQ(response.result, 0);
    EXPECT_EQ(response.body, "HEAD body");
}

TEST_F(GatewayOutput, SecondRequestStartsFromEmptyOutput)
{
    const Response first = runScript("<?php echo 'first request';");
    const Response second = runScript("<?php echo 'second';");

    EXPECT_EQ(first.body, "first request");
    EXPECT_EQ(second.body, "second");
    // Nothing from the first request's output may linger into the second.
    EXPECT_EQ(second.output.find("first"), std::string::npos) << second.output;
}

TEST_F(GatewayOutput, LargeBodyArrivesWhole)
{
    const Response response = runScript("<?php echo str_repeat('0123456789', 100000);");

    EXPECT_EQ(response.result, 0);
    // 10 characters times 100000 is 1,000,000 bytes; substr(999990) is the last ten.
    ASSERT_EQ(response.body.size(), 1000000u);
    EXPECT_EQ(response.body.substr(999990), "0123456789");
}

// With no record, exec returns -1, the response is empty and null, and extDone can still be called
// without a successful exec.
TEST(GatewayExports, MissingRecordIsRefusedWithoutOutput)
{
    EXPECT_EQ(extExec(nullptr, nullptr), -1);
    EXPECT_EQ(extGetResponseLength(), 0);
    EXPECT_EQ(extGetResponse(), nullptr);
    extDone();
}

// One status-line case: a label for SCOPED_TRACE, the PHP to run, and the exact start of the
// header block.
struct StatusCase
{
    const char* name;
    std::string script;
    std::string expectedStart; // what the header block begins with
};

// 2000 characters, well past the 1023 characters the status line is cut to.
const std::string kLongReason(2000, 'a');

TEST(GatewayStatusLine, HeaderBlockBeginsAsExpected)
{
    // In the last case, "HTTP/1.1 503 " (13) plus 2000 'a's is 2013 characters. It is cut to its
    // first 1023, and the next header starts right after with no "\r\n" between.
    const StatusCase cases[] = {
        {"code in the table", "http_response_code(404);", "Status: 404 Not Found\r\n"},
        {"code not in the table", "http_response_code(299);", "Status: 299\r\n"},
        {"script's own Status header is written once",
         "header('Status: 410 Went Away', true, 410);", "Status: 410 Went Away\r\n"},
        {"nph on with code 200", "ini_set('cgi.nph', '1');", "Status: 200 OK\r\n"},
        {"rfc2616 on: the script's status line as it is",
         "ini_set('cgi.rfc2616_headers', '1'); header('HTTP/1.1 402 Pay Up');",
         "HTTP/1.1 402 Pay Up\r\n"},
        {"rfc2616 off: Status with the rest of the script's line", "header('HTTP/1.1 402 Pay Up');",
         "Status: 402 Pay Up\r\n"},
        {"status line longer than the buffer is cut",
         "ini_set('cgi.rfc2616_headers', '1'); header('HTTP/1.1 503 " + kLongReason + "');",
         ("HTTP/1.1 503 " + kLongReason).substr(0, 1023) + "Content-type:"},
    };
    for (const StatusCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptFolder folder;
        const Response response =
            run(Request(folder.write("<?php " + c.script + " echo 'body';"), folder.Path()));

        EXPECT_EQ(response.result, 0);
        ASSERT_TRUE(response.complete) << response.output;
        EXPECT_EQ(response.headers.substr(0, c.expectedStart.size()), c.expectedStart)
            << response.headers;
        // Exactly one status line, whichever rule wrote it.
        EXPECT_EQ(countOf(response.headers, "Status:") + countOf(response.headers, "HTTP/"), 1u)
            << response.headers;
        EXPECT_EQ(response.body, "body");
    }
}

} // namespace
