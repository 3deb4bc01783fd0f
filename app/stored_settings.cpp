/*
 * Keeps the window's settings in the per-user wxConfig store under fixed keys and turns window
 * text into ServingSettings. Load and Save each open their own config object through OpenConfig,
 * and its destruction at the end of the call completes the writes. A missing key falls back to a
 * first-run value, check boxes are stored as "1" or "0", and the process count is stored as
 * decimal text that is clamped when read back.
 */
#include "stored_settings.h"

#include <algorithm>
#include <memory>

#include <wx/config.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/stdpaths.h>

#include "worker/http/request_paths.h"
#include "worker/php/script_pool.h"

namespace
{
const char* const kAppName = "QuorvelWebServer";
const char* const kDocRootKey = "QuorvelWebServerDocRoot";
const char* const kPortKey = "QuorvelWebServerPort";
const char* const kDefaultDocKey = "QuorvelWebServerDefaultDoc";
const char* const kPhpExtKey = "QuorvelWebServerDynamicFileExt";
const char* const kFrontControllerKey = "QuorvelWebServerFrontController";
const char* const kPhpProcessesKey = "QuorvelWebServerPhpProcesses";
const char* const kAllowOtherComputersKey = "QuorvelWebServerAllowOtherComputers";
const char* const kAllowedHostsKey = "QuorvelWebServerAllowedHosts";
// How the check boxes are stored; any other stored value reads as off.
const char* const kOn = "1";
// Also the fallback for a missing check-box key, so a box never saved reads as off.
const char* const kOff = "0";
// Appended to the documents folder for the first run's document root.
const char* const kDocRootFolder = "htdocs";
const char* const kFirstPort = "8080";
const char* const kFirstDefaultDoc = "index.php";
const char* const kFirstPhpExt = "php";

// Each step makes its own configuration object and never installs it as the
// global one; deleting it completes the writes.
std::unique_ptr<wxConfig> OpenConfig()
{
    // Named by the application name, so Load and Save reach the same store.
    return std::make_unique<wxConfig>(_(kAppName));
}

wxString ReadText(wxConfig& config, const char* key, const wxString& missing)
{
    wxString value;
    // A key that exists returns its text even when empty; only a missing key gives `missing`.
    return config.Read(_(key), &value) ? value : missing;
}
} // namespace

StoredSettings LoadStoredSettings()
{
    const auto config = OpenConfig();
    StoredSettings stored;
    // A stored empty document root stays empty: only a missing key falls
    // back to the documents folder.
    stored.docRoot =
        ReadText(*config, kDocRootKey,
                 wxStandardPaths::Get().GetDocumentsDir() + wxFILE_SEP_PATH + _(kDocRootFolder));
    stored.port = ReadText(*config, kPortKey, _(kFirstPort));
    stored.defaultDoc = ReadText(*config, kDefaultDocKey, _(kFirstDefaultDoc));
    stored.phpExt = ReadText(*config, kPhpExtKey, _(kFirstPhpExt));
    stored.frontController = ReadText(*config, kFrontControllerKey, kOff) == kOn;
    stored.allowOtherComputers = ReadText(*config, kAllowOtherComputersKey, kOff) == kOn;
    stored.allowedHosts = ReadText(*config, kAllowedHostsKey, wxString());
    // The default is only capped, never raised: a default of 96 becomes 64.
    stored.phpProcesses = std::min(DefaultScriptProcesses(), kMaxPhpProcesses);
    long count = 0;
    // ToLong fails on a missing key's empty text or on non-numbers, leaving the default; "0"
    // becomes 1 and "500" becomes 64.
    if (ReadText(*config, kPhpProcessesKey, wxString()).ToLong(&count))
        stored.phpProcesses =
            static_cast<int>(std::clamp<long>(count, kMinPhpProcesses, kMaxPhpProcesses));
    return stored;
}

void SaveStoredSettings(const StoredSettings& settings)
{
    const auto config = OpenConfig();
    config->Write(_(kDocRootKey), settings.docRoot);
    config->Write(_(kPortKey), settings.port);
    config->Write(_(kDefaultDocKey), settings.defaultDoc);
    config->Write(_(kPhpExtKey), settings.phpExt);
    config->Write(_(kFrontControllerKey), settings.frontController ? kOn : kOff);
    // Decimal text, so the ToLong in LoadStoredSettings reads it back.
    config->Write(_(kPhpProcessesKey), wxString::Format("%d", settings.phpProcesses));
    config->Write(_(kAllowOtherComputersKey), settings.allowOtherComputers ? kOn : kOff);
    config->Write(_(kAllowedHostsKey), settings.allowedHosts);
}

ServingSettings ServingSettingsOf(const wxString& docRoot, const wxString& defaultDoc,
                                  const wxString& phpExt, int logLevel, bool frontController)
{
    ServingSettings settings;
    settings.docRoot = docRoot.ToStdString(wxConvFile);
    settings.defaultDoc = defaultDoc.utf8_string();
    settings.phpExt = PhpExtWithDot(phpExt.utf8_string());
    // The log level comes from the caller, not from the stored settings.
    settings.logLevel = logLevel;
    settings.frontController = frontController;
    return settings;
}
