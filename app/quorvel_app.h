#pragma once

#include <memory>

#include <wx/app.h>

class ServingThreads;

// The application: runs the control window modally for the program's whole
// life, then ends.
class QuorvelApp : public wxApp
{
public:
    bool OnInit() override;
    void CleanUp() override;

private:
    // The window's service goes with the window; its serving threads may
    // not.
    std::shared_ptr<const ServingThreads> m_threads;
};
