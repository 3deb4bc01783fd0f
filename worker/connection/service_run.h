#pragma once

#include <functional>
#include <memory>

#include "connection/worker_timeouts.h"

class ContentTypes;
class RequestLog;
class ScriptPool;
class SmallFileCache;
class StopSignal;
struct ServingSettings;

// What one run of the service (a Start to its Stop) lends every connection
// it accepts. Start makes it; connections hold it while they are served, so
// that what it holds (the script pool among them) goes with the last of them
// after Stop.
struct ServiceRun
{
    // The processes that run scripts; null when none were started (scripts
    // are then answered 500).
    std::shared_ptr<ScriptPool> scripts;
    // Never null.
    std::shared_ptr<const ContentTypes> mediaTypes;
    std::shared_ptr<SmallFileCache> smallFiles;
    // Where the connections post their log entries.
    std::shared_ptr<RequestLog> log;
    // Raised by Stop; null for a run that is never stopped.
    std::shared_ptr<const StopSignal> stop;
    WorkerTimeouts timeouts;
};

// An accepted connection with what it is served with, fixed when it was
// accepted: the settings in force then, and the run that accepted it.
struct NextConnection
{
    int socket = -1;
    std::shared_ptr<const ServingSettings> settings;
    std::shared_ptr<const ServiceRun> run;
};

// What a listener's connections are served with: the accepted socket (non-
// blocking, now owned by the result) with the settings in force and the run
// it belongs to. Called on the thread that accepted it.
using ConnectionTerms = std::function<NextConnection(int socket)>;
