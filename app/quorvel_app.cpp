#include "quorvel_app.h"

#include <cstdio>
#include <cstdlib>

#include <wx/image.h>
#include <wx/intl.h>

#include "web_server_main.h"
#include "worker/request_handler.h"

namespace
{
// What the library makes of OnInit returning false.
constexpr int kExitStatus = 255;
}

bool QuorvelApp::OnInit()
{
    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxGIFHandler);

    auto* window = new WebServerMain(nullptr, ID_WEBSERVERMAIN, _(kWebServerMainTitle),
                                     wxDefaultPosition, wxDefaultSize, kWebServerMainStyle);
    // The window's modal loop is the program's only event loop.
    window->ShowModal();
    // The library's clean-up deletes the window, whose destructor saves the
    // settings and closes a listener that still runs.
    window->Destroy();
    return false;
}

void QuorvelApp::CleanUp()
{
    // Deletes the window, which saves the settings and closes the listener.
    wxApp::CleanUp();
    // Nothing waits for workers still answering. The rest of the library's
    // and the process's tear-down would pull sockets, logging and the PHP
    // engine from under them, so end the process here, with the status the
    // program ends with anyway.
    if (CRequestHandler::Running() > 0)
    {
        std::fflush(nullptr);
        std::_Exit(kExitStatus);
    }
}
