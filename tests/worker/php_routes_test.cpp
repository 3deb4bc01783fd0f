// Front controllers and methods through the real worker and engine: which
// script runs for a path, with which method and body, and what it sees.
#include "worker_fixture.h"

#include <map>

namespace
{
// Both sides walk this same list: the show script prints in this order, and Shown builds the
// expected page in this order.
const char* const kKeys[] = {"REQUEST_METHOD",  "SCRIPT_NAME",    "PHP_SELF",
                             "SCRIPT_FILENAME", "REQUEST_URI",    "QUERY_STRING",
                             "PATH_INFO",       "CONTENT_LENGTH", "CONTENT_TYPE"};

// For each key the script prints "KEY=value", or "KEY unset" when the key is missing. It then
// prints "input=" followed by the raw request body, so the page shows both what the script saw and
// the body it read.
std::string ShowScript()
{
    std::string script = "<?php foreach ([";
    for (const char* key : kKeys)
        script += std::string("'") + key + "',";
    script += "] as $k) echo $k, isset($_SERVER[$k]) ? '=' . $_SERVER[$k] : ' unset', \"\\n\";"
              "echo 'input=', file_get_contents('php://input');";
    return script;
}

using Values = std::map<std::string, std::string>;

// Its size gives the expected content-length of the file answer.
const std::string kCss = "p{}";

// The root and blog/ each have a front controller; api.php is a script
// asked by its own name; style.css is a file.
class PhpRoutesTest : public WorkerTest
{
protected:
    // With a default document and the front controller on, paths that name no file are expected to
    // run an index.php. empty-dir has no index.php, so it stands for a folder without a default
    // document.
    void SetUp() override
    {
        m_defaultDoc = "index.php";
        m_frontController = true;
        m_root.Write("index.php", ShowScript());
        m_root.Write("blog/index.php", ShowScript());
        m_root.Write("api.php", ShowScript());
        m_root.Write("style.css", kCss);
        m_root.MakeFolder("empty-dir");
    }

    // The page the show script gives: the values of a GET of `script`
    // asked for as `target`, with `differences`, and the input it read.
    std::string Shown(const std::string& script, const std::string& target,
                      const Values& differences = {}, const std::string& input = "") const
    {
        // The query is everything after the first '?': "/api.php?x=1" gives "x=1", and a target
        // without '?' gives an empty query.
        const std::size_t mark = target.find('?');
        // Every key is expected to be set, so an empty value prints as "KEY=" rather than "
        // unset". REQUEST_URI is the target exactly as sent.
        Values values = {
            {"REQUEST_METHOD", "GET"},
            {"SCRIPT_NAME", script},
            {"PHP_SELF", script},
            {"SCRIPT_FILENAME", m_root.Path() + script},
            {"REQUEST_URI", target},
            {"QUERY_STRING", mark == std::string::npos ? "" : target.substr(mark + 1)},
            {"PATH_INFO", ""},
            {"CONTENT_LENGTH", ""},
            {"CONTENT_TYPE", ""},
        };
        // The differences replace the defaults key by key, for example PATH_INFO and PHP_SELF when
        // a path follows the script name.
        for (const auto& [key, value] : differences)
            values[key] = value;
        std::string body;
        for (const char* key : kKeys)
            body += std::string(key) + "=" + values[key] + "\n";
        return ScriptPage("HTTP/1.1 200 OK", kHtmlHeader, body + "input=" + input);
    }
};

struct Case
{
    const char* name;
    std::string request;
    std::string expected;
};

std::string HeadOf(const std::string& answer)
{
    // This keeps the head up to and including its blank line, which is all a HEAD answer carries.
    return answer.substr(0, answer.find("\r\n\r\n") + 4);
}
} // namespace

TEST_F(PhpRoutesTest, PathsAndTheScriptThatRuns)
{
    const std::vector<Case> cases = {
        {"existing file", BareRequest("/style.css"), FileHead("text/css", kCss.size()) + kCss},
        {"folder with its default document", BareRequest("/blog/"),
         Shown("/blog/index.php", "/blog/")},
        {"folder without one", BareRequest("/empty-dir/"),
         Status(404, "Not found: /empty-dir/index.php")},
        {"script by its own name", BareRequest("/api.php?x=1"), Shown("/api.php", "/api.php?x=1")},
        {"path info to a script", BareRequest("/api.php/items/3"),
         Shown("/api.php", "/api.php/items/3",
               {{"PATH_INFO", "/items/3"}, {"PHP_SELF", "/api.php/items/3"}})},
        {"missing path", BareRequest("/api/items/3?page=2&q=%41"),
         Shown("/index.php", "/api/items/3?page=2&q=%41")},
        {"missing path with dots", BareRequest("/users/john.doe"),
         Shown("/index.php", "/users/john.doe")},
        {"missing script", BareRequest("/missing.php"), Shown("/index.php", "/missing.php")},
        {"escapes stay in the URI as sent", BareRequest("/caf%C3%A9/a%20b?x=%20"),
         Shown("/index.php", "/caf%C3%A9/a%20b?x=%20")},
        {"nested front controller", BareRequest("/blog/2026/12/hello-world/"),
         Shown("/blog/index.php", "/blog/2026/12/hello-world/")},
        {"escaped dots that stay inside", BareRequest("/blog/%2e%2e/x"),
         Shown("/index.php", "/blog/%2e%2e/x")},
        {"escaped dots that climb", BareRequest("/%2e%2e/index.php"),
         Status(404, "Not found: /../index.php")},
        {"HEAD runs the front controller, no body", BareRequest("/api/items/3", "HEAD"),
         HeadOf(Shown("/index.php", "/api/items/3", {{"REQUEST_METHOD", "HEAD"}}))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Exchange(c.request), c.expected);
    }
}

TEST_F(PhpRoutesTest, EveryMethodReachesScriptsWithItsBody)
{
    const std::string json = "{\"name\":\"x\"}";
    // Each header line must end in CRLF. The blank line follows, then the body.
    const auto with = [](const std::string& method, const std::string& target,
                         const std::string& headers, const std::string& body) {
        return method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n" + body;
    };
    // CONTENT_LENGTH is the size of json, 12. The chunked PATCH expects the same value because its
    // chunks decode to 5 + 7 = 12 bytes.
    const Values jsonBody = {{"CONTENT_LENGTH", std::to_string(json.size())},
                             {"CONTENT_TYPE", "application/json"}};
    // This works on a copy of the given differences with REQUEST_METHOD set on it.
    const auto method = [](const std::string& name, Values values = {}) {
        values["REQUEST_METHOD"] = name;
        return values;
    };
    // The method reaches the script exactly as sent, lower case included. Files take no PUT or
    // DELETE and answer 405. A folder without a default document answers 404 even to PUT.
    const std::vector<Case> cases = {
        {"PUT with a body to a script",
         with("PUT", "/api.php", "Content-Type: application/json\r\nContent-Length: 12\r\n", json),
         Shown("/api.php", "/api.php", method("PUT", jsonBody), json)},
        {"PATCH chunked through the front controller",
         with("PATCH", "/api/items/3",
              "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n",
              "5\r\n{\"nam\r\n7\r\ne\":\"x\"}\r\n0\r\n\r\n"),
         Shown("/index.php", "/api/items/3", method("PATCH", jsonBody), json)},
        {"DELETE without a body", BareRequest("/api/items/3", "DELETE"),
         Shown("/index.php", "/api/items/3", method("DELETE"))},
        {"DELETE with an empty body", with("DELETE", "/api.php/3", "Content-Length: 0\r\n", ""),
         Shown("/api.php", "/api.php/3",
               method("DELETE",
                      {{"CONTENT_LENGTH", "0"}, {"PATH_INFO", "/3"}, {"PHP_SELF", "/api.php/3"}}))},
        {"OPTIONS preflight",
         with("OPTIONS", "/api/items",
              "Origin: http://a.test\r\nAccess-Control-Request-Method: PUT\r\n", ""),
         Shown("/index.php", "/api/items", method("OPTIONS"))},
        {"PROPFIND with a body",
         with("PROPFIND", "/blog/dav/", "Content-Type: text/xml\r\nContent-Length: 9\r\n",
              "<a>b</a>\n"),
         Shown("/blog/index.php", "/blog/dav/",
               method("PROPFIND", {{"CONTENT_LENGTH", "9"}, {"CONTENT_TYPE", "text/xml"}}),
               "<a>b</a>\n")},
        {"method in lower case, as sent", BareRequest("/api.php", "put"),
         Shown("/api.php", "/api.php", method("put"))},
        {"PUT to a file", BareRequest("/style.css", "PUT"), Status(405, "Method Not Allowed")},
        // Its body is never read, so the connection closes.
        {"DELETE with a body to a file",
         with("DELETE", "/style.css", "Content-Length: 3\r\n", "abc"),
         ClosingStatus(405, "Method Not Allowed")},
        {"PUT to an existing folder without a default document",
         with("PUT", "/empty-dir/", "Content-Length: 3\r\n", "abc"),
         Status(404, "Not found: /empty-dir/index.php")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Exchange(c.request), c.expected);
    }

    // Switched off, a body to a missing path is read and answered 404.
    m_frontController = false;
    // With the front controller off, the 404 names the path as asked.
    EXPECT_EQ(Exchange(with("PUT", "/api/items/3", "Content-Length: 3\r\n", "abc")),
              Status(404, "Not found: /api/items/3"));
}

TEST_F(PhpRoutesTest, LogShowsTheRequestAsSent)
{
    const std::string request =
        "PATCH /users/john.doe?x=%41 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\nhi";
    EXPECT_EQ(Exchange(request, LogFull),
              Shown("/index.php", "/users/john.doe?x=%41",
                    {{"REQUEST_METHOD", "PATCH"}, {"CONTENT_LENGTH", "2"}}, "hi"));
    // Two entries are expected: the request and the answer. Cutting at "[STAMP] HTTP/1.1" keeps
    // the request entry alone, because its own request line has "PATCH" after the stamp. The
    // request entry keeps "%41" undecoded, the CRLF header lines and the body "hi".
    const std::string log = m_log.WaitForEntries(2);
    EXPECT_EQ(
        log.substr(0, log.find("[STAMP] HTTP/1.1")),
        "[STAMP] PATCH /users/john.doe?x=%41 HTTP/1.1\nHost: localhost\r\nContent-Length: 2\r\nhi\n");
}
