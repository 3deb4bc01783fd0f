#pragma once

#include <wx/string.h>

#include "worker/serve/settings.h"

// What the "PHP processes:" field takes.
constexpr int kMinPhpProcesses = 1;
constexpr int kMaxPhpProcesses = 64;

// The settings kept between runs in the per-user configuration
// ($HOME/.QuorvelWebServer), as text the way the window's fields hold it.
// The window shows and saves them; the terminal's service takes from them
// what it is not given.
struct StoredSettings
{
    wxString docRoot;
    wxString port;
    wxString defaultDoc;
    wxString phpExt;
    bool frontController = false;
    int phpProcesses = 0;
    // Listen on every interface rather than on this computer's loopback
    // addresses alone.
    bool allowOtherComputers = false;
    // Extra host names requests may be sent to, as typed (see HostNameList).
    wxString allowedHosts;
};

// The stored settings; a key that is missing keeps its first-run value (the
// documents folder's "htdocs", port 8080, "index.php", "php", the front
// controller off, the default number of PHP processes, this computer only,
// no extra host names). A stored number of
// processes outside the field's range is brought into it; any other text
// keeps the default.
StoredSettings LoadStoredSettings();
void SaveStoredSettings(const StoredSettings& settings);

// The serving settings from text as the window holds it: the document root
// in the file system's encoding, so folder names that are not valid UTF-8
// work too.
ServingSettings ServingSettingsOf(const wxString& docRoot, const wxString& defaultDoc,
                                  const wxString& phpExt, int logLevel, bool frontController);
