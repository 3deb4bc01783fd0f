#include "service/service.h"

#include <stdexcept>
#include <utility>

#include "connection/service_run.h"
#include "connection/serving_threads.h"
#include "connection/stop_signal.h"
#include "http/content_types.h"
#include "log/exchange_log.h"
#include "log/request_log.h"
#include "serve/small_file_cache.h"
#include "service/descriptor_limit.h"

namespace
{
// How long the service's end waits for the threads that wait for work to
// be through.
constexpr std::chrono::milliseconds kIdleThreadsEndWait(1000);
const char* const kNoListener = "Could not start listener at port ";
const std::string kCannotStartScripts = "Cannot start the PHP processes: ";
} // namespace

std::string StartPageAddress(const std::string& port)
{
    return "http://localhost:" + port + "/";
}

std::string ListenScopeText(ListenScope scope)
{
    return scope == ListenScope::AllInterfaces
               ? "every network interface (other computers can connect)"
               : "this computer only (127.0.0.1 and ::1)";
}

std::string StartFailure::Line() const
{
    return reason.empty() ? message : message + ": " + reason;
}

Service::Service()
    : m_log(std::make_shared<RequestLog>()), m_settings(std::make_shared<CurrentServingSettings>()),
      m_threads(ServingThreads::Start()), m_stateWatch(std::make_shared<StateWatch>())
{
}

Service::~Service()
{
    Stop();
    m_threads->End(kIdleThreadsEndWait);
}

std::optional<StartFailure> Service::Start(const ServiceOptions& options)
{
    if (Running())
        return StartFailure{"The service runs already", ""};
    RaiseDescriptorLimit();
    std::optional<StartFailure> failure = StartRun(options);
    if (failure)
        Stop();
    return failure;
}

std::optional<StartFailure> Service::StartRun(const ServiceOptions& options)
{
    const std::string noListener = kNoListener + options.port;
    const std::optional<unsigned short> port = PortNumberOf(options.port);
    if (!port)
        return StartFailure{noListener, "not a port number or service name"};
    std::string error;
    if (!m_listener.Open(*port, options.scope, error))
        return StartFailure{noListener, error};
    m_scope = options.scope;
    m_hosts = std::make_shared<const AllowedHosts>(options.scope == ListenScope::AllInterfaces,
                                                   options.allowedHosts);

    auto run = std::make_shared<ServiceRun>();
    // The media type table reads the system's database: done here, once a
    // run, rather than by a request.
    run->mediaTypes = std::make_shared<ContentTypes>();
    run->smallFiles = std::make_shared<SmallFileCache>();
    run->log = m_log;
    run->timeouts = options.timeouts;
    try
    {
        // Returns once the first process serves, or fails within a bounded
        // wait: a keeper that cannot start the engine says why.
        run->scripts =
            ScriptPool::Start(options.keeperProgram, options.scriptProcesses, PoolWatcher());
    }
    catch (const std::runtime_error& failure)
    {
        // The message says what could not start and why.
        return StartFailure{failure.what(), ""};
    }
    m_stop = std::make_shared<StopSignal>();
    run->stop = m_stop;
    m_run = run;
    Publish(options.settings);

    // The terms are taken on the thread that accepts: they hold their own
    // references, never the service.
    auto settings = m_settings;
    for (const int socket : m_listener.Fds())
    {
        const bool added = m_threads->AddListener(
            socket,
            [settings, run](int connection) {
                return NextConnection{connection, settings->Get(), run};
            },
            error);
        if (!added)
            return StartFailure{noListener, error};
        m_accepting.push_back(socket);
    }
    // What the engine said at its start (a broken php.ini, say) has no
    // request to go with, and nowhere else to be seen. The keeper tells it
    // before any process is ready, so it is all here once Start returns.
    ExchangeLog(m_log, options.settings.logLevel)
        .PostEngineMessages(run->scripts->TakeEngineMessages());
    return std::nullopt;
}

ScriptPool::Watcher Service::PoolWatcher() const
{
    // Runs on the pool's thread, which may outlive the service.
    return [log = m_log, settings = m_settings,
            watch = m_stateWatch](const ScriptPool::Change& change) {
        const ExchangeLog said(log, settings->Get()->logLevel);
        switch (change.kind)
        {
        case ScriptPool::Change::Restarting:
            said.PostScriptProcesses("PHP processes lost (" + change.why +
                                     "): starting them again");
            break;
        case ScriptPool::Change::Serving:
            said.PostScriptProcesses("PHP processes started again");
            said.PostEngineMessages(change.engineMessages);
            break;
        case ScriptPool::Change::Failed:
            said.PostScriptProcesses(kCannotStartScripts + change.why + " (trying again)");
            break;
        }
        watch->Tell();
    };
}

ServiceState Service::State() const
{
    ServiceState state;
    state.running = Running();
    if (state.running && m_run && m_run->scripts)
        state.scriptsDown = m_run->scripts->Failure();
    return state;
}

void Service::Stop()
{
    // First, so that no connection is taken after the signal below.
    for (const int socket : m_accepting)
        m_threads->RemoveListener(socket);
    m_accepting.clear();
    // Connections of this run take no further request: idle ones close at
    // once, one in the middle of a request closes after its answer.
    if (m_stop)
        m_stop->Raise();
    m_stop.reset();
    // Scripts still running keep the pool through their connections' run.
    m_run.reset();
    // Connections not yet accepted go with it.
    m_listener.Close();
}

void Service::Publish(ServingSettings settings)
{
    settings.hosts = m_hosts;
    m_settings->Publish(std::move(settings));
}

std::shared_ptr<const ServingSettings> Service::Published() const
{
    return m_settings->Get();
}

std::shared_ptr<ScriptPool> Service::Scripts() const
{
    return m_run ? m_run->scripts : nullptr;
}

std::shared_ptr<const ServingThreads> Service::Threads() const
{
    return m_threads;
}
