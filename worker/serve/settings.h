#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "serve/allowed_hosts.h"

// What the person serving chose: the window's fields, or the terminal's
// options, in the byte forms the worker compares and logs with. A
// connection is served with the settings in force when it was accepted.
struct ServingSettings
{
    std::string docRoot;    // file-system bytes
    std::string defaultDoc; // UTF-8
    std::string phpExt;     // UTF-8, with its leading dot
    int logLevel = 0;       // a LogLevel
    // Paths that name no file run the nearest default document above them.
    bool frontController = false;
    // The host names requests may be sent to, as the running service allows
    // them; null: the loopback names alone.
    std::shared_ptr<const AllowedHosts> hosts;
};

// The settings new connections start with. The window publishes a new copy
// whenever the user changes one; the thread that accepts connections takes
// the current copy for each.
class CurrentServingSettings
{
public:
    void Publish(ServingSettings settings);
    std::shared_ptr<const ServingSettings> Get() const;

private:
    mutable std::mutex m_lock; // guards the pointer; the settings it points to never change
    std::shared_ptr<const ServingSettings> m_settings = std::make_shared<ServingSettings>();
};
