// Requests no client should send: every byte value in every part of the
// request, lines too long, parts missing, headers repeated or at odds with
// each other, content lengths of every odd kind. Each one gets a whole 4xx
// answer or a close, within the client's deadline; the process lives on and
// no worker stays behind.
#include <chrono>

#include <thread>

#include "load_support.h"

using namespace std::chrono_literals;

namespace
{
// Many at once, so the requests that wait out a time-out overlap.
const std::size_t kClients = 64;
// Nothing is served from the folder, so a request that passes every check
// still ends in a 4xx (404).
const std::string kTarget = "/nothing";
// A request line with no headers after it; each case appends its own headers and the blank line.
const std::string kLine = "GET " + kTarget + " HTTP/1.1\r\n";

// One corpus entry: a label for failure reports and the raw bytes that are sent as they are.
struct Malformed
{
    std::string name;
    std::string request;
};

// One byte of any value from 0 to 255, NUL included, as a one-character string.
std::string Byte(int value)
{
    return std::string(1, static_cast<char>(value));
}

// Each line of `headers` must end in CRLF. The CRLF added here is the blank line that ends the
// head, and `body` follows unchanged.
std::string Post(const std::string& headers, const std::string& body)
{
    return "POST " + kTarget + " HTTP/1.1\r\n" + headers + "\r\n" + body;
}

// Eight placements for each of the 256 byte values, 2048 requests in all, with `id` giving the
// value in decimal. For some values the result is a well-formed request, e.g. 'E' in the method
// gives "GET"; those still end in a 4xx because nothing is served.
void AddEveryByte(std::vector<Malformed>& corpus)
{
    for (int b = 0; b < 256; ++b)
    {
        const std::string byte = Byte(b);
        const std::string id = " " + std::to_string(b);
        // Has no Host header, and kLine starts right after the byte.
        corpus.push_back({"byte first" + id, byte + kLine + "\r\n"});
        corpus.push_back({"byte in method" + id,
                          "G" + byte + "T " + kTarget + " HTTP/1.1\r\nHost: localhost\r\n\r\n"});
        corpus.push_back({"byte in target" + id,
                          "GET /no" + byte + "thing HTTP/1.1\r\nHost: localhost\r\n\r\n"});
        corpus.push_back(
            {"byte in protocol" + id, "GET " + kTarget + " HT" + byte + "TP/1.1\r\n\r\n"});
        corpus.push_back({"byte in header name" + id, kLine + "Ho" + byte + "st: x\r\n\r\n"});
        corpus.push_back({"byte in header value" + id, kLine + "Host: a" + byte + "b\r\n\r\n"});
        corpus.push_back(
            {"byte in content-length" + id, Post("Content-Length: 1" + byte + "\r\n", "x")});
        // The byte sits between the CR and LF of the closing blank line; for value 10 the request
        // ends in "\r\n\r\n\n".
        corpus.push_back({"byte in the blank line" + id, kLine + "Host: x\r\n\r" + byte + "\n"});
    }
}

void AddLongLines(std::vector<Malformed>& corpus)
{
    // kLine is 23 bytes, so this is 19.
    const std::size_t lineRest = kLine.size() - 4; // "GET " is not part of the target
    // Puts head - 22 letters after the slash, e.g. 4978 for 5000 and 99978 for 100000. The
    // unsigned literals widen to std::size_t.
    for (const std::size_t head : {4999u, 5000u, 5001u, 6000u, 100000u})
        corpus.push_back({"head of " + std::to_string(head) + " bytes in its target",
                          "GET /" + std::string(head - lineRest - 3, 'a') +
                              " HTTP/1.1\r\nHost: localhost\r\n\r\n"});
    corpus.push_back(
        {"header line of 10000 bytes", kLine + "X: " + std::string(10000, 'v') + "\r\n\r\n"});
    corpus.push_back(
        {"header name of 10000 bytes", kLine + std::string(10000, 'n') + ": v\r\n\r\n"});
    // Uses 1000 distinct names, "X-0" to "X-999", so the case tests only the count and involves no
    // repeat.
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += "X-" + std::to_string(i) + ": y\r\n";
    corpus.push_back({"1000 header lines", kLine + many + "\r\n"});
    // Sends 1048576 'G' bytes with no CR or LF, so the server never sees the end of a request
    // line.
    corpus.push_back({"one megabyte without a line end", std::string(1 << 20, 'G')});
    // A GET with no Host, followed by a megabyte that the head does not announce.
    corpus.push_back(
        {"body of a GET far beyond the head", kLine + "\r\n" + std::string(1 << 20, 'b')});
}

void AddMissingParts(std::vector<Malformed>& corpus)
{
    // Each case misses or misforms one part, including bare line feeds, folded headers and two
    // requests in one sending, whose two answers IsClientErrorOrClose accepts one after the other.
    // An empty answer also passes, so for "nothing" a plain close is enough.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"nothing", ""},
        {"blank line only", "\r\n\r\n"},
        {"method only", "GET\r\n\r\n"},
        {"method and blank", "GET \r\n\r\n"},
        {"no protocol", "GET " + kTarget + "\r\n\r\n"},
        {"empty protocol", "GET " + kTarget + " \r\n\r\n"},
        {"empty method", " " + kTarget + " HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"target without slash", "GET nothing HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"asterisk target", "OPTIONS * HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"absolute target", "GET http://localhost/nothing HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"root without default document", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"no blank line", kLine + "Host: x\r\n"},
        {"bare line feeds", "GET " + kTarget + " HTTP/1.1\nHost: x\n\n"},
        {"bare carriage returns", "GET " + kTarget + " HTTP/1.1\rHost: x\r\r"},
        {"header without colon", kLine + "Host\r\n\r\n"},
        {"header of a colon alone", kLine + ":\r\n\r\n"},
        {"header without name", kLine + ": value\r\n\r\n"},
        {"folded header line", kLine + "X: a\r\n  folded\r\n\r\n"},
        {"NUL in the head", kLine + "X: a" + Byte(0) + "\r\n\r\n"},
        {"two requests in one", kLine + "\r\n" + kLine + "\r\n"},
        {"lone percent", "GET /% HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"percent and one digit", "GET /%4 HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"percent and no hex", "GET /%zz HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"escaped NUL", "GET /a%00b HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"escaped climb", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"escaped slash climb", "GET /..%2f..%2fetc%2fpasswd HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"backslash climb", "GET /..\\..\\etc\\passwd HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"climb to a script", "GET /../../x.php HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"lower-case method", "get " + kTarget + " HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"unknown method", "BREW " + kTarget + " HTTP/1.1\r\nHost: localhost\r\n\r\n"},
    };
    for (const auto& [name, request] : cases)
        corpus.push_back({name, request});
}

void AddHeaderConflicts(std::vector<Malformed>& corpus)
{
    // Builds 100 Host lines, h0 to h99, all different.
    std::string hosts;
    for (int i = 0; i < 100; ++i)
        hosts += "Host: h" + std::to_string(i) + "\r\n";
    // The two length pairs cover both orders and a mixed case of the header name; "chunked alone"
    // carries a well-formed chunked body.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"two hosts", kLine + "Host: a\r\nHost: b\r\n\r\n"},
        {"a hundred hosts", kLine + hosts + "\r\n"},
        {"length 3 then 5, body 3", Post("Content-Length: 3\r\nContent-Length: 5\r\n", "abc")},
        {"length 5 then 3, body 5", Post("content-length: 5\r\nCONTENT-LENGTH: 3\r\n", "abcde")},
        {"length and chunked", Post("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", "abc")},
        {"chunked alone", Post("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n")},
        {"length on a GET", kLine + "Content-Length: 5\r\n\r\nhello"},
        {"length on a GET, body missing", kLine + "Content-Length: 500\r\n\r\n"},
        {"blank before the colon", Post("Content-Length : 3\r\n", "abc")},
        {"name in odd case", Post("cOnTeNt-LeNgTh: 3\r\n", "abc")},
    };
    for (const auto& [name, request] : cases)
        corpus.push_back({name, request});
}

void AddContentLengths(std::vector<Malformed>& corpus)
{
    // Sends 22 values, each with the same three-byte body "abc": empty and blank values, signs,
    // other number forms, spaces and tabs, zero, leading zeros, and values at and past the 32-bit
    // and 64-bit limits. Printable keeps the label readable for values with bytes outside ASCII.
    for (const char* length : {"",
                               " ",
                               "-1",
                               "+3",
                               "0x3",
                               "3.0",
                               "3 3",
                               "1e3",
                               "  3",
                               "3  ",
                               "\t3",
                               "0",
                               "00000000000000000003",
                               "4294967295",
                               "4294967296",
                               "18446744073709551615",
                               "18446744073709551616",
                               "99999999999999999999999999999999",
                               "67108864",
                               "67108865",
                               "\xd9\xa3",
                               "3\x0b"})
        corpus.push_back({"content-length [" + Printable(length) + "]",
                          Post("Content-Length: " + std::string(length) + "\r\n", "abc")});
    // The body bytes follow a POST whose head gives no length.
    corpus.push_back({"no content-length", Post("", "abc")});
    // Three of the 100 announced bytes arrive and the client sends nothing more, so the request
    // never completes.
    corpus.push_back({"body shorter than its length", Post("Content-Length: 100\r\n", "abc")});
    // A length of 3 is followed by a megabyte, so 1048573 bytes stand where a next request would
    // begin.
    corpus.push_back({"body far longer than its length",
                      Post("Content-Length: 3\r\n", std::string(1 << 20, 'b'))});
}

// The order of the Add calls fixes each entry's index, which RunOnThreads hands out.
std::vector<Malformed> Corpus()
{
    std::vector<Malformed> corpus;
    AddEveryByte(corpus);
    AddLongLines(corpus);
    AddMissingParts(corpus);
    AddHeaderConflicts(corpus);
    AddContentLengths(corpus);
    return corpus;
}

class MalformedTest : public LoadTest
{
protected:
    void SetUp() override
    {
        // Short, so the requests that never complete are answered soon.
        UseShortTimeouts(500ms, 500ms, 1000ms);
        // Serves with LogFullContent into the log held by m_log.
        StartServing(LogFullContent, m_log.Log());
    }
};
} // namespace

TEST_F(MalformedTest, EveryRequestGetsA4xxOrAClose)
{
    // Taken after SetUp started serving and before any client connects, so the thread and
    // descriptor baselines include the listener and the script pool.
    const ProcessUsage before = CurrentUsage();
    const std::vector<Malformed> corpus = Corpus();
    FailureTally failures;
    // 64 client threads share the corpus, and each entry is sent once on a connection of its own.
    RunOnThreads(kClients, corpus.size(), [&](std::size_t i) {
        const std::string answer = Fetch(corpus[i].request);
        // Fetch returns "" when it cannot connect, after recording a failure of its own.
        if (!IsClientErrorOrClose(answer))
            failures.Add(corpus[i].name + ": sent " + Printable(corpus[i].request, 80) +
                         "\n  got " + Printable(answer));
    });
    EXPECT_EQ(failures.Count(), 0u) << failures.Sample();

    // Checks that no serving thread or descriptor outlives the corpus, then that the server still
    // serves a file written afterwards.
    EXPECT_TRUE(WaitForThreadsToEnd(before.threads)) << "workers still running";
    EXPECT_EQ(DescriptorsLeftOpen(before), "");
    m_root.Write("served.txt", "yes");
    // FileHead gives the expected head for a 3-byte text/plain body.
    EXPECT_EQ(Fetch("GET /served.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"),
              FileHead("text/plain", 3) + "yes")
        << "served afterwards";
}

// The same requests, each behind a good one on a kept connection: the good
// one is answered whole, and the malformed one still gets a 4xx or a close,
// never an answer made from bytes of the other.
TEST_F(MalformedTest, EveryRequestBehindAGoodOneGetsA4xxOrAClose)
{
    const ProcessUsage before = CurrentUsage();
    m_root.Write("served.txt", "yes");
    const std::string good = "GET /served.txt HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const std::string goodAnswer = FileHead("text/plain", 3) + "yes";
    const std::vector<Malformed> corpus = Corpus();
    FailureTally failures;
    RunOnThreads(kClients, corpus.size(), [&](std::size_t i) {
        // Both requests go out in one sending on one connection, so the malformed bytes arrive
        // together with the good request.
        const std::string answer = Fetch(good + corpus[i].request);
        // The good answer must come first and whole; the bytes after it, possibly none, must be
        // 4xx answers or nothing.
        if (answer.compare(0, goodAnswer.size(), goodAnswer) != 0 ||
            !IsClientErrorOrClose(answer.substr(goodAnswer.size())))
            failures.Add(corpus[i].name + ": sent " + Printable(corpus[i].request, 80) +
                         "\n  got " + Printable(answer));
    });
    EXPECT_EQ(failures.Count(), 0u) << failures.Sample();
    EXPECT_TRUE(WaitForThreadsToEnd(before.threads)) << "workers still running";
    EXPECT_EQ(DescriptorsLeftOpen(before), "");
}

// The reason phrase of a 404 carries the request path. A path that holds a
// line break, raw or escaped, must not end the status line early: what
// follows it would be read as a header line of the server's own.
TEST_F(MalformedTest, PathCannotAddLinesToTheHead)
{
    // Three escaped and two raw forms; in the raw ones the break sits inside the request line
    // itself.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"escaped CR LF", "GET /a%0d%0aSet-Cookie:%20injected HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"escaped LF", "GET /a%0aSet-Cookie:%20injected HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"escaped CR", "GET /a%0dSet-Cookie:%20injected HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"raw CR LF", "GET /a\r\nSet-Cookie:injected HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"raw LF", "GET /a\nSet-Cookie:injected HTTP/1.1\r\nHost: localhost\r\n\r\n"},
    };
    for (const auto& [name, request] : cases)
    {
        SCOPED_TRACE(name);
        const std::string answer = Fetch(request);
        // If the answer holds no CRLF, npos makes substr take all of it.
        const std::size_t statusEnd = answer.find("\r\n");
        // Any CR or LF before the first CRLF would be a lone one, ending the status line early.
        EXPECT_EQ(answer.substr(0, statusEnd).find_first_of("\r\n"), std::string::npos)
            << "got " << Printable(answer);
        // The whole answer must also equal the server's own form for its status, so a header line
        // added from the path would not match.
        EXPECT_TRUE(IsClientErrorOrClose(answer)) << "got " << Printable(answer);
    }
}

// Requests refused for what they say rather than for how they are written,
// each with the status that tells the client why; and their neighbours that
// are served.
TEST_F(MalformedTest, EachRefusalHasItsStatus)
{
    // Writes dotted names that must stay hidden, one dotted folder that is served, and a plain
    // file as their neighbour.
    m_root.Write("served.txt", "yes");
    m_root.Write(".env", "SECRET=1");
    m_root.Write(".git/config", "[core]");
    m_root.Write("app/.htaccess", "Deny from all");
    m_root.Write(".well-known/security.txt", "Contact: x");
    const std::string get = "GET /served.txt ";
    const std::string host = "Host: localhost\r\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {get + "HTTP/1.1\r\n\r\n", "400 Bad Request"},
        {get + "HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n\r\n", "400 Bad Request"},
        {get + "FOO\r\n" + host + "\r\n", "400 Bad Request"},
        {get + "HTTP/9.9\r\n" + host + "\r\n", "505 HTTP Version Not Supported"},
        {get + "HTTP/2.0\r\n" + host + "\r\n", "505 HTTP Version Not Supported"},
        {"G\x01T /served.txt HTTP/1.1\r\n" + host + "\r\n", "400 Bad Request"},
        {"POST /served.txt HTTP/1.1\r\n" + host +
             "Transfer-Encoding:\x0b"
             "chunked\r\n\r\n"
             "3\r\nabc\r\n0\r\n\r\n",
         "501 Not Implemented"},
        {get + "HTTP/1.1\r\nHost: evil.example\r\n\r\n", "421 Misdirected Request"},
        {get + "HTTP/1.1\r\nHost: localhost.evil.example:80\r\n\r\n", "421 Misdirected Request"},
        {"GET /.env HTTP/1.1\r\n" + host + "\r\n", "404 Not found: /.env"},
        {"GET /.git/config HTTP/1.1\r\n" + host + "\r\n", "404 Not found: /.git/config"},
        {"GET /app/%2ehtaccess HTTP/1.1\r\n" + host + "\r\n", "404 Not found: /app/.htaccess"},
        {"GET /.well-known/security.txt HTTP/1.1\r\n" + host + "\r\n", "200 OK"},
        {get + "HTTP/1.0\r\n\r\n", "200 OK"},
        {get + "HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", "200 OK"},
        {get + "HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "200 OK"},
    };
    for (const auto& [request, status] : cases)
    {
        // Labels each failure with the printable form of its request.
        SCOPED_TRACE(Printable(request));
        const std::string answer = Fetch(request);
        // Only the status line, code and reason, is compared; headers and body are not checked
        // here.
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 " + status) << Printable(answer);
    }
}
