// Results of extExec: exit status, fatal errors, scripts that cannot be
// opened, and the request after each of them.
#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gateway_test_support.h"

namespace
{

// A good request after a failure must run normally.
void expectNextRequestRunsNormally(ScriptFolder& folder)
{
    // The check expects no Status: line at all, so a 404 or 403 header left over from the failed
    // request would show up here.
    const Response next = run(Request(folder.write("<?php echo 'still fine';"), folder.Path()));
    EXPECT_EQ(next.result, 0);
    EXPECT_EQ(next.body, "still fine");
    EXPECT_EQ(next.headers.find("Status:"), std::string::npos) << next.headers;
}

struct ExitCase
{
    const char* name;
    std::string script;
    int expectedResult;
    // Only a prefix of the body is compared, so whatever follows it is not checked; an empty
    // start, as in the parse-error case, checks nothing.
    std::string expectedBodyStart;
};

TEST(GatewayExitStatus, ResultIsTheScriptsExitStatus)
{
    // Each script echoes 'after' once it is past its end point, so that text must never reach the
    // body; the fatal-error and parse-error cases expect 255 rather than an exit() value.
    const ExitCase cases[] = {
        {"exit(3)", "<?php echo 'before'; exit(3); echo 'after';", 3, "before"},
        {"exit(0)", "<?php echo 'before'; exit(0); echo 'after';", 0, "before"},
        {"call of an undefined function", "<?php echo 'before'; no_such_function(); echo 'after';",
         255, "before"},
        {"parse error", "<?php echo 1 2;", 255, ""},
    };
    for (const ExitCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so its run and its follow-up request use only its own
        // files.
        ScriptFolder folder;
        const Response response = run(Request(folder.write(c.script), folder.Path()));

        EXPECT_EQ(response.result, c.expectedResult) << response.output;
        EXPECT_TRUE(response.complete) << response.output;
        EXPECT_EQ(response.body.substr(0, c.expectedBodyStart.size()), c.expectedBodyStart);
        EXPECT_EQ(response.body.find("after"), std::string::npos);
        // The follow-up writes a new script into the same folder the failing case used.
        expectNextRequestRunsNormally(folder);
    }
}

struct OpenCase
{
    const char* name;
    // The absolute lambda below maps "" to an empty string, so the variable is set but empty, not
    // pointed at the folder itself.
    std::string pathTranslated; // relative to the folder; "" for none
    std::string scriptFilename; // relative to the folder; "" for none
};

TEST(GatewayOpenFailure, AnswersNotFoundAndRefusesTheRequest)
{
    // The climbing path resolves to real.php, and "sub" exists as a folder, so both must be
    // refused for their form and not because the target is absent.
    const OpenCase cases[] = {
        {"missing file", "missing.php", "missing.php"},
        {"missing file named by SCRIPT_FILENAME only", "", "missing.php"},
        {"no script path at all", "", ""},
        {"path climbing with ..", "sub/../real.php", "sub/../real.php"},
        {"a folder, not a file", "sub", "sub"},
    };
    for (const OpenCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptFolder folder;
        // Files the paths may name: the failures must not depend on their absence.
        mkdir((folder.Path() + "/sub").c_str(), 0755);
        folder.Write("real.php", "<?php echo 'must not run';");
        folder.Write("a..b.php", "<?php echo 'must not run';");
        const auto absolute = [&](const std::string& relative) {
            return relative.empty() ? std::string() : folder.Path() + "/" + relative;
        };
        // The script argument is empty; the two variables set next are the only script paths the
        // request carries.
        Request request("", folder.Path());
        request.set("PATH_TRANSLATED", absolute(c.pathTranslated))
            .set("SCRIPT_FILENAME", absolute(c.scriptFilename));

        const Response response = run(request);

        // -1 marks a refused request, apart from the 0 to 255 that scripts' exit statuses give
        // above.
        EXPECT_EQ(response.result, -1);
        // An ASSERT failing inside the loop ends the whole test, so no later case runs after an
        // incomplete response.
        ASSERT_TRUE(response.complete) << response.output;
        // 23 is the length of "Status: 404 Not Found\r\n", the whole first header line with its
        // line break.
        EXPECT_EQ(response.headers.substr(0, 23), "Status: 404 Not Found\r\n") << response.headers;
        EXPECT_EQ(response.body, "No input file specified.\n");
        expectNextRequestRunsNormally(folder);
    }
}

// Only a segment that is exactly ".." climbs; two dots inside a name are
// part of it, in the script's name or in any folder above it.
TEST(GatewayScriptPath, DotsInsideANameRun)
{
    ScriptFolder folder;
    // "..." is three dots, not exactly "..", so as a folder segment it must not climb either.
    for (const std::string folderName : {"my..site", "..hidden", "end..", "..."})
    {
        mkdir((folder.Path() + "/" + folderName).c_str(), 0755);
    }
    for (const std::string relative :
         {"a..b.php", "my..site/index.php", "..hidden/x.php", "end../x.php", ".../x.php", "..php"})
    {
        const std::string script = folder.Write(relative, "<?php echo 'ran';");
        Request request(script, folder.Path());
        // PATH_TRANSLATED names the same file, so the dotted path is checked in both variables.
        request.set("PATH_TRANSLATED", script);

        const Response response = run(request);

        EXPECT_EQ(response.result, 0) << relative << "\n" << response.output;
        EXPECT_EQ(response.body, "ran") << relative;
    }
}

TEST(GatewayScriptPath, ScriptFilenameServesWhenPathTranslatedIsEmpty)
{
    ScriptFolder folder;
    Request request(folder.write("<?php echo 'ran';"), folder.Path());
    // PATH_TRANSLATED is present but empty here; the script the request was built with must still
    // run.
    request.set("PATH_TRANSLATED", "");

    const Response response = run(request);

    EXPECT_EQ(response.result, 0);
    EXPECT_EQ(response.body, "ran");
}

// What a run in a child process reports back through a pipe.
struct ChildRun
{
    bool ran = false;
    std::string failure;
    int result = 0;
    std::string output;
};

constexpr uid_t kUnprivilegedId = 65534; // "nobody"

// Runs `request` in a child that cannot read `script`: root's child drops
// to an unprivileged user first, since root reads any file.
ChildRun runAsUserWhoCannotRead(const Request& request, const std::string& script)
{
    int channel[2];
    if (pipe(channel) != 0)
    {
        return {false, "pipe failed"};
    }
    const pid_t child = fork();
    if (child == 0)
    {
        close(channel[0]);
        std::string report;
        // setgid must come first, because once setuid has dropped root the process can no longer
        // change its group.
        if (geteuid() == 0 && (setgid(kUnprivilegedId) != 0 || setuid(kUnprivilegedId) != 0))
        {
            report = "F cannot drop privileges";
        }
        else if (access(script.c_str(), R_OK) == 0)
        {
            report = "F the script is still readable";
        }
        else
        {
            const ExtRequest record = request.record();
            const int result = extExec(&record, nullptr);
            const char* bytes = extGetResponse();
            // The report reads "R<result>\n<response bytes>", or "F <reason>" from the branches
            // above.
            report = "R" + std::to_string(result) + "\n";
            if (bytes != nullptr)
            {
                report.append(bytes, static_cast<std::size_t>(extGetResponseLength()));
            }
            // extDone runs only after the response bytes have been copied into the report.
            extDone();
        }
        // Partial writes are resumed, and an error stops the loop; the parent then sees a short
        // report.
        for (std::size_t sent = 0; sent < report.size();)
        {
            const ssize_t n = write(channel[1], report.data() + sent, report.size() - sent);
            if (n <= 0)
            {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        // _exit skips exit handlers and test cleanup that belong to the parent's copy of the
        // process.
        _exit(0);
    }
    // Closing the parent's write end lets read see end of file once the child exits; on fork
    // failure both ends get closed.
    close(channel[1]);
    if (child < 0)
    {
        close(channel[0]);
        return {false, "fork failed"};
    }
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof(buffer))) > 0;)
    {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);

    ChildRun run;
    if (report.empty() || report[0] != 'R')
    {
        // substr(2) drops the "F " tag and leaves only the reason.
        run.failure = report.empty() ? "child reported nothing" : report.substr(2);
        return run;
    }
    const std::size_t lineEnd = report.find('\n');
    run.ran = true;
    // For example, "R-1\nStatus: 403..." gives a result of -1 and output starting at "Status:".
    run.result = std::stoi(report.substr(1, lineEnd - 1));
    run.output = report.substr(lineEnd + 1);
    return run;
}

TEST(GatewayUnreadableScript, AnswersAccessDeniedAndRefusesTheRequest)
{
    ScriptFolder folder;
    const std::string script = folder.write("<?php echo 'must not run';");
    chmod(script.c_str(), 0);

    const ChildRun child = runAsUserWhoCannotRead(Request(script, folder.Path()), script);

    ASSERT_TRUE(child.ran) << child.failure;
    EXPECT_EQ(child.result, -1);
    EXPECT_EQ(child.output.substr(0, 23), "Status: 403 Forbidden\r\n") << child.output;
    const std::string body = "\r\n\r\nAccess denied.\n";
    // std::min keeps the start index from underflowing: when the output is shorter than the
    // expected tail, the whole output is compared.
    EXPECT_EQ(child.output.substr(child.output.size() - std::min(child.output.size(), body.size())),
              body)
        << child.output;
    // The follow-up runs in this process, not in the child that ran the denied request.
    expectNextRequestRunsNormally(folder);
}

} // namespace
