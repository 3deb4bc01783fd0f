// The request's header lines as a script sees them: the conversion into
// HTTP_ variables on bytes, then through the engine with authorization, and
// a caller that never hands over header lines.
#include <string>

#include <gtest/gtest.h>

#include "gateway_test_support.h"
#include "header_variables.h"

namespace
{

// Every variable as "NAME=value\n", in order.
std::string listed(const std::vector<ServerVariable>& variables)
{
    // Lists the variables in the order variablesFromHeaderLines returns them, so each expected
    // text checks their order as well as their values.
    std::string text;
    for (const ServerVariable& variable : variables)
    {
        text += variable.name + "=" + variable.value + "\n";
    }
    return text;
}

struct LinesCase
{
    const char* name;
    std::string lines;
    // Compared whole, so one extra or missing variable fails the row.
    std::string expected; // as listed() writes it
};

TEST(HeaderLines, BecomeOneVariablePerHeader)
{
    // Traced from one row: Accept, X-B, aCCEPT and ACCEPT give HTTP_ACCEPT=a, b, c, d ahead of
    // HTTP_X_B=1, because later lines of any case join the first under its place, with a comma and
    // a space. X-A_B is dropped while X-A-B becomes HTTP_X_A_B, so a name with an underscore can
    // never pass for one whose dashes were made underscores.
    const LinesCase cases[] = {
        {"nothing", "", ""},
        {"names upper case with dashes made underscores",
         "Accept: text/html\r\nx-requested-with: XMLHttpRequest\r\nIf-None-Match: \"abc\"\r\n",
         "HTTP_ACCEPT=text/html\nHTTP_X_REQUESTED_WITH=XMLHttpRequest\nHTTP_IF_NONE_MATCH=\"abc\"\n"},
        {"repeats joined in the order the names first came, names of any case",
         "Accept: a\r\nX-B: 1\r\naCCEPT: b\r\nACCEPT: c, d\r\n",
         "HTTP_ACCEPT=a, b, c, d\nHTTP_X_B=1\n"},
        {"cookie lines joined with a semicolon", "Cookie: a=1\r\ncookie: b=2; c=3\r\n",
         "HTTP_COOKIE=a=1; b=2; c=3\n"},
        {"blanks around a value go, inner ones and colons stay",
         "X-A: \t two  words \t\r\nReferer:http://h:8/p?a=b:c\r\n",
         "HTTP_X_A=two  words\nHTTP_REFERER=http://h:8/p?a=b:c\n"},
        {"empty values stay, also when joined", "X-Empty:\r\nX-Blank:   \r\nX-Blank: x\r\n",
         "HTTP_X_EMPTY=\nHTTP_X_BLANK=, x\n"},
        {"value bytes pass unchanged", "X-Name: J\xc3\xb6rg \xff\x01 end\r\n",
         "HTTP_X_NAME=J\xc3\xb6rg \xff\x01 end\n"},
        {"names with other characters are left out",
         "X-A_B: underscore\r\nX A: blank\r\nX-A : blank before colon\r\n: nameless\r\n"
         "X-\xc3\x84: non-ASCII\r\nX.Dot: dot\r\n X-Folded: leading blank\r\nX-A-B: kept\r\n",
         "HTTP_X_A_B=kept\n"},
        {"content length and type keep their own variables",
         "content-length: 3\r\nCONTENT-TYPE: text/plain\r\nContent-MD5: x\r\nContent-Language: de\r\n",
         "HTTP_CONTENT_MD5=x\nHTTP_CONTENT_LANGUAGE=de\n"},
        {"lines end at CR or LF, lines without a colon are skipped",
         "garbage\nX-A: 1\rX-B: 2\r\n\r\nno colon either\r\nX-C: 3",
         "HTTP_X_A=1\nHTTP_X_B=2\nHTTP_X_C=3\n"},
    };
    for (const LinesCase& c : cases)
    {
        // All rows share one test, so the trace names the row in any failure.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listed(variablesFromHeaderLines(c.lines)), c.expected);
    }
}

// Every HTTP_ variable and PHP_AUTH_ variable the script has, sorted, then
// what getenv finds for the names in $_GET['env'].
const char* const kDumpScript =
    "<?php $seen = [];"
    " foreach ($_SERVER as $k => $v) {"
    "  if (strncmp($k, 'HTTP_', 5) === 0 || strncmp($k, 'PHP_AUTH_', 9) === 0) { $seen[$k] = $v; } }"
    " ksort($seen, SORT_STRING);"
    " foreach ($seen as $k => $v) { echo $k, '=', $v, \"\\n\"; }"
    " foreach (array_filter(explode(',', $_GET['env'] ?? '')) as $k) {"
    "  echo 'getenv ', $k, '=', var_export(getenv($k), true), \"\\n\"; }";

struct ScriptCase
{
    const char* name;
    std::string lines;
    std::string getenvNames; // comma-separated
    std::string expected;
};

TEST(GatewayHeaders, ReachTheScript)
{
    // The record sets all four of its HTTP_ variables, and the expected texts show which source
    // wins. A Host line replaces HTTP_HOST=record.test and Cookie lines replace record=1, while
    // the record's Connection and User-Agent values stay when no line names them. Cookie2 stays a
    // variable of its own.
    const ScriptCase cases[] = {
        {"no lines: the record's four", "", "",
         "HTTP_CONNECTION=record-connection\nHTTP_COOKIE=record=1\nHTTP_HOST=record.test\n"
         "HTTP_USER_AGENT=record-agent\n"},
        {"what a browser sends, found by getenv too",
         "Host: h.test:8080\r\nAccept: text/html,*/*;q=0.8\r\nAccept-Language: de-CH,de;q=0.9\r\n"
         "Accept-Encoding: gzip, br\r\nReferer: http://h.test/a\r\nOrigin: http://h.test\r\n"
         "X-Requested-With: XMLHttpRequest\r\nIf-Modified-Since: Tue, 15 Dec 2026 10:00:00 GMT\r\n",
         "HTTP_ACCEPT_LANGUAGE,http_origin,HTTP_X_NOT_SENT",
         "HTTP_ACCEPT=text/html,*/*;q=0.8\nHTTP_ACCEPT_ENCODING=gzip, br\n"
         "HTTP_ACCEPT_LANGUAGE=de-CH,de;q=0.9\nHTTP_CONNECTION=record-connection\nHTTP_COOKIE=record=1\n"
         "HTTP_HOST=h.test:8080\nHTTP_IF_MODIFIED_SINCE=Tue, 15 Dec 2026 10:00:00 GMT\n"
         "HTTP_ORIGIN=http://h.test\nHTTP_REFERER=http://h.test/a\nHTTP_USER_AGENT=record-agent\n"
         "HTTP_X_REQUESTED_WITH=XMLHttpRequest\n"
         "getenv HTTP_ACCEPT_LANGUAGE='de-CH,de;q=0.9'\ngetenv http_origin='http://h.test'\n"
         "getenv HTTP_X_NOT_SENT=false\n"},
        {"repeated, empty, odd-case, underscore and non-ASCII",
         "Cookie: a=1\r\nX-List: one\r\ncOOKIE: b=2\r\nx-list: two\r\nX-Empty:\r\n"
         "X-Under_Score: no\r\nX-Name: J\xc3\xb6rg\r\nCookie2: c2\r\n",
         "HTTP_COOKIE,HTTP_COOKIE2,HTTP_COOKIE_OTHER",
         "HTTP_CONNECTION=record-connection\nHTTP_COOKIE=a=1; b=2\nHTTP_COOKIE2=c2\n"
         "HTTP_HOST=record.test\nHTTP_USER_AGENT=record-agent\nHTTP_X_EMPTY=\nHTTP_X_LIST=one, two\n"
         "HTTP_X_NAME=J\xc3\xb6rg\n"
         "getenv HTTP_COOKIE='a=1; b=2'\ngetenv HTTP_COOKIE2='c2'\n"
         "getenv HTTP_COOKIE_OTHER=false\n"},
        {"Basic authorization gives user and password",
         // "user:pa:ss"
         "Authorization: Basic dXNlcjpwYTpzcw==\r\n", "",
         "HTTP_AUTHORIZATION=Basic dXNlcjpwYTpzcw==\nHTTP_CONNECTION=record-connection\n"
         "HTTP_COOKIE=record=1\nHTTP_HOST=record.test\nHTTP_USER_AGENT=record-agent\n"
         "PHP_AUTH_PW=pa:ss\nPHP_AUTH_USER=user\n"},
        {"Basic without a colon gives no user",
         // "nocolon"
         "Authorization: Basic bm9jb2xvbg==\r\n", "",
         "HTTP_AUTHORIZATION=Basic bm9jb2xvbg==\nHTTP_CONNECTION=record-connection\n"
         "HTTP_COOKIE=record=1\nHTTP_HOST=record.test\nHTTP_USER_AGENT=record-agent\n"},
        {"Bearer reaches the script as the header only", "Authorization: Bearer abc.def-ghi\r\n",
         "HTTP_AUTHORIZATION",
         "HTTP_AUTHORIZATION=Bearer abc.def-ghi\nHTTP_CONNECTION=record-connection\n"
         "HTTP_COOKIE=record=1\nHTTP_HOST=record.test\nHTTP_USER_AGENT=record-agent\n"
         "getenv HTTP_AUTHORIZATION='Bearer abc.def-ghi'\n"},
        {"Digest gives the digest", "Authorization: Digest username=\"u\", nonce=\"n\"\r\n", "",
         "HTTP_AUTHORIZATION=Digest username=\"u\", nonce=\"n\"\nHTTP_CONNECTION=record-connection\n"
         "HTTP_COOKIE=record=1\nHTTP_HOST=record.test\nHTTP_USER_AGENT=record-agent\n"
         "PHP_AUTH_DIGEST=username=\"u\", nonce=\"n\"\n"},
    };
    for (const ScriptCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptFolder folder;
        Request request(folder.write(kDumpScript), folder.Path());
        // QUERY_STRING hands the script, as $_GET['env'], the names to look up with getenv; an
        // empty list prints no getenv lines.
        request.set("QUERY_STRING", "env=" + c.getenvNames)
            .set("HTTP_COOKIE", "record=1")
            .set("HTTP_HOST", "record.test")
            .set("HTTP_USER_AGENT", "record-agent")
            .set("HTTP_CONNECTION", "record-connection");

        // getenv also finds a lower-case name such as http_origin, and a name no line sent, like
        // HTTP_X_NOT_SENT, gives false.
        const Response response = runWithHeaders(request, c.lines.c_str());

        EXPECT_EQ(response.result, 0);
        // The body is compared whole. So Basic must add exactly the two PHP_AUTH_ variables, with
        // the password keeping its inner colons. Bearer, and Basic without a colon, must add none,
        // and Digest adds only PHP_AUTH_DIGEST, which holds the text after the scheme name.
        EXPECT_EQ(response.body, c.expected);
    }
}

TEST(GatewayHeaderLines, CookieLinesFillCookieArray)
{
    ScriptFolder folder;
    Request request(folder.write("<?php ksort($_COOKIE); echo json_encode($_COOKIE);"),
                    folder.Path());
    // The record's cookie must not show: $_COOKIE is parsed from the lines' joined value a=1; b=2,
    // and ksort fixes the key order for the JSON comparison.
    request.set("HTTP_COOKIE", "record=1");

    const Response response = runWithHeaders(request, "Cookie: a=1\r\nCookie: b=2\r\n");

    EXPECT_EQ(response.result, 0);
    EXPECT_EQ(response.body, "{\"a\":\"1\",\"b\":\"2\"}");
}

// A caller built against the four original functions never calls
// extSetHeaders: it must see nothing of an earlier caller's header lines,
// whether that request ran or was given up before extExec.
TEST(GatewayHeaderLines, CallerOfTheFourFunctionsSeesNoEarlierHeaders)
{
    ScriptFolder folder;
    Request request(folder.write(kDumpScript), folder.Path());
    request.set("QUERY_STRING", "env=HTTP_ACCEPT").set("HTTP_COOKIE", "record=1");
    // HTTP_CONNECTION is empty, and HTTP_HOST and HTTP_USER_AGENT are the Request constructor's
    // defaults; no Accept line and no PHP_AUTH_ line may appear.
    const std::string recordOnly =
        "HTTP_CONNECTION=\nHTTP_COOKIE=record=1\nHTTP_HOST=localhost:8080\n"
        "HTTP_USER_AGENT=gateway-tests\ngetenv HTTP_ACCEPT=false\n";
    const char* lines =
        "Accept: text/html\r\nCookie: lines=1\r\nAuthorization: Basic dXNlcjpwdw==\r\n";

    // The order matters. First comes a run with header lines, then a plain run, then lines handed
    // over and abandoned with extDone before any extExec, then another plain run. Both plain runs
    // must match recordOnly.
    const Response withLines = runWithHeaders(request, lines);
    const Response afterRun = run(request);
    // An assertion, because if the lines were refused, the step that gives them up would test
    // nothing.
    ASSERT_EQ(extSetHeaders(lines), 0);
    extDone();
    const Response afterGivingUp = run(request);

    // The lines' Cookie replaces the record's record=1, and Basic authorization adds PHP_AUTH_USER
    // and PHP_AUTH_PW.
    EXPECT_EQ(withLines.body,
              "HTTP_ACCEPT=text/html\nHTTP_AUTHORIZATION=Basic dXNlcjpwdw==\n"
              "HTTP_CONNECTION=\nHTTP_COOKIE=lines=1\nHTTP_HOST=localhost:8080\n"
              "HTTP_USER_AGENT=gateway-tests\n"
              "PHP_AUTH_PW=pw\nPHP_AUTH_USER=user\ngetenv HTTP_ACCEPT='text/html'\n");
    EXPECT_EQ(afterRun.result, 0);
    EXPECT_EQ(afterRun.body, recordOnly);
    EXPECT_EQ(afterGivingUp.result, 0);
    EXPECT_EQ(afterGivingUp.body, recordOnly);
}

// Requests refused before their script runs still take and release their
// authorization data, which does not carry over to the next request.
TEST(GatewayHeaderLines, RefusedRequestsWithAuthorizationEndCleanly)
{
    ScriptFolder folder;
    // missing.php is never written, so the library refuses this request with -1 before any script
    // runs.
    Request missing(folder.Path() + "/missing.php", folder.Path());
    const Response refused = runWithHeaders(missing, "Authorization: Basic dXNlcjpwdw==\r\n");
    Request noPath(folder.Path() + "/missing.php", folder.Path());
    // With SCRIPT_FILENAME and PATH_TRANSLATED empty, this is a second refused request, one that
    // has no script path at all.
    noPath.set("SCRIPT_FILENAME", "").set("PATH_TRANSLATED", "");
    const Response pathless = runWithHeaders(noPath, "Authorization: Basic dXNlcjpwdw==\r\n");

    const Response next = run(Request(folder.write(kDumpScript), folder.Path()));

    EXPECT_EQ(refused.result, -1);
    EXPECT_EQ(pathless.result, -1);
    EXPECT_EQ(next.result, 0);
    // A default Request leaves HTTP_COOKIE and HTTP_CONNECTION empty, so only the record's four
    // variables may show. Any authorization left over from the refused runs would add PHP_AUTH_
    // lines here.
    EXPECT_EQ(
        next.body,
        "HTTP_CONNECTION=\nHTTP_COOKIE=\nHTTP_HOST=localhost:8080\nHTTP_USER_AGENT=gateway-tests\n");
}

} // namespace
