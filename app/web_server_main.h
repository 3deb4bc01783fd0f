#pragma once

#include <memory>
#include <string>

#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/timer.h>

#include "stored_settings.h"
#include "worker/service/service.h"

class wxButton;
class wxCheckBox;
class wxComboBox;
class wxDirPickerCtrl;
class wxHyperlinkCtrl;
class wxSpinCtrl;
class wxStaticText;
class wxTextCtrl;
class LogView;
class TrustButtons;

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

// Caption (before translation) and style the application gives the window.
constexpr const char* kWebServerMainTitle = "Quorvel+ WebServer";
constexpr long kWebServerMainStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU |
                                     wxCLOSE_BOX | wxMINIMIZE_BOX | wxMAXIMIZE_BOX;

// The control window: the server's settings, its status, the request log and
// the buttons that start and stop the service, which it holds and shows.
// Runs modally for the whole life of the program.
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

    // The service the buttons start and stop.
    const Service& GetService() const { return m_service; }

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

    // The service's state as it is now: stopped, running, or running while
    // scripts cannot.
    void ShowServiceState();
    // The fields' serving settings, at the logging level picked last.
    ServingSettings FieldSettings() const;
    void PublishServingSettings();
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
    // "Trust local HTTPS" and "Untrust local HTTPS".
    TrustButtons* m_trustButtons;
    int m_logLevel;

    // Workers post their log text to its log; the window drains it into
    // m_logView.
    Service m_service;
    // Paces the drains: each appends what was posted meanwhile, one slice
    // at most.
    wxTimer m_logTimer;
    // Shows the drained text in m_logView within its scrollback limits.
    std::unique_ptr<LogView> m_logShown;
};

// The start page address for a port given as text, e.g. "http://localhost:8080/".
wxString StartPageAddress(const wxString& port);
