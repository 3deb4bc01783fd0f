#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/modalhook.h>
#include <wx/toplevel.h>
#include <wx/string.h>

#include "log_view.h"
#include "temp_folder.h"
#include "web_server_main.h"

class wxButton;
class wxCheckBox;
class wxComboBox;
class wxDirPickerCtrl;
class wxHyperlinkCtrl;
class wxSpinCtrl;
class wxStaticText;
class wxTextCtrl;

// Reads the control window's members for the tests.
class WebServerMainProbe
{
public:
    explicit WebServerMainProbe(const WebServerMain& window) : m_window(window) {}

    wxDirPickerCtrl* DocRootPicker() const { return m_window.m_docRootPicker; }
    wxTextCtrl* PhpExtText() const { return m_window.m_phpExtText; }
    wxTextCtrl* DefaultDocText() const { return m_window.m_defaultDocText; }
    wxSpinCtrl* PhpProcessesSpin() const { return m_window.m_phpProcessesSpin; }
    wxCheckBox* FrontControllerCheck() const { return m_window.m_frontControllerCheck; }
    wxTextCtrl* PortText() const { return m_window.m_portText; }
    wxCheckBox* AllowOthersCheck() const { return m_window.m_allowOthersCheck; }
    wxTextCtrl* AllowedHostsText() const { return m_window.m_allowedHostsText; }
    wxStaticText* ListenScopeText() const { return m_window.m_listenScopeText; }
    wxComboBox* LogLevelCombo() const { return m_window.m_logLevelCombo; }
    wxStaticText* StatusText() const { return m_window.m_statusText; }
    wxHyperlinkCtrl* StartPageLink() const { return m_window.m_startPageLink; }
    wxTextCtrl* LogView() const { return m_window.m_logView; }
    wxButton* StartButton() const { return m_window.m_startButton; }
    wxButton* StopButton() const { return m_window.m_stopButton; }
    wxButton* ExitButton() const { return m_window.m_exitButton; }
    TrustButtons* TrustBlock() const { return m_window.m_trustButtons; }
    int LogLevel() const { return m_window.m_logLevel; }
    ::LogView& LogShown() const { return *m_window.m_logShown; }

private:
    const WebServerMain& m_window;
};

// One message box that the code under test showed.
struct ShownMessageBox
{
    wxString message;
    wxString caption;
    long style;
};

// Answers every message box shown while it lives, in order, without showing
// it, and records what was shown. Boxes beyond the given answers get wxID_OK.
// Other dialogs are shown as usual.
class MessageBoxAnswers : public wxModalDialogHook
{
public:
    explicit MessageBoxAnswers(std::vector<int> answers = {});
    ~MessageBoxAnswers() override;

    const std::vector<ShownMessageBox>& Shown() const { return m_shown; }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

private:
    std::vector<int> m_answers;
    std::vector<ShownMessageBox> m_shown;
};

// Every window test gets a fresh empty home folder, so the settings file and
// the documents folder start absent.
class HomeFolderTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string& Home() const { return m_home.Path(); }
    // A folder to serve, made empty in the home folder; returns its path.
    std::string MakeSiteFolder() const;
    // The settings file's text; "" when it does not exist.
    std::string StoredSettings() const;
    void WriteStoredSettings(const std::string& text) const;

private:
    TempFolder m_home;
    std::string m_previousHome;
};

// Window tests: the control window built as the application builds it and
// shown without a modal loop.
class WindowTest : public HomeFolderTest
{
protected:
    // Closes the window, then waits a while for its service's threads still
    // answering: one may be the last holder of a script pool, which it ends
    // as it goes, and the next test must not start under it.
    void TearDown() override;

    WebServerMain& OpenWindow();
    // Deletes the window the way the library's clean-up does.
    void CloseWindow();
    WebServerMainProbe Probe() const { return WebServerMainProbe(*m_window); }
    WebServerMain& Window() const { return *m_window; }
    // The service the window holds.
    const Service& ItsService() const { return m_window->GetService(); }

    // Sends a click on a button or a pick on the logging selector, as the
    // control would, and lets the event loop run.
    void Click(int id);
    void PickLogLevel(int index);

private:
    WebServerMain* m_window = nullptr;
    // The serving threads of the windows this test closed.
    std::vector<std::shared_ptr<const ServingThreads>> m_threads;
};

// Runs the program's real start-up; `inLoop` runs inside its modal loop with
// the window and must end the loop. Returns once the library's clean-up has
// deleted the window.
void RunProgram(const std::function<void(WebServerMain&)>& inLoop);

// Lets the event loop run until `done` holds or the step bound runs out;
// returns `done()`.
bool PumpUntil(const std::function<bool()>& done);
// Lets the event loop run a little.
void Pump();

// The live top-level window of class T (one not waiting for deletion), if
// one exists.
template <class T> T* FindTopLevel()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* found = wxDynamicCast(window, T))
            if (!wxPendingDelete.Member(found))
                return found;
    return nullptr;
}
