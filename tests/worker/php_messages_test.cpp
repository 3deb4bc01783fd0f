// PHP's messages in the log, end to end through the real gateway and the
// engine's own php.ini (log_errors on, no error_log file): each beside the
// request that caused it, the reason of a 511, bounds, and scripts run side
// by side.
#include "worker_fixture.h"

#include <regex>
#include <sstream>
#include <unistd.h>

#include "log/log_entries.h"
#include "log/script_entries.h"

namespace
{
const std::string kOk = "HTTP/1.1 200 OK";
const std::string kFailed = "Something bad happened";
// These bytes sit on both sides of the bracketed notes the log writes for a cut message and for
// dropped lines.
const std::string kEllipsis = "\xE2\x80\xA6";
// The engine's php.ini leaves deprecations out; these scripts want them all.
const std::string kAllErrors = "<?php error_reporting(E_ALL);\n";

std::string Get(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

// The search resumes after the inserted text, so a replacement that itself holds from is not
// replaced again and the loop ends.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct MessageCase
{
    const char* name;
    std::string script;   // after kAllErrors, which is line 1
    std::string response; // what the client gets
    std::string log;      // "{script}" for the script's path, "{request}" for its request entry
};

// The log gets the full multi-line trace, while the "Script failed" reason keeps only its first
// line.
const std::string kTrace = "PHP Fatal error:  Uncaught RuntimeException: boom in {script}:2\n"
                           "Stack trace:\n#0 {main}\n  thrown in {script} on line 2";
} // namespace

TEST_F(WorkerTest, PhpMessagesFollowTheirRequestAndSay511sReason)
{
    // The log shows the first kMaxLoggedMessagesLines warnings, then one note counting the rest.
    std::string tenThousandShown;
    for (std::size_t line = 0; line < kMaxLoggedMessagesLines; ++line)
        tenThousandShown += "[STAMP] PHP Warning:  Undefined variable $u in {script} on line 2\n";
    // Only the first kMaxLoggedMessage bytes of this warning are logged. The note counts the bytes
    // cut, which depends on the script path and so is computed in the loop.
    const std::string longStart = "PHP Warning:  " + std::string(100 * 1024, 'x');
    const std::string page = ScriptPage(kOk, kHtmlHeader, "ok");
    const std::string failed = Status(511, kFailed);
    const std::string response200 = "[STAMP] HTTP/1.1 200 OK\n";
    const std::string response511 = "[STAMP] HTTP/1.1 511 Something bad happened\n";
    // Each expected log has the request entry, then PHP's messages, then the status line. For a
    // 511 a reason line follows: the first line of the fatal message, or the exit status when PHP
    // printed none. Partial output from exit(3) is not answered.
    const std::vector<MessageCase> cases = {
        {"warning", "echo $u; echo 'ok';", page,
         "{request}[STAMP] PHP Warning:  Undefined variable $u in {script} on line 2\n" +
             response200},
        {"notice", "trigger_error('take note', E_USER_NOTICE); echo 'ok';", page,
         "{request}[STAMP] PHP Notice:  take note in {script} on line 2\n" + response200},
        {"deprecation", "strlen(null); echo 'ok';", page,
         "{request}[STAMP] PHP Deprecated:  strlen(): Passing null to parameter #1 ($string) of type "
         "string is deprecated in {script} on line 2\n" +
             response200},
        {"fatal error", "trigger_error('gave up', E_USER_ERROR);", failed,
         "{request}[STAMP] PHP Fatal error:  gave up in {script} on line 2\n" + response511 +
             "[STAMP] Script failed: PHP Fatal error:  gave up in {script} on line 2\n"},
        {"uncaught exception", "throw new RuntimeException('boom');", failed,
         "{request}[STAMP] " + kTrace + "\n" + response511 +
             "[STAMP] Script failed: PHP Fatal error:  Uncaught RuntimeException: boom in {script}:2\n"},
        {"exit(3)", "echo 'partial'; exit(3);", failed,
         "{request}" + response511 + "[STAMP] Script failed: exit status 3\n"},
        {"warning inside a shutdown function",
         "register_shutdown_function(function () { echo $late; }); echo 'ok';", page,
         "{request}[STAMP] PHP Warning:  Undefined variable $late in {script} on line 2\n" +
             response200},
        {"a message 100 KiB long",
         "trigger_error(str_repeat('x', 100 * 1024), E_USER_WARNING); echo 'ok';", page,
         "{request}[STAMP] " + longStart.substr(0, kMaxLoggedMessage) + "\n[" + kEllipsis +
             " {long cut} bytes not shown " + kEllipsis + "]\n" + response200},
        {"10,000 warnings", "for ($i = 0; $i < 10000; $i++) echo $u; echo 'ok';", page,
         "{request}" + tenThousandShown + "[STAMP] [" + kEllipsis + " " +
             GroupedCount(10000 - kMaxLoggedMessagesLines) + " more messages not shown " +
             kEllipsis + "]\n" + response200},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const MessageCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string name = "case" + std::to_string(i) + ".php";
        m_root.Write(name, kAllErrors + c.script);
        // "{request}" stands for the request entry, built from the case's own file name.
        std::string expected = Replaced(c.log, "{request}", "[STAMP] GET /" + name + " HTTP/1.1\n");
        const std::string script = m_root.Path() + "/" + name;
        const std::size_t longMessage = longStart.size() + (" in " + script + " on line 2").size();
        expected = Replaced(expected, "{long cut}", GroupedCount(longMessage - kMaxLoggedMessage));
        // The path may hold braces of its own: replaced last.
        expected = Replaced(expected, "{script}", script);
        LogCollector collector;
        EXPECT_EQ(Exchange(Get("/" + name), LogBasic, collector.Log()), c.response);
        // The wait is for as many entries as CountStamps finds in the expected text, so the
        // comparison sees the whole request.
        const std::string log = collector.WaitForEntries(CountStamps(expected));
        // A plain == with 2000 bytes printed keeps a failure short, since the 10,000-warning case
        // is very long.
        EXPECT_TRUE(log == expected) << log.substr(0, 2000) << "\nexpected\n"
                                     << expected.substr(0, 2000);
    }
}

// At the fullest level, scripts on several connections at once: each
// answer's group carries its own request's messages and no neighbour's.
TEST_F(WorkerTest, PhpMessagesNeverJoinANeighboursAnswer)
{
    // Each run raises 20 warnings naming its id, then prints a body with that id.
    m_root.Write("id.php",
                 "<?php $id = $_GET['id'];\n"
                 "for ($i = 0; $i < 20; $i++) trigger_error(\"request $id\", E_USER_WARNING);\n"
                 "echo \"body $id\";");
    constexpr int kRequests = 40;
    LogCollector collector;
    std::vector<int> clients;
    for (int id = 0; id < kRequests; ++id)
    {
        // LogFullContent puts each body in the log, and its "body N" line closes that answer's
        // group.
        clients.push_back(Open(LogFullContent, collector.Log()));
        SendText(clients.back(),
                 "GET /id.php?id=" + std::to_string(id) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    }
    for (int id = 0; id < kRequests; ++id)
    {
        EXPECT_NE(ReadToClose(clients[id]).find("body " + std::to_string(id)), std::string::npos);
        close(clients[id]);
    }

    // Request entries, then groups of 20 warnings and the answer with its body.
    const std::string log = collector.WaitForEntries(kRequests * 22);
    static const std::regex warning(R"(\[STAMP\] PHP Warning:  request (\d+) in .*)");
    static const std::regex body(R"(body (\d+))");
    std::istringstream lines(log);
    std::string line;
    std::vector<std::string> pending;
    int groups = 0;
    std::smatch match;
    // Warnings pile up until a body line. That body must close exactly 20 warnings, all with its
    // own id, and lines that match neither pattern are skipped.
    while (std::getline(lines, line))
    {
        if (std::regex_match(line, match, warning))
        {
            pending.push_back(match[1]);
            continue;
        }
        if (!std::regex_match(line, match, body))
            continue;
        EXPECT_EQ(pending.size(), 20u) << "answer " << match[1];
        for (const std::string& id : pending)
            EXPECT_EQ(id, match[1].str()) << "a neighbour's message in the group of " << match[1];
        pending.clear();
        ++groups;
    }
    // All 40 answers closed a group.
    EXPECT_EQ(groups, kRequests);
}
