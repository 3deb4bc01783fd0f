// The program's entry: the control window, or the service from the terminal
// without one (no display needed: the window library's GUI is not started),
// or trusting the local HTTPS authority (no window library at all).

#include <cstdio>

#include <wx/app.h>
#include <wx/init.h>

#include "command_line.h"
#include "quorvel_app.h"
#include "terminal_service.h"
#include "worker/tls/trust_store.h"

wxIMPLEMENT_APP_NO_MAIN(QuorvelApp);

namespace
{
constexpr int kMistakeStatus = 2;
constexpr int kTrustFailedStatus = 1;
} // namespace

int main(int argc, char** argv)
{
    const CommandLine command = ReadCommandLine(argc - 1, argv + 1);
    switch (command.action)
    {
    case CommandLine::Help:
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    case CommandLine::Mistake:
        std::fprintf(stderr, "quorvelplus: %s (quorvelplus --help tells more)\n",
                     command.mistake.c_str());
        return kMistakeStatus;
    case CommandLine::Serve:
    {
        // A console application: the settings and the standard paths work,
        // and nothing opens a display.
        wxApp::SetInstance(new wxAppConsole);
        wxInitializer library(argc, argv);
        if (!library.IsOk())
        {
            std::fputs("quorvelplus: cannot start the window library's base\n", stderr);
            return 1;
        }
        return ServeFromTerminal(command);
    }
    case CommandLine::Trust:
    case CommandLine::Untrust:
    {
        const TrustReport report =
            command.action == CommandLine::Trust ? TrustLocalHttps() : UntrustLocalHttps();
        std::fputs(report.Text().c_str(), stdout);
        return report.Succeeded() ? 0 : kTrustFailedStatus;
    }
    case CommandLine::Window:
        break;
    }
    return wxEntry(argc, argv);
}
