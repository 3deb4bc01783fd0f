#pragma once

#include <wx/app.h>

#include "quorvel_app.h"

// The program's application class, started without its window; RunProgram
// runs the program's real start-up, modal loop and end.
class TestApp : public QuorvelApp
{
public:
    bool OnInit() override;
    void CleanUp() override;
    bool RunProgram();
};

// The running test application.
inline TestApp& TheTestApp()
{
    return *static_cast<TestApp*>(wxTheApp);
}

// Set in the environment of a test run that must end the way the program
// does (see program_end_test.cpp); other runs end as plain test programs.
constexpr const char* kProgramEndVariable = "QUORVEL_TEST_PROGRAM_END";
