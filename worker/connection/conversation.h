#pragma once

#include <memory>

#include "connection/connection.h"
#include "connection/service_run.h"

// An accepted connection with what it is served with, fixed when it was
// accepted: the settings in force then, and the run that accepted it. It
// goes from the thread that serves it to the ready set that holds it
// between requests, and back.
struct ServedConnection
{
    // Serves `accepted.socket` (non-blocking) over plain TCP, and owns it.
    explicit ServedConnection(NextConnection accepted);

    Connection connection;
    const std::shared_ptr<const ServingSettings> settings;
    const std::shared_ptr<const ServiceRun> run;
    // Set once the ready set watches the descriptor: later waits re-arm the
    // watch instead of adding it.
    bool watched = false;
};

enum class Conversation
{
    Waiting, // more input is needed: park it until it comes or WaitsUntil
    Closed
};

// Serves the requests of `served` one after another for as long as they
// have arrived: each request is read into a fresh value, routed, answered
// and logged. Returns once the connection waits for input it does not have
// yet, or has closed.
Conversation Converse(ServedConnection& served);
