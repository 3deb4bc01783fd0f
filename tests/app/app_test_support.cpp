/*
 * Supplies the helpers the window tests share: a dialog hook that records each message box and
 * answers it from a list, a fixture that points HOME at its own folder where the settings file
 * lives, and a window fixture that opens the main window, sends it clicks and combo picks, and on
 * tear-down closes it and waits for its serving threads. Events are driven by yielding the
 * application's loop; PumpUntil polls a condition for up to 4000 steps of 5 ms, about 20 seconds.
 */
#include "app_test_support.h"
#include "test_app.h"

#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>

#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "worker/connection/serving_threads.h"

namespace
{
constexpr int kPumpSteps = 4000;
constexpr int kPumpStepMilliseconds = 5;
// How long a test's end waits for serving threads still answering.
constexpr int kThreadsEndMilliseconds = 5000;
const char* const kSettingsFile = ".QuorvelWebServer";
}

MessageBoxAnswers::MessageBoxAnswers(std::vector<int> answers) : m_answers(std::move(answers))
{
    Register();
}

MessageBoxAnswers::~MessageBoxAnswers()
{
    Unregister();
}

// Only message boxes are recorded; for any other dialog wxID_NONE lets it show as usual.
int MessageBoxAnswers::Enter(wxDialog* dialog)
{
    auto* box = dynamic_cast<wxMessageDialog*>(dialog);
    if (!box)
        return wxID_NONE;
    m_shown.push_back({box->GetMessage(), box->GetCaption(), box->GetMessageDialogStyle()});
    const std::size_t answer = m_shown.size() - 1;
    // The nth box gets the nth answer and any box past the list gets wxID_OK, so with answers
    // {wxID_NO} the second box is answered wxID_OK.
    return answer < m_answers.size() ? m_answers[answer] : wxID_OK;
}

void HomeFolderTest::SetUp()
{
    // An unset HOME is saved as empty, so TearDown sets it back to an empty value rather than
    // unsetting it.
    const char* previous = std::getenv("HOME");
    m_previousHome = previous ? previous : "";
    setenv("HOME", Home().c_str(), 1);
}

void HomeFolderTest::TearDown()
{
    setenv("HOME", m_previousHome.c_str(), 1);
}

std::string HomeFolderTest::MakeSiteFolder() const
{
    m_home.MakeFolder("site");
    return Home() + "/site";
}

std::string HomeFolderTest::StoredSettings() const
{
    std::ifstream in(Home() + "/" + kSettingsFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void HomeFolderTest::WriteStoredSettings(const std::string& text) const
{
    m_home.Write(kSettingsFile, text);
}

// Closing the window first records its serving threads; each is then given up to 5000 ms, in 5 ms
// sleeps, to stop before HOME is restored.
void WindowTest::TearDown()
{
    CloseWindow();
    for (const std::shared_ptr<const ServingThreads>& threads : m_threads)
        for (int waited = 0; threads->Running() > 0 && waited < kThreadsEndMilliseconds;
             waited += kPumpStepMilliseconds)
            wxMilliSleep(kPumpStepMilliseconds);
    HomeFolderTest::TearDown();
}

WebServerMain& WindowTest::OpenWindow()
{
    m_window = new WebServerMain(nullptr, ID_WEBSERVERMAIN, kWebServerMainTitle,
                                 wxDefaultPosition, wxDefaultSize, kWebServerMainStyle);
    m_window->Show();
    Pump();
    return *m_window;
}

void WindowTest::CloseWindow()
{
    if (!m_window)
        return;
    // The threads are held by shared pointer past the window's destruction, so TearDown can still
    // ask how many run.
    m_threads.push_back(m_window->GetService().Threads());
    m_window->Destroy();
    m_window = nullptr;
    // The library deletes destroyed top-level windows when idle.
    wxTheApp->ProcessIdle();
}

void WindowTest::Click(int id)
{
    // To the control when there is one, so that the click travels up through
    // the panel it sits in, as a real one does.
    wxWindow* control = m_window->FindWindow(id);
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(control);
    (control ? control : m_window)->GetEventHandler()->ProcessEvent(click);
    Pump();
}

void WindowTest::PickLogLevel(int index)
{
    // Setting the selection raises no event by itself, so the combo event is built and sent to the
    // window as a user's pick would be.
    Probe().LogLevelCombo()->SetSelection(index);
    wxCommandEvent pick(wxEVT_COMBOBOX, ID_LOG_LEVEL_COMBO);
    pick.SetInt(index);
    m_window->GetEventHandler()->ProcessEvent(pick);
    Pump();
}

bool PumpUntil(const std::function<bool()>& done)
{
    for (int step = 0; step < kPumpSteps; ++step)
    {
        wxTheApp->Yield(true);
        if (done())
            return true;
        wxMilliSleep(kPumpStepMilliseconds);
    }
    // One last check after the final sleep, so a condition met during it still counts.
    return done();
}

void Pump()
{
    for (int step = 0; step < 3; ++step)
        wxTheApp->Yield(true);
}

void RunProgram(const std::function<void(WebServerMain&)>& inLoop)
{
    bool ran = false;
    wxTheApp->CallAfter([&] {
        WebServerMain* window = FindTopLevel<WebServerMain>();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->IsModal());
        ran = true;
        inLoop(*window);
    });
    // The queued lambda runs once the window is modal in the program's loop; the program must
    // return false and leave no window after the idle clean-up.
    EXPECT_FALSE(TheTestApp().RunProgram());
    EXPECT_TRUE(ran);
    // What the library's clean-up does after OnInit returns.
    wxTheApp->ProcessIdle();
    EXPECT_EQ(FindTopLevel<WebServerMain>(), nullptr);
}
