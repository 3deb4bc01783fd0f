#pragma once

#include <wx/app.h>

#include "quorvel_app.h"

// The program's application class, started without its window; RunProgram
// runs the program's real start-up, modal loop and end.
class TestApp : public QuorvelApp
{
public:
    bool OnInit() override;
    bool RunProgram();
};

// The running test application.
inline TestApp& TheTestApp()
{
    return *static_cast<TestApp*>(wxTheApp);
}
