// The window's processes that run scripts: as many as the field says, started
// by Start and let go by Stop once running scripts have finished, a start
// that fails shown to the user, and what the engine says at its start shown
// in the log.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <wx/filepicker.h>
#include <wx/msgdlg.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include "app_test_support.h"
#include "loopback_client.h"
#include "process_table.h"
#include "worker/log/log_level.h"

namespace
{
const char* const kKeeperName = "quorvelplus-php";

// The pool's keeper programs this process started that still run.
std::set<pid_t> LiveKeepers()
{
    std::set<pid_t> keepers;
    for (const ProcessEntry& child : LiveDescendants(getpid()))
        if (child.parent == getpid() && child.name == kKeeperName)
            keepers.insert(child.pid);
    return keepers;
}

// The number of processes serving scripts under `keeper`.
int ServingProcesses(pid_t keeper)
{
    int count = 0;
    for (const ProcessEntry& process : LiveDescendants(keeper))
        count += process.parent == keeper;
    return count;
}

std::string Body(const std::string& response)
{
    const std::size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? "(no head)" : response.substr(end + 4);
}

class ScriptProcessesTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        m_root = MakeSiteFolder();
        std::ofstream(m_root + "/pid.php") << "<?php echo getmypid();";
        std::ofstream(m_root + "/slow.php") << "<?php usleep(700000); echo 'finished';";
        OpenWindow();
        Probe().DocRootPicker()->SetPath(m_root);
        Probe().PortText()->SetValue("0");
    }

    // Starts the service with `processes` processes; the keeper it started,
    // once all of them serve (0 when none started).
    pid_t Start(int processes)
    {
        Probe().PhpProcessesSpin()->SetValue(processes);
        const std::set<pid_t> before = LiveKeepers();
        Click(ID_START_BUTTON);
        pid_t keeper = 0;
        PumpUntil([&] {
            for (pid_t pid : LiveKeepers())
                if (!before.count(pid) && ServingProcesses(pid) == processes)
                    keeper = pid;
            return keeper != 0;
        });
        return keeper;
    }

    std::string Get(const std::string& path)
    {
        LoopbackClient client(Probe().ListeningPort(),
                              "GET " + path + " HTTP/1.1\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(PumpUntil([&] { return client.Done(); })) << path;
        return client.Response();
    }

private:
    std::string m_root;
};
}

TEST_F(ScriptProcessesTest, StartRunsTheFieldsNumberOfProcessesAndStopLetsThemGo)
{
    const pid_t keeper = Start(2);
    ASSERT_NE(keeper, 0) << "no keeper with 2 serving processes";
    EXPECT_EQ(Probe().Published().scripts, Probe().Scripts());

    // Scripts run in those processes, not in the program's.
    const std::string pid = Body(Get("/pid.php"));
    std::set<std::string> serving;
    for (const ProcessEntry& process : LiveDescendants(keeper))
        serving.insert(std::to_string(process.pid));
    EXPECT_TRUE(serving.count(pid)) << "the script ran in process " << pid;

    Click(ID_STOP_BUTTON);
    EXPECT_EQ(Probe().Scripts(), nullptr);
    EXPECT_EQ(Probe().Published().scripts, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return !StillRuns(keeper); })) << "the pool outlives Stop";

    // A new number takes effect at the next Start.
    const pid_t next = Start(3);
    EXPECT_NE(next, 0) << "no keeper with 3 serving processes";
}

TEST_F(ScriptProcessesTest, StopLetsARunningScriptFinish)
{
    const pid_t keeper = Start(1);
    ASSERT_NE(keeper, 0);
    LoopbackClient client(Probe().ListeningPort(),
                          "GET /slow.php HTTP/1.1\r\nConnection: close\r\n\r\n");
    // The request is in the log once its worker has read it.
    ASSERT_TRUE(PumpUntil([&] { return Probe().LogView()->GetValue().Contains("GET /slow.php"); }));

    Click(ID_STOP_BUTTON);
    ASSERT_TRUE(PumpUntil([&] { return client.Done(); }));
    EXPECT_EQ(Body(client.Response()), "finished");
    EXPECT_TRUE(PumpUntil([&] { return !StillRuns(keeper); }))
        << "the pool outlives its last script";
}

TEST_F(ScriptProcessesTest, APoolThatCannotStartIsShownAndTheServiceStaysStopped)
{
    struct Case
    {
        const char* name;
        std::string keeper;
    };
    const Case cases[] = {
        {"no such program", Home() + "/no-such-keeper"},
        {"a program that ends at once", "/bin/false"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Probe().SetKeeperProgram(c.keeper);
        MessageBoxAnswers boxes;
        Click(ID_START_BUTTON);
        ASSERT_EQ(boxes.Shown().size(), 1u);
        const wxString prefix = "Cannot start the PHP processes: ";
        EXPECT_TRUE(boxes.Shown()[0].message.StartsWith(prefix)) << boxes.Shown()[0].message;
        EXPECT_GT(boxes.Shown()[0].message.size(), prefix.size()) << "no reason";
        EXPECT_FALSE(boxes.Shown()[0].message.Mid(prefix.size()).Contains(prefix))
            << boxes.Shown()[0].message;
        EXPECT_EQ(boxes.Shown()[0].caption, "Unable to start service");
        EXPECT_TRUE(boxes.Shown()[0].style & wxICON_ERROR);
        EXPECT_FALSE(Probe().Listening());
        EXPECT_EQ(Probe().Scripts(), nullptr);
        EXPECT_TRUE(Probe().StartButton()->IsEnabled());
        EXPECT_TRUE(Probe().PhpProcessesSpin()->IsEnabled());
    }
}

// The engine starts in the pool's keeper at each Start; what it said then
// (here: an INI file that names a missing extension) shows in the log.
TEST_F(ScriptProcessesTest, WhatTheEngineSaysAtItsStartShowsInTheLog)
{
    const std::string iniFolder = Home() + "/ini";
    std::filesystem::create_directory(iniFolder);
    std::ofstream(iniFolder + "/broken.ini") << "extension=quorvel_no_such_extension\n";
    const char* previous = std::getenv("PHP_INI_SCAN_DIR");
    const std::string kept = previous ? previous : "";
    // The leading separator keeps the engine's own folder in the search.
    setenv("PHP_INI_SCAN_DIR", (":" + iniFolder).c_str(), 1);
    const pid_t keeper = Start(1);
    if (previous)
        setenv("PHP_INI_SCAN_DIR", kept.c_str(), 1);
    else
        unsetenv("PHP_INI_SCAN_DIR");
    ASSERT_NE(keeper, 0);

    EXPECT_TRUE(PumpUntil([&] {
        return Probe().LogView()->GetValue().Contains(
            "(no request) PHP Warning:  PHP Startup: Unable to load dynamic library "
            "'quorvel_no_such_extension'");
    })) << Probe().LogView()->GetValue();
}
