// What a script receives from the request: its server variables, form input,
// uploads, cookies, and a session kept across requests.
#include "worker_fixture.h"

#include <arpa/inet.h>
#include <map>
#include <netdb.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
const std::string kOk = "HTTP/1.1 200 OK";

// Wraps the unshown ScriptPage helper with the 200 status line fixed, so each case names only the
// header lines the script adds and its body.
std::string Page(const std::string& headerLines, const std::string& body)
{
    return ScriptPage(kOk, headerLines, body);
}

// What a reverse lookup of the loopback address finds (named in /etc/hosts
// on every Debian system).
std::string LoopbackName()
{
    // Zeroed so the port and padding are 0; only the family and the loopback address matter to the
    // lookup.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char name[NI_MAXHOST];
    // NI_NAMEREQD makes getnameinfo fail rather than hand back the dotted address, so a loopback
    // without a name shows up as a failed expectation here.
    EXPECT_EQ(getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, name,
                          sizeof name, nullptr, 0, NI_NAMEREQD),
              0);
    // The name the server is expected to report as SERVER_NAME.
    return name;
}

// Every variable the record carries, the local address, one other header,
// the coding of a body the server has decoded, which must not arrive, nor
// the variable a header whose name holds "_" would pose as.
const char* const kServerKeys[] = {
    "SPECIAL",         "DOCUMENT_ROOT",   "GATEWAY_INTERFACE",
    "REQUEST_METHOD",  "REQUEST_URI",     "SCRIPT_FILENAME",
    "SCRIPT_NAME",     "QUERY_STRING",    "PATH_INFO",
    "PATH_TRANSLATED", "SERVER_NAME",     "SERVER_PORT",
    "SERVER_PROTOCOL", "SERVER_SOFTWARE", "REMOTE_ADDR",
    "REMOTE_PORT",     "HTTP_CONNECTION", "HTTP_COOKIE",
    "HTTP_HOST",       "HTTP_USER_AGENT", "CONTENT_LENGTH",
    "CONTENT_TYPE",    "PHP_SELF",        "HTTP_X_OTHER",
    "HTTP_X_UNDER",    "SERVER_ADDR",     "HTTP_TRANSFER_ENCODING",
};

// Builds a script that prints one line per key in kServerKeys order, "KEY=value" when the variable
// is set, even to "", and "KEY unset" otherwise. The test builds its expected body from the same
// array in the same order, so adding a key means adding it to the expected values too, or it is
// expected unset.
std::string ServerScript()
{
    std::string script = "<?php foreach ([";
    for (const char* key : kServerKeys)
        script += std::string("'") + key + "',";
    // The C++ "\\n" becomes \n inside a PHP double-quoted string, which PHP turns into a newline.
    script += "] as $k) echo $k, isset($_SERVER[$k]) ? '=' . $_SERVER[$k] : ' unset', \"\\n\";";
    return script;
}

using Values = std::map<std::string, std::string>;

// One request and how its answer departs from the values of a bare GET.
struct ServerCase
{
    const char* name;
    std::string request;
    Values differences;  // from the values of a bare GET of /app/s.php
    // When true, the expected page is passed through WithConnectionLine with "close".
    bool closes = false; // the answer says the connection closes
};

class PhpRequestsTest : public WorkerTest
{
protected:
    // The script's answer to `request` and the client's own port.
    std::string Ask(const std::string& request, unsigned short& clientPort)
    {
        // The local port is read from the socket before sending, because REMOTE_PORT must equal
        // it.
        const int fd = Open();
        clientPort = LocalPortOf(fd);
        SendText(fd, request);
        const std::string response = ReadToClose(fd);
        close(fd);
        return response;
    }
};
} // namespace

TEST_F(PhpRequestsTest, ServerVariablesFromTheRecord)
{
    m_root.Write("app/s.php", ServerScript());
    const std::string loopbackName = LoopbackName();
    // In the first case only HTTP_HOST differs, so SERVER_PROTOCOL is still expected as "HTTP/1.1"
    // for an HTTP/1.0 request. In the second, X_Under is absent from the differences, so
    // HTTP_X_UNDER stays unset, and the query keeps %41 raw. In the third, %2e must be decoded to
    // find s.php and %20 becomes a space in PATH_INFO and PHP_SELF. In the chunked case, 2 + 3
    // bytes give CONTENT_LENGTH 5, and HTTP_TRANSFER_ENCODING stays unset.
    const std::vector<ServerCase> cases = {
        {"bare request", "GET /app/s.php HTTP/1.0\r\n\r\n", {{"HTTP_HOST", ""}}, true},
        {"path info, query and the request headers",
         "GET /app/s.php/extra/info?q=1&r=%41 HTTP/1.1\r\nHost: app.localhost:8080\r\n"
         "User-Agent: tester/1.0\r\nConnection: close\r\nCookie: a=1\r\nX-Other: shown\r\n"
         "X_Under: hidden\r\n\r\n",
         {{"REQUEST_URI", "/app/s.php/extra/info?q=1&r=%41"},
          {"PATH_INFO", "/extra/info"},
          {"PHP_SELF", "/app/s.php/extra/info"},
          {"HTTP_X_OTHER", "shown"},
          {"QUERY_STRING", "q=1&r=%41"},
          {"HTTP_HOST", "app.localhost:8080"},
          {"HTTP_USER_AGENT", "tester/1.0"},
          {"HTTP_CONNECTION", "close"},
          {"HTTP_COOKIE", "a=1"}},
         true},
        {"escaped path decoded, raw URI and query kept",
         "GET /app/s%2ephp/a%20b?x=%20 HTTP/1.1\r\nHost: localhost\r\n\r\n",
         {{"REQUEST_URI", "/app/s%2ephp/a%20b?x=%20"},
          {"PATH_INFO", "/a b"},
          {"PHP_SELF", "/app/s.php/a b"},
          {"QUERY_STRING", "x=%20"}}},
        {"POST carries its content length and type",
         "POST /app/s.php HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nabc",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "3"}, {"CONTENT_TYPE", "text/plain"}}},
        {"a chunked POST arrives as a plain body of its decoded length",
         "POST /app/s.php HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n\r\n"
         "2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "5"}, {"CONTENT_TYPE", "text/plain"}}},
        // The body it announced is never read, so the connection closes.
        {"GET never carries them",
         "GET /app/s.php HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\n",
         {},
         true},
    };
    for (const ServerCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        unsigned short clientPort = 0;
        const std::string response = Ask(c.request, clientPort);
        // Keys mapped to "" are set but empty. Keys missing here (HTTP_X_OTHER, HTTP_X_UNDER,
        // HTTP_TRANSFER_ENCODING) are expected to print "unset" unless a case adds them.
        Values expected = {
            {"SPECIAL", "QuorvelPlus"},
            {"DOCUMENT_ROOT", m_root.Path()},
            {"GATEWAY_INTERFACE", "CGI/1.1"},
            {"REQUEST_METHOD", "GET"},
            {"REQUEST_URI", "/app/s.php"},
            {"SCRIPT_FILENAME", m_root.Path() + "/app/s.php"},
            {"SCRIPT_NAME", "/app/s.php"},
            {"QUERY_STRING", ""},
            {"PATH_INFO", ""},
            {"PATH_TRANSLATED", m_root.Path() + "/app/s.php"},
            {"SERVER_NAME", loopbackName},
            {"SERVER_PORT", std::to_string(m_listener.Port())},
            {"SERVER_PROTOCOL", "HTTP/1.1"},
            {"SERVER_SOFTWARE", "quorvel-2.0"},
            {"REMOTE_ADDR", "127.0.0.1"},
            {"REMOTE_PORT", std::to_string(clientPort)},
            {"HTTP_CONNECTION", ""},
            {"HTTP_COOKIE", ""},
            {"HTTP_HOST", "localhost"},
            {"HTTP_USER_AGENT", ""},
            {"CONTENT_LENGTH", ""},
            {"CONTENT_TYPE", ""},
            {"PHP_SELF", "/app/s.php"},
            {"SERVER_ADDR", "127.0.0.1"},
        };
        // Differences can only change or add values; no case can make a default key unset.
        for (const auto& [key, value] : c.differences)
            expected[key] = value;
        std::string body;
        // Same order as the script's array, so the two bodies compare line by line.
        for (const char* key : kServerKeys)
            body += expected.count(key) ? std::string(key) + "=" + expected[key] + "\n"
                                        : std::string(key) + " unset\n";
        const std::string page = Page(kHtmlHeader, body);
        EXPECT_EQ(response, c.closes ? WithConnectionLine(page, "close") : page);
    }
}

TEST_F(PhpRequestsTest, FormInput)
{
    m_root.Write(
        "form.php",
        "<?php foreach ($_GET as $k => $v) echo \"get $k=$v\\n\";"
        "foreach ($_POST as $k => $v) echo \"post $k=$v\\n\";"
        "foreach ($_FILES as $k => $f) echo \"file $k=\", $f['name'], ' ', $f['size'], ' ',"
        " bin2hex(file_get_contents($f['tmp_name'])), \"\\n\";"
        "echo 'input=', file_get_contents('php://input'), \"\\n\";");
    const std::string form = "a=1&b=x%26y";
    // The length is given because the literal holds a NUL, at which the plain char* constructor
    // would stop. Its 5 bytes also carry a CRLF, which must survive multipart parsing.
    const std::string upload("A\0\r\nB", 5);
    const std::string multipart =
        "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello there\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        upload + "\r\n--XyZ--\r\n";
    // A request given as separate pieces handed to ExchangePieces in order.
    struct FormCase
    {
        const char* name;
        std::vector<std::string> pieces;
        std::string body;
    };
    const std::vector<FormCase> cases = {
        {"GET query",
         {"GET /form.php?name=J%C3%B6rg&empty=&x=1+2 HTTP/1.1\r\nHost: localhost\r\n\r\n"},
         "get name=J\xc3\xb6rg\nget empty=\nget x=1 2\ninput=\n"},
        {"urlencoded POST whose body comes after the headers",
         {"POST /form.php?via=query HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
          "Content-Length: " +
              std::to_string(form.size()) + "\r\n\r\n",
          form},
         "get via=query\npost a=1\npost b=x&y\ninput=" + form + "\n"},
        {"multipart upload",
         {"POST /form.php HTTP/1.1\r\nHost: localhost\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
          "Content-Length: " +
          std::to_string(multipart.size()) + "\r\n\r\n" + multipart},
         "post note=hello there\nfile f=a.bin 5 41000d0a42\ninput=\n"},
    };
    for (const FormCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExchangePieces(c.pieces, LogNone, std::chrono::milliseconds(50)),
                  Page(kHtmlHeader, c.body));
    }
}

TEST_F(PhpRequestsTest, CookiesInAndOut)
{
    // Incoming cookie values arrive decoded (%20 to a space). The outgoing value's space and
    // semicolon are expected percent-encoded, with the Set-Cookie line ahead of the HTML header.
    m_root.Write("cookies.php", "<?php foreach ($_COOKIE as $k => $v) echo \"$k=$v\\n\";"
                                "setcookie('out', 'v w;x', ['path' => '/app']);");
    EXPECT_EQ(
        Exchange(
            "GET /cookies.php HTTP/1.1\r\nHost: localhost\r\nCookie: a=1; b=two%20words\r\n\r\n"),
        Page("Set-Cookie: out=v%20w%3Bx; path=/app\r\n" + kHtmlHeader, "a=1\nb=two words\n"));
}

TEST_F(PhpRequestsTest, SessionAcrossTwoRequests)
{
    TempFolder sessions;
    m_root.Write("count.php", "<?php session_save_path('" + sessions.Path() +
                                  "'); session_start();"
                                  "$_SESSION['visits'] = ($_SESSION['visits'] ?? 0) + 1;"
                                  "echo 'visits=', $_SESSION['visits'];");
    // The headers PHP's default session cache limiter adds to every answer of a script that starts
    // a session.
    const std::string noCache = "Expires: Thu, 19 Nov 1981 08:52:00 GMT\r\n"
                                "Cache-Control: no-store, no-cache, must-revalidate\r\n"
                                "Pragma: no-cache\r\n";

    // No cookie is sent, so PHP makes a new session and announces its ID.
    const std::string first = Exchange("GET /count.php HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::smatch cookie;
    // ASSERT, not EXPECT: the captured ID is needed by the second request.
    ASSERT_TRUE(std::regex_search(first, cookie,
                                  std::regex("Set-Cookie: PHPSESSID=([a-z0-9]+); path=/\r\n")))
        << first;
    const std::string id = cookie[1];
    EXPECT_EQ(first, Page("Set-Cookie: PHPSESSID=" + id + "; path=/\r\n" + noCache + kHtmlHeader,
                          "visits=1"));

    // Sending the ID back finds the stored count, and no new Set-Cookie is expected.
    EXPECT_EQ(Exchange("GET /count.php HTTP/1.1\r\nHost: localhost\r\nCookie: PHPSESSID=" + id +
                       "\r\n\r\n"),
              Page(noCache + kHtmlHeader, "visits=2"));
}

// A small application: a form that posts to itself, redirects after the
// post, and shows the stored value from the session.
TEST_F(PhpRequestsTest, FormPostRedirectAndSession)
{
    TempFolder sessions;
    m_root.Write("app.php",
                 "<?php session_save_path('" + sessions.Path() +
                     "'); session_start();"
                     "if ($_SERVER['REQUEST_METHOD'] === 'POST') {"
                     " $_SESSION['name'] = $_POST['name']; header('Location: /app.php'); exit; }"
                     "echo '<p>', htmlspecialchars($_SESSION['name'] ?? 'nobody'), '</p>';");
    // Decodes to "Ann & Bo", which htmlspecialchars later escapes to the expected &amp;.
    const std::string form = "name=Ann+%26+Bo";
    const std::string posted =
        Exchange("POST /app.php HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
                 "application/x-www-form-urlencoded\r\nContent-Length: " +
                 std::to_string(form.size()) + "\r\n\r\n" + form);
    std::smatch cookie;
    // Captures the whole name=value pair so it can be sent back unchanged as the Cookie header.
    ASSERT_TRUE(std::regex_search(posted, cookie, std::regex("Set-Cookie: (PHPSESSID=[a-z0-9]+)")))
        << posted;
    // PHP turns a Location header into a 302 when no status was set; only the status line and the
    // Location line are checked.
    EXPECT_EQ(posted.substr(0, posted.find("\r\n")), "HTTP/1.1 302 Moved Temporarily");
    EXPECT_NE(posted.find("\r\nLocation: /app.php\r\n"), std::string::npos) << posted;

    const std::string page = Exchange(
        "GET /app.php HTTP/1.1\r\nHost: localhost\r\nCookie: " + cookie[1].str() + "\r\n\r\n");
    const std::string body = "<p>Ann &amp; Bo</p>";
    // Guards the substr below; only the status line and the tail of the page are compared.
    ASSERT_GE(page.size(), body.size());
    EXPECT_EQ(page.substr(0, page.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_EQ(page.substr(page.size() - body.size()), body);
}

// Every request header reaches the script, the same for GET, HEAD and POST.
// The script sends what it saw as a header of its answer too, so that HEAD
// shows it without a body.
TEST_F(PhpRequestsTest, RequestHeadersReachTheScriptForEveryMethod)
{
    // Collects every HTTP_ and PHP_AUTH_ variable, sorts them bytewise by key, and gives the same
    // "key=value" lines both as the body and, hex-encoded, in X-Seen.
    m_root.Write(
        "h.php",
        "<?php $seen = [];"
        " foreach ($_SERVER as $k => $v)"
        "  if (strncmp($k, 'HTTP_', 5) === 0 || strncmp($k, 'PHP_AUTH_', 9) === 0) $seen[$k] = $v;"
        " ksort($seen, SORT_STRING); $d = '';"
        " foreach ($seen as $k => $v) $d .= \"$k=$v\\n\";"
        " header('X-Seen: ' . bin2hex($d)); echo $d;");
    // Mirrors PHP's bin2hex: two lowercase digits per byte, high nibble first, e.g. "A" (0x41)
    // gives "41".
    const auto hex = [](const std::string& text) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (const unsigned char c : text)
            out += std::string{digits[c >> 4], digits[c & 15]};
        return out;
    };
    struct HeaderCase
    {
        const char* name;
        std::string headers;
        std::string seen;
    };
    // With no extra headers, four HTTP_ variables are still set, HOST from the added Host line.
    // The third case checks that repeated headers match whatever the case of their name, that
    // Cookie lines are joined with "; " and others with ", ", that the padding of "  two " is
    // dropped, that an empty header is kept and that X_Under is dropped. For Basic, the PHP_AUTH_
    // pair is split at the first colon, as the password holding a colon shows. Bearer yields no
    // PHP_AUTH_ variables.
    const std::vector<HeaderCase> cases = {
        {"none", "", "HTTP_CONNECTION=\nHTTP_COOKIE=\nHTTP_HOST=localhost\nHTTP_USER_AGENT=\n"},
        {"what a browser sends",
         "Host: 127.0.0.1:8080\r\nUser-Agent: browser/1\r\nAccept: text/html,*/*;q=0.8\r\n"
         "Accept-Language: de-CH,de;q=0.9\r\nAccept-Encoding: gzip, br\r\nReferer: http://h.test/a\r\n"
         "Origin: http://h.test\r\nX-Requested-With: XMLHttpRequest\r\nIf-None-Match: \"v1\"\r\n"
         "If-Modified-Since: Tue, 15 Dec 2026 10:00:00 GMT\r\nConnection: keep-alive\r\n",
         "HTTP_ACCEPT=text/html,*/*;q=0.8\nHTTP_ACCEPT_ENCODING=gzip, br\n"
         "HTTP_ACCEPT_LANGUAGE=de-CH,de;q=0.9\nHTTP_CONNECTION=keep-alive\nHTTP_COOKIE=\n"
         "HTTP_HOST=127.0.0.1:8080\nHTTP_IF_MODIFIED_SINCE=Tue, 15 Dec 2026 10:00:00 GMT\n"
         "HTTP_IF_NONE_MATCH=\"v1\"\nHTTP_ORIGIN=http://h.test\nHTTP_REFERER=http://h.test/a\n"
         "HTTP_USER_AGENT=browser/1\nHTTP_X_REQUESTED_WITH=XMLHttpRequest\n"},
        {"repeated, empty, odd-case, underscore and non-ASCII",
         "Cookie: a=1\r\nx-list: one\r\nCOOKIE: b=2\r\nX-LIST:  two \r\nX-Empty:\r\nX_Under: no\r\n"
         "X-Name: J\xc3\xb6rg\r\n",
         "HTTP_CONNECTION=\nHTTP_COOKIE=a=1; b=2\nHTTP_HOST=localhost\nHTTP_USER_AGENT=\nHTTP_X_EMPTY=\n"
         "HTTP_X_LIST=one, two\nHTTP_X_NAME=J\xc3\xb6rg\n"},
        {"Basic authorization",
         "Authorization: Basic dXNlcjpwYTpzcw==\r\n", // user:pa:ss
         "HTTP_AUTHORIZATION=Basic dXNlcjpwYTpzcw==\nHTTP_CONNECTION=\nHTTP_COOKIE=\nHTTP_HOST=localhost\n"
         "HTTP_USER_AGENT=\nPHP_AUTH_PW=pa:ss\nPHP_AUTH_USER=user\n"},
        {"Bearer authorization", "Authorization: Bearer abc.def-ghi\r\n",
         "HTTP_AUTHORIZATION=Bearer abc.def-ghi\nHTTP_CONNECTION=\nHTTP_COOKIE=\nHTTP_HOST=localhost\n"
         "HTTP_USER_AGENT=\n"},
    };
    // The script never prints $_POST, so POST must give the same text as GET.
    const std::string form = "a=1";
    for (const HeaderCase& c : cases)
        for (const std::string method : {"GET", "HEAD", "POST"})
        {
            SCOPED_TRACE(std::string(c.name) + ", " + method);
            const bool post = method == "POST";
            // Host is added only when the case lacks one. POST adds its type, its length and the
            // body; the others end at the blank line.
            const std::string request =
                method + " /h.php HTTP/1.1\r\n" +
                (c.headers.find("Host:") == std::string::npos ? "Host: localhost\r\n" : "") +
                c.headers +
                (post ? "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(form.size()) + "\r\n\r\n" + form
                      : "\r\n");
            // HEAD must get the same head, Content-Length included, but no body.
            const std::string head =
                ScriptHead(kOk, "X-Seen: " + hex(c.seen) + "\r\n" + kHtmlHeader, c.seen.size());
            EXPECT_EQ(Exchange(request), method == "HEAD" ? head : head + c.seen);
        }
}
