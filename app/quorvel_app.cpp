#include "quorvel_app.h"

#include <wx/image.h>
#include <wx/intl.h>

#include "web_server_main.h"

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
