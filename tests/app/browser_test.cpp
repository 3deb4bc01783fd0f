// A real browser (headless Chromium) loads a small front-end page from the
// real window's service: an ES module from a .mjs file, an SVG image and a
// WebAssembly module compiled while it streams. Each of them works only
// when its file comes with the right media type.

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/filepicker.h>
#include <wx/textctrl.h>

#include "app_test_support.h"

extern char** environ;

namespace
{
// Bounds one browser run, start-up included, on a loaded machine.
const auto kBrowserWait = std::chrono::seconds(120);
// How long a page's scripts may run in the browser's virtual time before
// the page is written out.
const char* const kScriptTimeBudgetMs = "15000";

const char* const kPage = R"(<!DOCTYPE html>
<html><head><title>front end</title></head><body>
<img id="picture" src="picture.svg" alt="">
<p id="module">module: not run</p>
<p id="svg">svg: pending</p>
<p id="wasm">wasm: pending</p>
<script type="module" src="main.mjs"></script>
<script>
const picture = document.getElementById("picture");
const showSvg = () => document.getElementById("svg").textContent =
    "svg: " + (picture.naturalWidth === 30 ? "ok" : "failed");
if (picture.complete) showSvg(); else { picture.onload = showSvg; picture.onerror = showSvg; }
WebAssembly.instantiateStreaming(fetch("add.wasm"))
    .then(({instance}) => "wasm: " + instance.exports.add(2, 3))
    .catch(error => "wasm: failed " + error)
    .then(text => document.getElementById("wasm").textContent = text);
</script>
</body></html>
)";

const char* const kMainModule =
    "import { word } from \"./words.mjs\";\n"
    "document.getElementById(\"module\").textContent = \"module: \" + word;\n";
const char* const kWordsModule = "export const word = \"ok\";\n";

const char* const kPicture =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30\" height=\"20\">"
    "<rect width=\"30\" height=\"20\" fill=\"teal\"/></svg>\n";

// A module exporting add(i32, i32) -> i32, written out byte by byte.
const unsigned char kAddWasm[] = {
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,             // magic, version 1
    0x01, 0x07, 0x01, 0x60, 0x02, 0x7f, 0x7f, 0x01, 0x7f,       // type: (i32, i32) -> i32
    0x03, 0x02, 0x01, 0x00,                                     // function 0 has type 0
    0x07, 0x07, 0x01, 0x03, 'a', 'd', 'd', 0x00, 0x00,          // export "add" = function 0
    0x0a, 0x09, 0x01, 0x07, 0x00, 0x20, 0x00, 0x20, 0x01, 0x6a, 0x0b, // local.get 0, 1; i32.add
};

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The browser's full path, "" when it is not installed.
std::string FindChromium()
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size())
    {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/chromium";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

struct BrowserRun
{
    bool finished = false; // false: it ran past kBrowserWait and was killed
    int status = 0;
    std::string out;
    std::string err;
};

// Runs the browser on `url` in a process group of its own, writing the page
// out as it stands once its scripts are done. The window's event loop runs
// meanwhile, so that the service can answer.
BrowserRun RunBrowser(const std::string& chromium, const std::string& url,
                      const std::string& workFolder)
{
    const std::string profile = workFolder + "/profile";
    std::filesystem::create_directories(profile);
    const std::string outPath = workFolder + "/out.html";
    const std::string errPath = workFolder + "/err.txt";
    std::vector<std::string> args = {
        chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
        "--no-first-run", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--user-data-dir=" + profile,
        std::string("--virtual-time-budget=") + kScriptTimeBudgetMs, "--dump-dom", url};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, chromium.c_str(), &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);

    BrowserRun run;
    if (spawned != 0)
    {
        run.finished = true;
        run.status = -1;
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + kBrowserWait;
    while (!run.finished && std::chrono::steady_clock::now() < deadline)
    {
        Pump();
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
        {
            run.finished = true;
            run.status = status;
        }
        else
        {
            wxMilliSleep(20);
        }
    }
    // The browser's own helper processes share its group.
    kill(-pid, SIGKILL);
    if (!run.finished)
        waitpid(pid, nullptr, 0);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
}

class BrowserTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        m_root = MakeSiteFolder();
        WriteFile(m_root + "/index.html", kPage);
        WriteFile(m_root + "/main.mjs", kMainModule);
        WriteFile(m_root + "/words.mjs", kWordsModule);
        WriteFile(m_root + "/picture.svg", kPicture);
        WriteFile(m_root + "/add.wasm", std::string(reinterpret_cast<const char*>(kAddWasm),
                                                    sizeof kAddWasm));
        OpenWindow();
        Probe().DocRootPicker()->SetPath(m_root);
        Probe().PortText()->SetValue("0");
        Click(ID_START_BUTTON);
    }

    std::string m_root;
};
} // namespace

TEST_F(BrowserTest, PageWithModuleSvgAndWasmWorks)
{
    const std::string chromium = FindChromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    const int port = ItsService().Port();
    ASSERT_NE(port, 0);

    // A browser that cannot even show a page of its own cannot judge ours.
    const BrowserRun probe = RunBrowser(chromium, "data:text/html,<p>probe%20page</p>",
                                        Home() + "/probe");
    if (!probe.finished || probe.out.find("probe page") == std::string::npos)
        GTEST_SKIP() << "chromium cannot run here: " << probe.err.substr(0, 2000);

    const BrowserRun run = RunBrowser(
        chromium, "http://127.0.0.1:" + std::to_string(port) + "/index.html", Home() + "/page");
    ASSERT_TRUE(run.finished) << "the browser did not finish; its messages:\n" << run.err;
    for (const char* result : {"module: ok", "svg: ok", "wasm: 5"})
        EXPECT_NE(run.out.find(result), std::string::npos)
            << "no \"" << result << "\" in the page:\n" << run.out << "\nbrowser messages:\n"
            << run.err.substr(0, 4000);
}
