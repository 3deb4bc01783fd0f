#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <wx/string.h>

class ScriptPool;

// What a connection's worker serves with, fixed for that connection: the
// window's fields when the connection was accepted, already in the byte
// forms the worker compares and logs with.
struct ServingSettings
{
    std::string docRoot;    // file-system bytes
    std::string defaultDoc; // UTF-8
    std::string phpExt;     // UTF-8, with its leading dot
    int logLevel = 0;       // a LogLevel
    // Paths that name no file run the nearest default document above them.
    bool frontController = false;
    // The processes that run scripts; null when none were started (scripts
    // are then answered 500).
    std::shared_ptr<ScriptPool> scripts;
};

// The settings from the window's values: the document root in the file
// system's encoding, so folder names that are not valid UTF-8 work too.
ServingSettings ServingSettingsOf(const wxString& docRoot, const wxString& defaultDoc,
                                  const wxString& phpExt, int logLevel,
                                  bool frontController = false);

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
