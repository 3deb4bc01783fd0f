// Scripts answered end to end through the real gateway: the exact head, the
// status line a script asks for, failures, HEAD, and the log entries.
#include "worker_fixture.h"

#include <fstream>
#include <iterator>

namespace
{
struct PageCase
{
    const char* name;
    std::string script;
    std::string expected;
};

const std::string kOk = "HTTP/1.1 200 OK";
const std::string kFailed = "Something bad happened";

std::string Get(const std::string& target, const std::string& method = "GET")
{
    return method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

std::string ReadFile(const std::string& path)
{
    // The file is read whole, in binary.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PhpPagesTest : public WorkerTest
{
protected:
    // Each case's script gets a file of its own; the answer must match.
    void RunTable(const std::vector<PageCase>& cases, const std::string& method = "GET")
    {
        // Files are named by index, so each case's script is separate from the others in the same
        // table.
        for (std::size_t i = 0; i < cases.size(); ++i)
        {
            SCOPED_TRACE(cases[i].name);
            const std::string name = "case" + std::to_string(i) + ".php";
            m_root.Write(name, cases[i].script);
            EXPECT_EQ(Exchange(Get("/" + name, method)), cases[i].expected);
        }
    }
};
} // namespace

TEST_F(PhpPagesTest, PagesAndTheirHeads)
{
    // "X-Pad-0: " is 9 bytes, so each line is 511 bytes (512 from X-Pad-10 on), 6134 bytes in all,
    // which is more than the receive buffer according to the case name.
    std::string padHeaders;
    for (int i = 0; i < 12; ++i)
        padHeaders += "X-Pad-" + std::to_string(i) + ": " + std::string(500, 'p') + "\r\n";
    // Without header lines of its own a page gets kHtmlHeader, unless header_remove and an empty
    // default_mimetype leave none at all. "%" passes literally into headers and body. The binary
    // body, NUL and CRLFCRLF included, is 9 bytes given by explicit length. The script's own
    // Content-Length line never shows in the expected head, and the whole body is sent whether or
    // not it matches.
    RunTable({
        {"plain page", "<?php echo 'Hello, world!';",
         ScriptPage(kOk, kHtmlHeader, "Hello, world!")},
        {"text outside the PHP tags", "<p>static</p>\n",
         ScriptPage(kOk, kHtmlHeader, "<p>static</p>\n")},
        {"no headers of its own and no body", "<?php", ScriptPage(kOk, kHtmlHeader, "")},
        {"no header lines at all", "<?php header_remove(); ini_set('default_mimetype', '');",
         ScriptPage(kOk, "", "")},
        {"no header lines, blank lines in the body",
         "<?php header_remove(); ini_set('default_mimetype', ''); echo \"a\\n\\nb\\r\\n\\r\\nc\";",
         ScriptPage(kOk, "", "a\n\nb\r\n\r\nc")},
        {"% in header values and body", "<?php header('X-Rate: 100%d %s %n %%'); echo '%d%s';",
         ScriptPage(kOk, "X-Rate: 100%d %s %n %%\r\n" + kHtmlHeader, "%d%s")},
        {"binary body",
         "<?php header('Content-Type: image/png'); echo \"\\x89PNG\\0\\r\\n\\r\\n\";",
         ScriptPage(kOk, "Content-Type: image/png\r\n", std::string("\x89PNG\0\r\n\r\n", 9))},
        {"head longer than the receive buffer",
         "<?php for ($i = 0; $i < 12; $i++) header(\"X-Pad-$i: \" . str_repeat('p', 500)); echo 'ok';",
         ScriptPage(kOk, padHeaders + kHtmlHeader, "ok")},
        {"exit(0) is success", "<?php echo 'done'; exit(0);", ScriptPage(kOk, kHtmlHeader, "done")},
        {"own length shorter than the body",
         "<?php header('Content-Length: 2'); echo 'ok, and more';",
         ScriptPage(kOk, kHtmlHeader, "ok, and more")},
        {"own length equal to the body", "<?php header('content-length: 2'); echo 'ok';",
         ScriptPage(kOk, kHtmlHeader, "ok")},
    });
}

TEST_F(PhpPagesTest, ScriptStatusBecomesTheStatusLine)
{
    // A Location alone gives 302, and 599 has no known phrase, so the line ends in a blank. A
    // Status header, or an HTTP/ line once cgi.rfc2616_headers is set, gives the whole status line
    // with its own phrase.
    RunTable({
        {"redirect", "<?php header('Location: /next.php?a=%41');",
         ScriptPage("HTTP/1.1 302 Moved Temporarily", "Location: /next.php?a=%41\r\n" + kHtmlHeader,
                    "")},
        {"permanent redirect", "<?php header('Location: /x', true, 301);",
         ScriptPage("HTTP/1.1 301 Moved Permanently", "Location: /x\r\n" + kHtmlHeader, "")},
        {"404 from the script", "<?php http_response_code(404); echo 'gone';",
         ScriptPage("HTTP/1.1 404 Not Found", kHtmlHeader, "gone")},
        {"code without a known phrase", "<?php http_response_code(599);",
         ScriptPage("HTTP/1.1 599 ", kHtmlHeader, "")},
        {"script's own Status header", "<?php header('status: 418 Short And Stout'); echo 'tea';",
         ScriptPage("HTTP/1.1 418 Short And Stout", kHtmlHeader, "tea")},
        {"status line written for 200 too", "<?php ini_set('cgi.nph', '1'); echo 'x';",
         ScriptPage(kOk, kHtmlHeader, "x")},
        {"script's own HTTP/ line",
         "<?php ini_set('cgi.rfc2616_headers', '1'); header('HTTP/1.1 404 Gone Away'); echo 'x';",
         ScriptPage("HTTP/1.1 404 Gone Away", kHtmlHeader, "x")},
    });
}

TEST_F(PhpPagesTest, FailedScriptsAre511)
{
    // A nonzero exit, a fatal error, a parse error and an uncaught exception each give 511, and
    // output printed before them ("partial", "before") is not sent.
    RunTable({
        {"exit with a status", "<?php echo 'partial'; exit(3);", Status(511, kFailed)},
        {"fatal error", "<?php echo 'before'; no_such_function();", Status(511, kFailed)},
        {"parse error", "<?php echo 'x'", Status(511, kFailed)},
        {"uncaught exception", "<?php throw new Exception('boom');", Status(511, kFailed)},
    });
    // Routing lets a ".." that stays inside through; the gateway refuses it.
    m_root.Write("sub/keep", "");
    // sub/keep exists only to make "sub" a real folder, so the 511 below does not come from a
    // missing directory.
    m_root.Write("fine.php", "<?php echo 'fine';");
    EXPECT_EQ(Exchange(Get("/sub/../fine.php")), Status(511, kFailed));
    EXPECT_EQ(Exchange(Get("/fine.php")), ScriptPage(kOk, kHtmlHeader, "fine"));
    // Two dots inside a name are no "..".
    m_root.Write("my..dir/a..b.php", "<?php echo 'dots';");
    // Names like "my..dir" and "a..b.php" are served as usual.
    EXPECT_EQ(Exchange(Get("/my..dir/a..b.php")), ScriptPage(kOk, kHtmlHeader, "dots"));
}

// Nested data 3000 levels deep takes megabytes of stack to serialise and to
// free: more than a worker's own stack holds, as much as a program's main
// thread gets.
TEST_F(PhpPagesTest, DeepScriptsHaveAFullSizeStack)
{
    // The innermost serialize of [] is "a:0:{}", 6 bytes, and each level adds "a:1:{i:0;" and "}",
    // 10 bytes, so 3000 levels give 30006.
    m_root.Write("deep.php", "<?php $a = []; for ($i = 0; $i < 3000; $i++) $a = [$a];"
                             " echo strlen(serialize($a));");
    // The second run shows a deep script also succeeds after the first.
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(Exchange(Get("/deep.php")), ScriptPage(kOk, kHtmlHeader, "30006"))
            << "run " << run;
}

// The child of a script that forks runs the rest of the script and ends;
// the parent alone answers, and a later script runs as usual.
TEST_F(PhpPagesTest, ScriptThatForksAnswersOnceAndItsChildEnds)
{
    // The child echoes 'child' and returns. The parent polls every 10 ms for up to 10 s, kills a
    // child still running, then reports. "child ended: 0" with no "child" in the answer means only
    // the parent answered and the child exited with 0.
    m_root.Write(
        "fork.php",
        "<?php $child = pcntl_fork(); if ($child === 0) { echo 'child'; return; }"
        " $until = microtime(true) + 10;"
        " while (($ended = pcntl_waitpid($child, $status, WNOHANG)) === 0"
        "        && microtime(true) < $until) usleep(10000);"
        " if ($ended !== $child) { exec('kill -9 ' . $child); pcntl_waitpid($child, $status); }"
        " echo $ended === $child ? 'child ended: ' . pcntl_wexitstatus($status) : 'child still running';");
    m_root.Write("after.php", "<?php echo 'after';");
    EXPECT_EQ(Exchange(Get("/fork.php")), ScriptPage(kOk, kHtmlHeader, "child ended: 0"));
    // The next script is still served as usual after the fork.
    EXPECT_EQ(Exchange(Get("/after.php")), ScriptPage(kOk, kHtmlHeader, "after"));
}

// The script sees the real method; the head carries the length a GET gets.
TEST_F(PhpPagesTest, HeadRunsTheScriptAndSendsNoBody)
{
    // Each run appends the method the script saw to ran.txt.
    const std::string noteMethod =
        "<?php file_put_contents(__DIR__ . '/ran.txt', $_SERVER['REQUEST_METHOD'] . ' ', FILE_APPEND);";
    // Each head carries the length a GET's body would have: 5 for "Hello", 6 for "see /x". The
    // script's own 99 is not used.
    RunTable(
        {
            {"page", noteMethod + "echo 'Hello';", ScriptHead(kOk, kHtmlHeader, 5)},
            {"redirect", noteMethod + "header('Location: /x'); echo 'see /x';",
             ScriptHead("HTTP/1.1 302 Moved Temporarily", "Location: /x\r\n" + kHtmlHeader, 6)},
            {"own length of another size",
             noteMethod + "header('Content-Length: 99'); echo 'Hello';",
             ScriptHead(kOk, kHtmlHeader, 5)},
        },
        "HEAD");
    // Three HEAD runs, each of which ran the script and saw HEAD.
    EXPECT_EQ(ReadFile(m_root.Path() + "/ran.txt"), "HEAD HEAD HEAD ");
}

TEST_F(PhpPagesTest, LogEntriesAtEachLevel)
{
    m_root.Write("page.php", "<?php echo '<p>hi</p>';");
    m_root.Write("image.php", "<?php header('Content-Type: image/gif'); echo 'GIF89a';");
    m_root.Write("moved.php", "<?php header('Location: /page.php');");
    m_root.Write("failing.php", "<?php exit(3);");
    // 9 is the length of "<p>hi</p>".
    const std::string pageHead = ScriptHead(kOk, kHtmlHeader, 9);
    const std::string imageHead = ScriptHead(kOk, "Content-Type: image/gif\r\n", 6);
    struct LogCase
    {
        const char* name;
        int level;
        std::string request;
        std::string expectedLog;
    };
    // None logs nothing. Basic logs the request line, the status line and any failure reason. Full
    // adds the request headers and the response head, with "Content not logged..." in place of the
    // body, and the whole 511 answer for a failure. FullContent logs an html body but not the gif
    // one. For HEAD it logs the body it measured, though none is sent.
    const std::vector<LogCase> cases = {
        {"None", LogNone, Get("/page.php"), ""},
        {"Basic: page", LogBasic, Get("/page.php"),
         "[STAMP] GET /page.php HTTP/1.1\n[STAMP] HTTP/1.1 200 OK\n"},
        {"Basic: redirect", LogBasic, Get("/moved.php"),
         "[STAMP] GET /moved.php HTTP/1.1\n[STAMP] HTTP/1.1 302 Moved Temporarily\n"},
        {"Basic: failing script", LogBasic, Get("/failing.php"),
         "[STAMP] GET /failing.php HTTP/1.1\n[STAMP] HTTP/1.1 511 Something bad happened\n"
         "[STAMP] Script failed: exit status 3\n"},
        {"Full: page", LogFull, Get("/page.php"),
         "[STAMP] GET /page.php HTTP/1.1\nHost: localhost\r\n\n[STAMP] " + pageHead +
             "Content not logged...\n\n"},
        {"Full: failing script", LogFull, Get("/failing.php"),
         "[STAMP] GET /failing.php HTTP/1.1\nHost: localhost\r\n\n[STAMP] " + Status(511, kFailed) +
             "\n[STAMP] Script failed: exit status 3\n"},
        {"Full content: page", LogFullContent, Get("/page.php"),
         "[STAMP] GET /page.php HTTP/1.1\nHost: localhost\r\n\n[STAMP] " + pageHead +
             "<p>hi</p>\n"},
        {"Full content: HEAD logs the content it measured", LogFullContent,
         Get("/page.php", "HEAD"),
         "[STAMP] HEAD /page.php HTTP/1.1\nHost: localhost\r\n\n[STAMP] " + pageHead +
             "<p>hi</p>\n"},
        {"Full content: image", LogFullContent, Get("/image.php"),
         "[STAMP] GET /image.php HTTP/1.1\nHost: localhost\r\n\n[STAMP] " + imageHead +
             "Content not logged...\n\n"},
    };
    for (const LogCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // LogOf waits for the stamps counted in the expected text and returns the log up to
        // kSentinelLog, which it ends with.
        EXPECT_EQ(LogOf(c.request, c.level, CountStamps(c.expectedLog)),
                  c.expectedLog + kSentinelLog);
    }
}
