// Start, Stop and Exit of the control window, and the dispatch of accepted
// connections to request workers.

#include "web_server_main.h"

#include <poll.h>
#include <sys/socket.h>

#include <wx/button.h>
#include <wx/filepicker.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/socket.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "status_colours.h"
#include "worker/content_types.h"
#include "worker/request_handler.h"
#include "worker/stop_signal.h"

namespace
{
// Accepted sockets keep this for waits that use the socket's own time-out.
constexpr long kConnectionTimeoutSeconds = 30;
// The library listens with a queue of 5; a burst of clients beyond that
// would wait for their connection attempts to be retried, a second or more.
constexpr int kListenQueue = SOMAXCONN;
// Connections taken per listener event; the rest wait for a later turn of
// the event loop, so a flood of clients cannot freeze the window.
constexpr int kAcceptsPerEvent = 64;

// True when the listening socket `fd` has a connection to accept now.
bool ConnectionWaiting(int fd)
{
    pollfd listener{fd, POLLIN, 0};
    return poll(&listener, 1, 0) > 0 && (listener.revents & POLLIN) != 0;
}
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
        m_server = new wxSocketServer(local, wxSOCKET_REUSEADDR);
        // Only IsOk: LastError is not safe after a failed bind.
        if (m_server->IsOk())
        {
            listen(m_server->GetSocket(), kListenQueue);
            m_server->SetEventHandler(*this, ID_LISTENER_SOCKET);
            m_server->SetNotify(wxSOCKET_CONNECTION_FLAG);
            m_server->Notify(true);
            m_stopSignal = std::make_shared<StopSignal>();
            ShowServiceState(true);
            return;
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

void WebServerMain::OnSocketEvent(wxSocketEvent&)
{
    AcceptWaitingConnections();
}

void WebServerMain::AcceptWaitingConnections()
{
    // A connection event queued before Stop may still arrive.
    if (!m_server)
        return;
    for (int accepted = 0; accepted < kAcceptsPerEvent; ++accepted)
    {
        // Blocking mode keeps the worker's reads and writes off the GUI
        // thread's event sources; whole-buffer writes send every byte. Set
        // before the accept, so the connection is never registered with the
        // event loop only to be taken off it again.
        auto* connection = new wxSocketBase(wxSOCKET_BLOCK | wxSOCKET_WAITALL_WRITE, wxSOCKET_BASE);
        // Not the waiting form: a client that went away before the accept
        // must not hold up the window.
        if (!m_server->AcceptWith(*connection, false))
        {
            // Nothing accepted: no descriptor and no events to wait for.
            delete connection;
            return;
        }
        connection->SetTimeout(kConnectionTimeoutSeconds);
        CRequestHandler::Launch(connection, m_docRootPicker->GetPath(),
                                m_defaultDocText->GetValue(), m_phpExtText->GetValue(),
                                m_logLevel, m_requestLog, m_stopSignal);
        // Each accept re-arms the listener's notification, so a connection
        // arriving after this look still raises an event; looking first
        // spares a failing accept and its re-arming.
        if (!ConnectionWaiting(m_server->GetSocket()))
            return;
    }
    // More may be waiting: take them after the window's other events.
    CallAfter(&WebServerMain::AcceptWaitingConnections);
}

void WebServerMain::ShowServiceState(bool running)
{
    m_startPageLink->Enable(running);
    m_docRootPicker->Enable(!running);
    m_portText->Enable(!running);
    m_statusText->SetLabel(running ? _("Service Running") : _("Service Stopped"));
    m_statusText->SetForegroundColour(running ? kRunningColour : kStoppedColour);
    m_startButton->Enable(!running);
    m_stopButton->Enable(running);
}

void WebServerMain::ReleaseListener()
{
    // Connections of this run take no further request: idle ones close at
    // once, one in the middle of a request closes after its answer.
    if (m_stopSignal)
        m_stopSignal->Raise();
    m_stopSignal.reset();
    if (!m_server)
        return;
    // Closes the listening socket at once; connections not yet accepted go
    // with it.
    m_server->Notify(false);
    delete m_server;
    m_server = nullptr;
}
