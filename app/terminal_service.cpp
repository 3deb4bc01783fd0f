#include "terminal_service.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "command_line.h"
#include "stored_settings.h"
#include "worker/connection/serving_threads.h"
#include "worker/log/request_log.h"
#include "worker/log/shown_text.h"
#include "worker/serve/allowed_hosts.h"
#include "worker/service/service.h"

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int kServed = 0;
constexpr int kCannotServe = 1;
// After a stop, how long answers in progress may take before the program
// ends without them; a second Ctrl-C ends it at once.
constexpr std::chrono::seconds kAnswersEndWait(10);
constexpr int kEndPollMs = 50;
const char* const kProgramName = "quorvelplus";

void SayOnStandardError(const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", kProgramName, ShownText(why).c_str());
}

void Say(const std::string& text)
{
    std::fputs(ShownText(text).c_str(), stdout);
    std::fflush(stdout);
}

// `folder` as the absolute path to serve, its last "/" dropped; "" with
// `problem` set when it is not a folder this program can list.
std::string FolderToServe(const std::string& folder, std::string& problem)
{
    if (folder.empty())
    {
        problem = "no folder to serve (give one, or pick one in the window)";
        return "";
    }
    std::error_code failed;
    std::string path = std::filesystem::absolute(folder, failed).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    DIR* listing = failed ? nullptr : opendir(path.c_str());
    if (!listing)
    {
        problem = "cannot serve " + folder + ": " +
                  (failed ? failed.message() : std::string(std::strerror(errno)));
        return "";
    }
    closedir(listing);
    return path;
}

// The options a Start takes: the command's, and the stored settings for
// what it leaves out. False, with `problem` set, when the folder will not do.
bool OptionsFrom(const CommandLine& command, ServiceOptions& options, std::string& problem)
{
    const StoredSettings stored = LoadStoredSettings();
    options.settings = ServingSettingsOf(stored.docRoot, stored.defaultDoc, stored.phpExt,
                                         command.logLevel, stored.frontController);
    options.settings.docRoot =
        FolderToServe(command.folder.value_or(options.settings.docRoot), problem);
    options.port = command.port.value_or(stored.port.utf8_string());
    options.scriptProcesses = stored.phpProcesses;
    options.scope = command.allowOtherComputers.value_or(stored.allowOtherComputers)
                        ? ListenScope::AllInterfaces
                        : ListenScope::ThisComputer;
    options.allowedHosts =
        HostNameList(command.allowedHosts.value_or(stored.allowedHosts.utf8_string()));
    return problem.empty();
}

// SIGINT and SIGTERM, blocked in every thread and read here instead.
class StopRequests
{
public:
    StopRequests()
    {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGINT);
        sigaddset(&m_signals, SIGTERM);
        // Before any thread starts: each inherits the blocked set, so the
        // signals wait for this descriptor. The pool's keeper starts with
        // none blocked.
        pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
        m_fd = signalfd(-1, &m_signals, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~StopRequests()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    int Fd() const { return m_fd; }
    // True when one has come since the last call.
    bool Take()
    {
        signalfd_siginfo received;
        return m_fd >= 0 && read(m_fd, &received, sizeof received) == sizeof received;
    }

private:
    sigset_t m_signals;
    int m_fd = -1;
};

// A descriptor that other threads make readable to wake the terminal's loop.
class Wake
{
public:
    Wake() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Wake() { close(m_fd); }
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;
    int Fd() const { return m_fd; }
    // A function that wakes it, safe from any thread while it lives.
    std::function<void()> Caller() const
    {
        return [fd = m_fd] {
            const std::uint64_t one = 1;
            (void)!write(fd, &one, sizeof one);
        };
    }
    void Clear()
    {
        std::uint64_t posted;
        (void)!read(m_fd, &posted, sizeof posted);
    }

private:
    const int m_fd;
};

// The service's log, printed to standard output as it comes. The workers'
// posts wake the terminal's loop.
class PrintedLog
{
public:
    explicit PrintedLog(std::shared_ptr<RequestLog> log) : m_log(std::move(log))
    {
        m_log->Attach(m_wake.Caller());
    }
    ~PrintedLog() { m_log->Detach(); }
    int Fd() const { return m_wake.Fd(); }
    void Print()
    {
        m_wake.Clear();
        const std::string text = m_log->TakeAll();
        if (!text.empty())
            Say(text);
    }

private:
    const std::shared_ptr<RequestLog> m_log;
    Wake m_wake;
};

// Whether scripts can run, said on standard error when it changes while
// serving, as the window's status says it.
class ShownState
{
public:
    explicit ShownState(const Service& service) : m_service(service)
    {
        m_service.StateChanges()->Attach(m_wake.Caller());
    }
    ~ShownState() { m_service.StateChanges()->Detach(); }
    int Fd() const { return m_wake.Fd(); }
    void Print()
    {
        m_wake.Clear();
        const std::string down = m_service.State().scriptsDown;
        if (down == m_shownDown)
            return;
        m_shownDown = down;
        SayOnStandardError(down.empty()
                               ? "PHP scripts run again"
                               : "PHP scripts cannot run (files are still served): " + down);
    }

private:
    const Service& m_service;
    Wake m_wake;
    std::string m_shownDown;
};

// Prints what the log and the state have for at most `waitMs` (-1: no
// limit), until a stop is asked for; true when one was.
bool PrintUntilStop(PrintedLog& log, ShownState& state, StopRequests& stops, int waitMs)
{
    pollfd watched[3] = {{stops.Fd(), POLLIN, 0}, {log.Fd(), POLLIN, 0}, {state.Fd(), POLLIN, 0}};
    const int ready = poll(watched, 3, waitMs);
    if (ready > 0 && watched[1].revents != 0)
        log.Print();
    if (ready > 0 && watched[2].revents != 0)
        state.Print();
    return ready > 0 && watched[0].revents != 0 && stops.Take();
}
} // namespace

int ServeFromTerminal(const CommandLine& command)
{
    StopRequests stops;
    ServiceOptions options;
    std::string problem;
    if (!OptionsFrom(command, options, problem))
    {
        SayOnStandardError(problem);
        return kCannotServe;
    }
    Service service;
    PrintedLog log(service.Log());
    ShownState state(service);
    if (const std::optional<StartFailure> failure = service.Start(options))
    {
        SayOnStandardError(failure->Line());
        return kCannotServe;
    }
    Say("Listening on " + ListenScopeText(service.Scope()) + "\n");
    Say("Serving " + options.settings.docRoot + " at " +
        StartPageAddress(std::to_string(service.Port())) + " (Ctrl-C stops)\n");
    while (!PrintUntilStop(log, state, stops, -1))
    {
    }

    // As the window's Stop: answers in progress are sent, then their
    // connections close.
    service.Stop();
    const std::shared_ptr<const ServingThreads> threads = service.Threads();
    if (threads->Serving() > 0)
        Say("Stopping: answering the requests in progress (Ctrl-C again ends them now)\n");
    const auto deadline = Clock::now() + kAnswersEndWait;
    bool again = false;
    while (threads->Serving() > 0 && !again && Clock::now() < deadline)
        again = PrintUntilStop(log, state, stops, kEndPollMs);
    log.Print();
    if (threads->Serving() > 0)
    {
        // They would use what the process's end tears down; the pool's
        // processes end with the program all the same.
        std::fflush(nullptr);
        std::_Exit(kServed);
    }
    Say("Stopped\n");
    return kServed;
}
