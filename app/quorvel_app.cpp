#include "quorvel_app.h"

#include <cstdio>
#include <cstdlib>

#include <wx/image.h>
#include <wx/intl.h>

#include "web_server_main.h"
#include "worker/connection/serving_threads.h"

namespace
{
// What the library makes of OnInit returning false.
constexpr int kExitStatus = 255;
} // namespace

bool QuorvelApp::OnInit()
{
    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxGIFHandler);
    // No window here handles idle or update-UI events; without these the
    // library would send both to every control after each event, and every
    // accepted connection is an event.
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
    wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);

    auto* window = new WebServerMain(nullptr, ID_WEBSERVERMAIN, _(kWebServerMainTitle),
                                     wxDefaultPosition, wxDefaultSize, kWebServerMainStyle);
    // The window's modal loop is the program's only event loop.
    window->ShowModal();
    m_threads = window->GetService().Threads();
    // The library's clean-up deletes the window, whose destructor saves the
    // settings and stops a service that still runs.
    window->Destroy();
    return false;
}

void QuorvelApp::CleanUp()
{
    // Deletes the window, which saves the settings and stops the service;
    // its threads waiting for work end with it.
    wxApp::CleanUp();
    // Nothing waits for threads still answering. The rest of the library's
    // and the process's tear-down would pull what they use from under them,
    // so end the process here, with the status the program ends with anyway.
    if (m_threads && m_threads->Running() > 0)
    {
        std::fflush(nullptr);
        std::_Exit(kExitStatus);
    }
}
