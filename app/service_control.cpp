// Start, Stop and Exit of the control window, and the hand-over of accepted
// connections to request workers.

#include "web_server_main.h"

#include <sys/socket.h>

#include <stdexcept>
#include <system_error>
#include <utility>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/socket.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "log_text.h"
#include "status_colours.h"
#include "worker/connection/connection_acceptor.h"
#include "worker/http/content_types.h"
#include "worker/connection/request_handler.h"
#include "worker/connection/stop_signal.h"
#include "worker/log/exchange_log.h"
#include "worker/php/script_pool.h"

namespace
{
// The library listens with a queue of 5; a burst of clients beyond that
// would wait for their connection attempts to be retried, a second or more.
constexpr int kListenQueue = SOMAXCONN;
}

void WebServerMain::OnStartClick(wxCommandEvent&)
{
    const wxString port = m_portText->GetValue();
    const wxString address = StartPageAddress(port);
    m_startPageLink->SetURL(address);
    m_startPageLink->SetLabel(address);
    m_startPageLink->Refresh(true);
    m_startPageLink->Update();

    // The media type table reads the system's database: done here, once,
    // rather than by the first request.
    ContentTypes::Get();

    // No host: the listener takes every local IPv4 interface.
    wxIPV4address local;
    if (local.Service(port))
    {
        // Without the reuse flag Linux refuses the port while connections
        // served before a Stop sit in TIME_WAIT; a port another program
        // listens on is still refused.
        // Blocking mode keeps the listener off the GUI thread's event loop,
        // so another thread may accept on it.
        m_server = new wxSocketServer(local, wxSOCKET_BLOCK | wxSOCKET_REUSEADDR);
        // Only IsOk: LastError is not safe after a failed bind.
        if (m_server->IsOk())
        {
            if (!StartScriptPool())
            {
                ReleaseListener();
                return;
            }
            if (StartAccepting())
            {
                ShowServiceState(true);
                return;
            }
        }
    }

    wxMessageBox(_("Could not start listener at port ") + port, _("Unable to start service"),
                 wxICON_ERROR);
    ReleaseListener();
}

void WebServerMain::OnStopClick(wxCommandEvent&)
{
    ReleaseListener();
    ShowServiceState(false);
}

void WebServerMain::OnExitClick(wxCommandEvent&)
{
    EndModal(ID_EXIT_BUTTON);
}

void WebServerMain::OnServingSettingChanged(wxCommandEvent&)
{
    PublishServingSettings();
}

void WebServerMain::PublishServingSettings()
{
    // Connections accepted from now on are served with the new values;
    // those already open keep theirs.
    // The front controller box is disabled while running, so its value is
    // the one in force at Start.
    if (!m_docRootPicker || !m_defaultDocText || !m_phpExtText || !m_frontControllerCheck)
        return;
    ServingSettings settings = ServingSettingsOf(
        m_docRootPicker->GetPath(), m_defaultDocText->GetValue(), m_phpExtText->GetValue(),
        m_logLevel, m_frontControllerCheck->GetValue());
    settings.scripts = m_scriptPool;
    m_servingSettings->Publish(std::move(settings));
}

bool WebServerMain::StartScriptPool()
{
    // Returns once the first process serves, or fails within a bounded
    // wait: a keeper that cannot start the engine says why.
    try
    {
        m_scriptPool = ScriptPool::Start(m_keeperProgram, m_phpProcessesSpin->GetValue());
    }
    catch (const std::runtime_error& failure)
    {
        // The reason says what could not start and why.
        wxMessageBox(LogText(failure.what()), _("Unable to start service"), wxICON_ERROR);
        return false;
    }
    // What the engine said at its start (a broken php.ini, say) has no
    // request to go with, and nowhere else to be seen.
    ExchangeLog(m_requestLog, m_logLevel).PostEngineMessages(m_scriptPool->TakeEngineMessages());
    return true;
}

bool WebServerMain::StartAccepting()
{
    listen(m_server->GetSocket(), kListenQueue);
    PublishServingSettings();
    m_stopSignal = std::make_shared<StopSignal>();
    // The hand-over runs on the accepting thread: it holds its own
    // references, never the window.
    auto settings = m_servingSettings;
    auto log = m_requestLog;
    auto stop = m_stopSignal;
    try
    {
        m_acceptor = std::make_unique<ConnectionAcceptor>(
            m_server->GetSocket(), [settings, log, stop](int connection) {
                CRequestHandler::Launch(connection, *settings->Get(), log, stop);
            });
    }
    catch (const std::system_error&)
    {
        return false;
    }
    // What the engine said at its start (a broken php.ini, say) has no
    // request to go with, and nowhere else to be seen.
    ExchangeLog(m_requestLog, m_logLevel).PostEngineMessages(m_scriptPool->TakeEngineMessages());
    return true;
}

void WebServerMain::ShowServiceState(bool running)
{
    m_startPageLink->Enable(running);
    m_docRootPicker->Enable(!running);
    m_portText->Enable(!running);
    m_frontControllerCheck->Enable(!running);
    m_phpProcessesSpin->Enable(!running);
    m_statusText->SetLabel(running ? _("Service Running") : _("Service Stopped"));
    m_statusText->SetForegroundColour(running ? kRunningColour : kStoppedColour);
    m_startButton->Enable(!running);
    m_stopButton->Enable(running);
}

void WebServerMain::ReleaseListener()
{
    // First, so that no connection is taken after the signal below.
    m_acceptor.reset();
    // Connections of this run take no further request: idle ones close at
    // once, one in the middle of a request closes after its answer.
    if (m_stopSignal)
        m_stopSignal->Raise();
    m_stopSignal.reset();
    // Scripts still running keep the pool through their connections'
    // settings; new connections get none until the next Start.
    if (m_scriptPool)
    {
        m_scriptPool.reset();
        PublishServingSettings();
    }
    if (!m_server)
        return;
    // Closes the listening socket at once; connections not yet accepted go
    // with it.
    delete m_server;
    m_server = nullptr;
}
