#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "service/service.h"
#include "worker_fixture.h"

// The keeper program's name as the process table shows it.
extern const char* const kKeeperName;
// Bounds a wait for processes to start or end, on a loaded machine.
constexpr std::chrono::seconds kProcessWait{20};

// The body of an answer; "(no head)" when it has none.
std::string Body(const std::string& response);

// The keeper that started after `before` was taken, once `processes`
// processes serve under it; 0 when none did.
pid_t KeeperWith(const std::set<pid_t>& before, std::size_t processes);

// Sets an environment variable while it lives; the earlier value comes back.
class EnvironmentSetting
{
public:
    EnvironmentSetting(const char* name, const std::string& value);
    ~EnvironmentSetting();

private:
    const char* m_name;
    std::optional<std::string> m_previous;
};

// A service of its own, serving a folder of the test's with scripts that
// say which process ran them (pid.php) and take their time (slow.php).
class ServiceTest : public ::testing::Test
{
protected:
    ServiceTest();

    // Serving the test's folder on a free port with `processes` script
    // processes of the build's keeper; between requests the wait is short.
    ServiceOptions Options(int processes = 1) const;
    void Start(const ServiceOptions& options);
    // The whole answer to `request` sent on a connection of its own.
    std::string Exchange(const std::string& request);

    TempFolder m_root{kFileTime};
    Service m_service;
    LogCollector m_log{m_service.Log()};
};
