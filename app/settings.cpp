// The server's settings, kept between runs in the per-user configuration.

#include "web_server_main.h"

#include <algorithm>
#include <memory>

#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/filename.h>
#include <wx/filepicker.h>
#include <wx/intl.h>
#include <wx/spinctrl.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>

namespace
{
const char* const kAppName = "QuorvelWebServer";
const char* const kDocRootKey = "QuorvelWebServerDocRoot";
const char* const kPortKey = "QuorvelWebServerPort";
const char* const kDefaultDocKey = "QuorvelWebServerDefaultDoc";
const char* const kPhpExtKey = "QuorvelWebServerDynamicFileExt";
const char* const kFrontControllerKey = "QuorvelWebServerFrontController";
const char* const kPhpProcessesKey = "QuorvelWebServerPhpProcesses";
// How the front controller box is stored; any other stored value reads as off.
const char* const kOn = "1";
const char* const kOff = "0";
// Appended to the documents folder for the first run's document root.
const char* const kDocRootFolder = "htdocs";

// Each step makes its own configuration object and never installs it as the
// global one; deleting it completes the writes.
std::unique_ptr<wxConfig> OpenConfig()
{
    return std::make_unique<wxConfig>(_(kAppName));
}

void ReadInto(wxConfig& config, const char* key, wxTextCtrl* field)
{
    wxString value;
    if (config.Read(_(key), &value))
        field->SetValue(value);
}
}

void WebServerMain::LoadSettings()
{
    const auto config = OpenConfig();

    // A stored empty document root stays empty: only a missing key falls
    // back to the documents folder.
    wxString docRoot;
    if (!config->Read(_(kDocRootKey), &docRoot))
        docRoot = wxStandardPaths::Get().GetDocumentsDir() + wxFILE_SEP_PATH + _(kDocRootFolder);
    m_docRootPicker->SetPath(docRoot);

    ReadInto(*config, kPortKey, m_portText);
    ReadInto(*config, kDefaultDocKey, m_defaultDocText);
    ReadInto(*config, kPhpExtKey, m_phpExtText);

    wxString frontController;
    if (config->Read(_(kFrontControllerKey), &frontController))
        m_frontControllerCheck->SetValue(frontController == kOn);

    // A stored number outside the field's range is brought into it; any
    // other text keeps the default.
    wxString processes;
    long count = 0;
    if (config->Read(_(kPhpProcessesKey), &processes) && processes.ToLong(&count))
        m_phpProcessesSpin->SetValue(
            static_cast<int>(std::clamp<long>(count, kMinPhpProcesses, kMaxPhpProcesses)));
}

void WebServerMain::SaveSettings()
{
    const auto config = OpenConfig();
    config->Write(_(kDocRootKey), m_docRootPicker->GetPath());
    config->Write(_(kPortKey), m_portText->GetValue());
    config->Write(_(kDefaultDocKey), m_defaultDocText->GetValue());
    config->Write(_(kPhpExtKey), m_phpExtText->GetValue());
    config->Write(_(kFrontControllerKey), m_frontControllerCheck->GetValue() ? kOn : kOff);
    config->Write(_(kPhpProcessesKey), wxString::Format("%d", m_phpProcessesSpin->GetValue()));
}
