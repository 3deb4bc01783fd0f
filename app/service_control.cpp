// Start, Stop and Exit of the control window: the service it holds, started
// with the fields' values and shown.

#include "web_server_main.h"

#include <utility>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "log_text.h"
#include "status_colours.h"

void WebServerMain::OnStartClick(wxCommandEvent&)
{
    const wxString port = m_portText->GetValue();
    const wxString address = StartPageAddress(port);
    m_startPageLink->SetURL(address);
    m_startPageLink->SetLabel(address);
    m_startPageLink->Refresh(true);
    m_startPageLink->Update();

    ServiceOptions options;
    options.port = port.utf8_string();
    options.settings = FieldSettings();
    options.scriptProcesses = m_phpProcessesSpin->GetValue();
    if (const std::optional<StartFailure> failure = m_service.Start(options))
    {
        wxMessageBox(LogText(failure->message), _("Unable to start service"), wxICON_ERROR);
        return;
    }
    ShowServiceState();
}

void WebServerMain::OnStopClick(wxCommandEvent&)
{
    m_service.Stop();
    ShowServiceState();
}

void WebServerMain::OnExitClick(wxCommandEvent&)
{
    EndModal(ID_EXIT_BUTTON);
}

void WebServerMain::OnServingSettingChanged(wxCommandEvent&)
{
    PublishServingSettings();
}

ServingSettings WebServerMain::FieldSettings() const
{
    return ServingSettingsOf(m_docRootPicker->GetPath(), m_defaultDocText->GetValue(),
                             m_phpExtText->GetValue(), m_logLevel,
                             m_frontControllerCheck->GetValue());
}

void WebServerMain::PublishServingSettings()
{
    // Connections accepted from now on are served with the new values;
    // those already open keep theirs.
    // The front controller box is disabled while running, so its value is
    // the one in force at Start.
    if (!m_docRootPicker || !m_defaultDocText || !m_phpExtText || !m_frontControllerCheck)
        return;
    m_service.Publish(FieldSettings());
}

void WebServerMain::ShowServiceState()
{
    const ServiceState state = m_service.State();
    const bool running = state.running;
    m_startPageLink->Enable(running);
    m_docRootPicker->Enable(!running);
    m_portText->Enable(!running);
    m_frontControllerCheck->Enable(!running);
    m_phpProcessesSpin->Enable(!running);
    // Files are still served while scripts cannot run: that is said plainly,
    // the reason beside it.
    const bool whole = running && state.scriptsDown.empty();
    if (!running)
        m_statusText->SetLabel(_("Service Stopped"));
    else if (whole)
        m_statusText->SetLabel(_("Service Running"));
    else
        m_statusText->SetLabel(_("Service Running, PHP cannot start"));
    m_statusText->SetToolTip(whole || !running ? _("Current status for the service")
                                               : _("PHP scripts are answered with an error: ") +
                                                     LogText(state.scriptsDown));
    m_statusText->SetForegroundColour(whole ? kRunningColour : kStoppedColour);
    m_startButton->Enable(!running);
    m_stopButton->Enable(running);
    // The label's width changes with its text.
    m_statusText->GetParent()->Layout();
}
