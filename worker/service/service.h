#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/worker_timeouts.h"
#include "php/script_pool.h"
#include "serve/settings.h"
#include "service/listener.h"
#include "service/state_watch.h"

class RequestLog;
class ServingThreads;
class StopSignal;
struct ServiceRun;

// What a Start sets up, as plain values: the window's fields or the
// terminal's options.
struct ServiceOptions
{
    // A decimal port or a service name ("http"); "0" takes any free port.
    std::string port = "8080";
    // This computer only (the loopback addresses), or every interface.
    ListenScope scope = ListenScope::ThisComputer;
    // Host names requests may be sent to besides the loopback names (and,
    // when other computers may connect, this machine's own): see
    // AllowedHosts.
    std::vector<std::string> allowedHosts;
    // What connections are served with, until the next Publish.
    ServingSettings settings;
    // How many scripts may run at once, each in a process of its own.
    int scriptProcesses = DefaultScriptProcesses();
    // The program that starts those processes.
    std::string keeperProgram = KeeperProgramPath();
    WorkerTimeouts timeouts;
};

// Why a Start failed, as a person reads it.
struct StartFailure
{
    // What could not start: "Could not start listener at port 8080".
    std::string message;
    // The system's reason, when there is one more to say: "Address already
    // in use".
    std::string reason;

    // Both, on one line.
    std::string Line() const;
};

// What the service is doing, as the window and the terminal show it.
struct ServiceState
{
    bool running = false;
    // While running: why scripts cannot run now (their processes cannot be
    // started), "" when they can.
    std::string scriptsDown;
};

// The start page address for a port given as text, e.g.
// "http://localhost:8080/".
std::string StartPageAddress(const std::string& port);

// Where a service of `scope` listens, as a person reads it after
// "Listening on ": "this computer only (127.0.0.1 and ::1)".
std::string ListenScopeText(ListenScope scope);

// The HTTP service: the listener, the threads that accept and serve its
// connections, the processes that run scripts and the stop signal, with the
// settings and the request log they serve with. The window, or a terminal,
// holds one and shows what it reports; nothing here touches either.
//
// Start sets its parts up in order and undoes them in reverse when one
// fails; Stop takes them down in reverse. Connections accepted by a run keep
// what that run lent them (its script pool among them) until they end.
// Start, Stop and Publish are called from one thread.
class Service
{
public:
    // Starts the serving threads, which wait for work until the service
    // goes. Throws std::system_error when they cannot be started.
    Service();
    // Stops, then ends the serving threads that wait for work (threads
    // still serving a connection finish it on their own).
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Starts serving as `options` say; nothing when it did, otherwise why
    // not, with nothing left running. Whatever the engine said at its start
    // is posted to the log once, at the options' level.
    std::optional<StartFailure> Start(const ServiceOptions& options);
    // Closes the listener and every connection waiting between requests;
    // requests already being answered finish, scripts included, and their
    // connections close. Nothing when stopped.
    void Stop();
    bool Running() const { return m_listener.IsOpen(); }
    ServiceState State() const;
    // Wakes its holder when State() may have changed other than by Start and
    // Stop: the script processes were lost and started again, or could not
    // be.
    const std::shared_ptr<StateWatch>& StateChanges() const { return m_stateWatch; }
    // The port it listens on; 0 when stopped.
    unsigned short Port() const { return m_listener.Port(); }
    // Where it listens; as the last Start asked.
    ListenScope Scope() const { return m_scope; }

    // Connections accepted from now on are served with `settings`; those
    // already open keep theirs.
    void Publish(ServingSettings settings);
    std::shared_ptr<const ServingSettings> Published() const;

    // Where the workers post their log text, across runs: the window or
    // the terminal drains it.
    const std::shared_ptr<RequestLog>& Log() const { return m_log; }
    // The processes of the current run; null when stopped.
    std::shared_ptr<ScriptPool> Scripts() const;
    // The serving threads, which may outlive the service: the program's end
    // asks them whether any still serves.
    std::shared_ptr<const ServingThreads> Threads() const;

private:
    std::optional<StartFailure> StartRun(const ServiceOptions& options);
    // What a run's pool tells of its changes: a note in the log, and a
    // wake-up for whoever shows the state.
    ScriptPool::Watcher PoolWatcher() const;

    const std::shared_ptr<RequestLog> m_log;
    const std::shared_ptr<CurrentServingSettings> m_settings;
    const std::shared_ptr<ServingThreads> m_threads;
    ListenScope m_scope = ListenScope::ThisComputer;
    // The host names of the current run; every Publish serves with them.
    std::shared_ptr<const AllowedHosts> m_hosts;
    const std::shared_ptr<StateWatch> m_stateWatch;

    // Set up by Start in this order, taken down in reverse.
    Listener m_listener;
    std::shared_ptr<StopSignal> m_stop;
    std::shared_ptr<const ServiceRun> m_run;
    // The listener's sockets that are in the threads' ready set.
    std::vector<int> m_accepting;
};
