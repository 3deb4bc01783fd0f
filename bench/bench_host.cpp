// Runs the real program for bench/run.sh: the application's own start-up
// builds the control window and runs it; queued steps pick the logging level the way a user's pick arrives,
// presses Start, and keeps the window's modal loop running until the process
// is ended from outside. Document root and port come from the settings the
// window loads at start ($HOME/.QuorvelWebServer).
//
// QUORVEL_BENCH_LOG_LEVEL: the index of the logging level to pick, 0 ("None")
// to 3; 0 when unset.
// QUORVEL_BENCH_INPUT_LOG: a file; when set, each left mouse button press
// the window receives appends the wall-clock time (ns since the epoch) at
// which the GUI thread handled it, so bench/soak.sh can time a click from the
// moment it was sent.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "quorvel_app.h"
#include "web_server_main.h"

namespace
{

constexpr const char* kLogLevelVariable = "QUORVEL_BENCH_LOG_LEVEL";
constexpr const char* kInputLogVariable = "QUORVEL_BENCH_INPUT_LOG";
constexpr int kDefaultLogLevel = 0; // "None"
constexpr int kLogLevelCount = 4;

// Reads the wanted logging level; false for anything but "0" to "3".
bool ReadLogLevel(int& level)
{
    const char* text = std::getenv(kLogLevelVariable);
    if (text == nullptr || *text == '\0')
    {
        level = kDefaultLogLevel;
        return true;
    }
    const std::string value(text);
    if (value.size() != 1 || value[0] < '0' || value[0] >= '0' + kLogLevelCount)
        return false;
    level = value[0] - '0';
    return true;
}

// Answers every message box the window raises, so that none blocks an
// unattended run: "Yes" to a question (the confirmation of full logging);
// any other box reports a failure (a listener that cannot open) and is
// printed.
class MessageBoxAnswerer : public wxModalDialogHook
{
public:
    bool SawFailure() const { return m_sawFailure; }

protected:
    int Enter(wxDialog* dialog) override
    {
        if (dialog->GetId() == ID_WEBSERVERMAIN)
            return wxID_NONE; // the window's own modal loop runs as usual
        const auto* box = dynamic_cast<const wxMessageDialogBase*>(dialog);
        const wxString message = box != nullptr ? box->GetMessage() : wxString("(not a message box)");
        if (box != nullptr && (box->GetMessageDialogStyle() & wxYES_NO) != 0)
            return wxID_YES;
        m_sawFailure = true;
        std::fprintf(stderr, "bench host: the window showed \"%s\": %s\n",
                     static_cast<const char*>(dialog->GetTitle().utf8_str()),
                     static_cast<const char*>(message.utf8_str()));
        return wxID_OK;
    }

private:
    bool m_sawFailure = false;
};

} // namespace

// The application itself, started as the program starts it; the steps are
// queued before its start-up runs the window's modal loop, which delivers
// them as it delivers a user's clicks.
class BenchHostApp : public QuorvelApp
{
public:
    bool OnInit() override
    {
        if (!ReadLogLevel(m_logLevel))
        {
            std::fprintf(stderr, "bench host: %s must be 0 to %d\n", kLogLevelVariable, kLogLevelCount - 1);
            return false;
        }
        if (const char* inputLog = std::getenv(kInputLogVariable))
            m_inputLog = std::fopen(inputLog, "a");
        m_answerer.Register();
        CallAfter([this] { PickLogLevel(); });
        CallAfter([this] { PressStart(); });
        const bool result = QuorvelApp::OnInit();
        m_answerer.Unregister();
        return result;
    }

    // Every event passes here on the GUI thread before its handler: a button
    // press is noted the moment the thread gets to it.
    int FilterEvent(wxEvent& event) override
    {
        if (m_inputLog != nullptr && event.GetEventType() == wxEVT_LEFT_DOWN)
        {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            std::fprintf(m_inputLog, "%lld\n",
                         static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(m_inputLog);
        }
        return QuorvelApp::FilterEvent(event);
    }

private:
    // Ends the window's modal loop, and with it the program.
    void Abandon(wxDialog* window, const char* why)
    {
        std::fprintf(stderr, "bench host: %s\n", why);
        m_abandoned = true;
        if (window != nullptr)
            window->EndModal(wxID_ABORT);
    }

    // The running control window; null (the run given up) when it is not.
    wxDialog* ControlWindow()
    {
        auto* window = dynamic_cast<wxDialog*>(wxWindow::FindWindowById(ID_WEBSERVERMAIN));
        if (m_abandoned || window == nullptr || !window->IsModal())
        {
            if (!m_abandoned)
                Abandon(window, "the control window is not running");
            return nullptr;
        }
        return window;
    }

    void PickLogLevel()
    {
        wxDialog* window = ControlWindow();
        if (window == nullptr)
            return;
        auto* combo = dynamic_cast<wxComboBox*>(window->FindWindow(ID_LOG_LEVEL_COMBO));
        if (combo == nullptr)
            return Abandon(window, "no logging level selector in the window");
        combo->SetSelection(m_logLevel);
        wxCommandEvent pick(wxEVT_COMBOBOX, ID_LOG_LEVEL_COMBO);
        pick.SetEventObject(combo);
        pick.SetInt(m_logLevel);
        pick.SetString(combo->GetString(m_logLevel));
        combo->GetEventHandler()->ProcessEvent(pick);
        // The window shows its log view for every level but "None".
        const wxWindow* logView = window->FindWindow(ID_LOG_VIEW);
        if (m_answerer.SawFailure() || logView == nullptr || logView->IsShown() != (m_logLevel > 0))
            return Abandon(window, "the window did not take the logging level");
    }

    void PressStart()
    {
        wxDialog* window = ControlWindow();
        if (window == nullptr)
            return;
        wxWindow* startButton = window->FindWindow(ID_START_BUTTON);
        if (startButton == nullptr)
            return Abandon(window, "no Start button in the window");
        wxCommandEvent press(wxEVT_BUTTON, ID_START_BUTTON);
        press.SetEventObject(startButton);
        window->GetEventHandler()->ProcessEvent(press);
        // Start disables its own button once the service runs.
        if (m_answerer.SawFailure() || startButton->IsEnabled())
            return Abandon(window, "the service did not start");

        auto* portText = dynamic_cast<wxTextCtrl*>(window->FindWindow(ID_PORT_TEXT));
        std::printf("bench host: serving on port %s\n",
                    portText != nullptr ? static_cast<const char*>(portText->GetValue().utf8_str()) : "?");
        std::fflush(stdout);
    }

    int m_logLevel = kDefaultLogLevel;
    std::FILE* m_inputLog = nullptr; // open for the whole run
    MessageBoxAnswerer m_answerer;
    bool m_abandoned = false;
};

wxIMPLEMENT_APP(BenchHostApp);
