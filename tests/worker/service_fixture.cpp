/*
 * Runs whole Service instances for tests: a fixture fills a temporary folder with scripts, starts
 * the service from options built for it, and sends each request on a fresh connection. KeeperWith
 * polls the process table until a keeper child of this process that was absent from an earlier
 * snapshot has the wanted number of children. Tests therefore take that snapshot before Start and
 * pass it in afterwards. EnvironmentSetting sets a variable for one scope and restores or removes
 * it on destruction.
 */
#include "service_fixture.h"

#include <unistd.h>

#include <cstdlib>

#include "process_table.h"

const char* const kKeeperName = "quorvelplus-php";

std::string Body(const std::string& response)
{
    const std::size_t end = response.find("\r\n\r\n");
    // Skips the four bytes of the blank line that ends the head.
    return end == std::string::npos ? "(no head)" : response.substr(end + 4);
}

pid_t KeeperWith(const std::set<pid_t>& before, std::size_t processes)
{
    pid_t keeper = 0;
    // The wait's result is ignored: on time-out keeper stays 0. When several new keepers match,
    // the last one found is taken.
    WaitUntil(
        [&] {
            for (const pid_t pid : LiveChildren(getpid(), kKeeperName))
                if (!before.count(pid) && LiveChildren(pid).size() == processes)
                    keeper = pid;
            return keeper != 0;
        },
        kProcessWait);
    return keeper;
}

EnvironmentSetting::EnvironmentSetting(const char* name, const std::string& value) : m_name(name)
{
    // The earlier value is copied before setenv can replace it.
    if (const char* previous = std::getenv(name))
        m_previous = previous;
    setenv(name, value.c_str(), 1);
}

EnvironmentSetting::~EnvironmentSetting()
{
    // A variable that did not exist before is removed rather than left set.
    if (m_previous)
        setenv(m_name, m_previous->c_str(), 1);
    else
        unsetenv(m_name);
}

ServiceTest::ServiceTest()
{
    m_root.Write("hello.txt", "hello\n");
    m_root.Write("pid.php", "<?php echo getmypid();");
    m_root.Write("slow.php", "<?php usleep(700000); echo 'finished';");
}

ServiceOptions ServiceTest::Options(int processes) const
{
    ServiceOptions options;
    // Port "0" lets the system pick a free port, which Port() then reports.
    options.port = "0";
    options.settings = SettingsFor(m_root.Path(), LogBasic);
    options.scriptProcesses = processes;
    options.keeperProgram = QUORVEL_TEST_KEEPER;
    options.timeouts.idle = kTestIdleTime;
    return options;
}

void ServiceTest::Start(const ServiceOptions& options)
{
    const std::optional<StartFailure> failure = m_service.Start(options);
    // The failure line is built only when the assertion fails, so the optional is never read while
    // empty.
    ASSERT_FALSE(failure) << failure->Line();
    ASSERT_TRUE(m_service.Running());
}

std::string ServiceTest::Exchange(const std::string& request)
{
    const int fd = ConnectTo(m_service.Port());
    SendText(fd, request);
    // Reads until the server closes, so the request should end the connection, for example with
    // "Connection: close".
    const std::string answer = ReadToClose(fd);
    close(fd);
    return answer;
}
