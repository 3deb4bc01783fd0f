#pragma once

#include <memory>
#include <string>

#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/timer.h>

class wxButton;
class wxCheckBox;
class wxComboBox;
class wxDirPickerCtrl;
class wxHyperlinkCtrl;
class wxSocketServer;
class wxSpinCtrl;
class wxStaticText;
class wxTextCtrl;
class RequestLog;
class StopSignal;
class ConnectionAcceptor;
class CurrentServingSettings;
class LogView;
class ScriptPool;

// Window and control ids of the control window.
enum WebServerMainId
{
    ID_WEBSERVERMAIN = 10000,
    ID_START_PAGE_LINK = 10001,
    ID_PORT_TEXT = 10002,
    ID_START_BUTTON = 10004,
    ID_STOP_BUTTON = 10005,
    ID_EXIT_BUTTON = 10006,
    ID_SETTINGS_PANEL = 10007,
    ID_ABOUT_BUTTON = 10008,
    ID_DEFAULT_DOC_TEXT = 10012,
    ID_PHP_EXT_TEXT = 10013,
    ID_LOG_LEVEL_COMBO = 10014,
    ID_LOG_VIEW = 10015,
    ID_DOC_ROOT_PICKER = 10018,
    ID_FRONT_CONTROLLER_CHECK = 10019,
    ID_PHP_PROCESSES_SPIN = 10020,
    ID_LOG_TIMER = 11001
};

// What the "PHP processes:" field takes.
constexpr int kMinPhpProcesses = 1;
constexpr int kMaxPhpProcesses = 64;

// Caption (before translation) and style the application gives the window.
constexpr const char* kWebServerMainTitle = "Quorvel+ WebServer";
constexpr long kWebServerMainStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU |
                                     wxCLOSE_BOX | wxMINIMIZE_BOX | wxMAXIMIZE_BOX;

// The control window: the server's settings, its status, the request log and
// the buttons that start and stop the service. Runs modally for the whole
// life of the program.
class WebServerMain : public wxDialog
{
    wxDECLARE_CLASS(WebServerMain);
    wxDECLARE_EVENT_TABLE();

public:
    WebServerMain(wxWindow* parent, wxWindowID id, const wxString& caption,
                  const wxPoint& pos, const wxSize& size, long style);
    ~WebServerMain() override;

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                const wxPoint& pos, const wxSize& size, long style);

    static wxIcon GetIconResource(const wxString& name);

private:
    friend class WebServerMainProbe; // the window tests read the controls

    void Init();
    void CreateControls();

    void LoadSettings();
    void SaveSettings();

    void OnLogLevelSelected(wxCommandEvent& event);
    void OnAboutClick(wxCommandEvent& event);
    void OnStartClick(wxCommandEvent& event);
    void OnStopClick(wxCommandEvent& event);
    void OnExitClick(wxCommandEvent& event);
    void OnServingSettingChanged(wxCommandEvent& event);

    void ShowServiceState(bool running);
    void ReleaseListener();
    void PublishServingSettings();
    // Starts the processes that run scripts, as many as the field asks for;
    // false, after telling the user why, when they cannot be started.
    bool StartScriptPool();
    // Listens on m_server and starts the accepting thread; false when the
    // thread cannot be started.
    bool StartAccepting();
    void ScheduleLogDrain();
    void OnLogTimer(wxTimerEvent& event);

    wxDirPickerCtrl* m_docRootPicker;
    wxTextCtrl* m_phpExtText;
    wxTextCtrl* m_defaultDocText;
    wxSpinCtrl* m_phpProcessesSpin;
    wxCheckBox* m_frontControllerCheck;
    wxTextCtrl* m_portText;
    wxComboBox* m_logLevelCombo;
    wxStaticText* m_statusText;
    wxHyperlinkCtrl* m_startPageLink;
    wxTextCtrl* m_logView;
    wxButton* m_startButton;
    wxButton* m_stopButton;
    wxButton* m_exitButton;
    // The listening socket while the service runs, and the thread that
    // accepts its connections.
    wxSocketServer* m_server;
    std::unique_ptr<ConnectionAcceptor> m_acceptor;
    // The processes that run this run's scripts, while the service runs.
    // Connections hold it too: after Stop it goes with the last of them.
    std::shared_ptr<ScriptPool> m_scriptPool;
    // The program that starts those processes.
    std::string m_keeperProgram;
    // What the next accepted connection is served with.
    std::shared_ptr<CurrentServingSettings> m_servingSettings;
    int m_logLevel;

    // Workers post their log text here; the window drains it into m_logView.
    std::shared_ptr<RequestLog> m_requestLog;
    // Made by each Start and raised by Stop: the workers of that run take
    // no further request once it is raised.
    std::shared_ptr<StopSignal> m_stopSignal;
    // Paces the drains: each appends what was posted meanwhile, one slice
    // at most.
    wxTimer m_logTimer;
    // Shows the drained text in m_logView within its scrollback limits.
    std::unique_ptr<LogView> m_logShown;
};

// The start page address for a port given as text, e.g. "http://localhost:8080/".
wxString StartPageAddress(const wxString& port);
