// The window's fields from the settings kept between runs, and back.

#include "web_server_main.h"

#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include "stored_settings.h"

// Every control gets its stored value; the process count arrives already within 1 to 64.
void WebServerMain::LoadSettings()
{
    const StoredSettings stored = LoadStoredSettings();
    m_docRootPicker->SetPath(stored.docRoot);
    m_portText->SetValue(stored.port);
    m_defaultDocText->SetValue(stored.defaultDoc);
    m_phpExtText->SetValue(stored.phpExt);
    m_frontControllerCheck->SetValue(stored.frontController);
    m_phpProcessesSpin->SetValue(stored.phpProcesses);
    m_allowOthersCheck->SetValue(stored.allowOtherComputers);
    m_allowedHostsText->SetValue(stored.allowedHosts);
}

// Builds a fresh record from the controls' current values, so every key is written on each save.
void WebServerMain::SaveSettings()
{
    StoredSettings stored;
    stored.docRoot = m_docRootPicker->GetPath();
    stored.port = m_portText->GetValue();
    stored.defaultDoc = m_defaultDocText->GetValue();
    stored.phpExt = m_phpExtText->GetValue();
    stored.frontController = m_frontControllerCheck->GetValue();
    stored.phpProcesses = m_phpProcessesSpin->GetValue();
    stored.allowOtherComputers = m_allowOthersCheck->GetValue();
    stored.allowedHosts = m_allowedHostsText->GetValue();
    // Writes all eight keys, so a key missing before this call exists afterwards.
    SaveStoredSettings(stored);
}
