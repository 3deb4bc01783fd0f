#pragma once

#include <wx/app.h>

// The application: runs the control window modally for the program's whole
// life, then ends.
class QuorvelApp : public wxApp
{
public:
    bool OnInit() override;
    void CleanUp() override;
};
