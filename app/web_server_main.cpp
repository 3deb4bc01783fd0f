/*
 * Builds the server's control dialog, connects it to the Service it holds, and turns the service's
 * notifications into window updates. Init nulls the control pointers and gives the timer its
 * owner; Create lays out the controls and attaches two callbacks that workers call, each of which
 * only queues work onto the GUI thread with CallAfter. Log posts go through ScheduleLogDrain, a
 * one-shot timer and OnLogTimer, which appends one slice at a time; state changes go to
 * ShowServiceState. The destructor detaches both callbacks, saves the fields and stops the
 * service, in that order.
 */
#include "web_server_main.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filepicker.h>
#include <wx/gbsizer.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "about_dialog.h"
#include "emblem.h"
#include "log_view.h"
#include "status_colours.h"
#include "trust_buttons.h"
#include "worker/log/log_level.h"
#include "worker/log/request_log.h"

namespace
{
constexpr int kGridGap = 5;
// Column 3 holds the right-hand fields and the start page link; it alone takes the width the
// dialog gains when resized.
constexpr int kGrowableGridColumn = 3;
constexpr int kEmptyCellSize = 10;
constexpr int kItemBorder = 5;
constexpr int kDefaultDocWidth = 180;
// Five characters fit any TCP port, the largest being 65535.
constexpr int kPortMaxLength = 5;
constexpr int kLogViewHeight = 200;
constexpr int kLogFontPoints = 8;
constexpr int kButtonSpacerWidth = 100;
constexpr int kSpacerSize = 5;

constexpr long kLogViewStyle = wxTE_MULTILINE | wxHSCROLL | wxSUNKEN_BORDER;
constexpr long kDocRootPickerStyle = wxDIRP_USE_TEXTCTRL | wxDIRP_DIR_MUST_EXIST;
constexpr long kStartPageLinkStyle = wxNO_BORDER | wxHL_ALIGN_LEFT;
// Each style is pinned to its combined value, so the build stops if a flag's value in the window
// library changes.
static_assert(kLogViewStyle == 1207959584, "log view style");
static_assert(kDocRootPickerStyle == 10, "document root picker style");
static_assert(kStartPageLinkStyle == 2097154, "start page link style");

// kCentre places an item at its own size; kGrow also stretches it across its cell.
constexpr int kCentre = wxALIGN_CENTER_VERTICAL | wxALL;
constexpr int kGrow = wxGROW | wxALIGN_CENTER_VERTICAL | wxALL;

// Also used as the visited colour, so a visited link looks the same as a fresh one.
const wxColour kLinkColour(0, 0, 255);
const wxColour kLinkHoverColour(255, 0, 0);

// Shown and written unchanged: this warning is not looked up for translation.
const char* const kFullContentWarning =
    "Full logging with response content can impact stability and performance "
    "of the server. Are you sure you want to proceed?";
const char* const kFullContentCaption = "Confirm";

// The initial port; the start page link targets it until the first Start.
const char* const kInitialPort = "8080";
}

wxIMPLEMENT_CLASS(WebServerMain, wxDialog);

// Only the default file, the extension and the front-controller box feed OnServingSettingChanged;
// the folder, process count and port have no handler here.
wxBEGIN_EVENT_TABLE(WebServerMain, wxDialog)
    EVT_COMBOBOX(ID_LOG_LEVEL_COMBO, WebServerMain::OnLogLevelSelected)
    EVT_BUTTON(ID_ABOUT_BUTTON, WebServerMain::OnAboutClick)
    EVT_BUTTON(ID_START_BUTTON, WebServerMain::OnStartClick)
    EVT_BUTTON(ID_STOP_BUTTON, WebServerMain::OnStopClick)
    EVT_BUTTON(ID_EXIT_BUTTON, WebServerMain::OnExitClick)
    EVT_TEXT(ID_DEFAULT_DOC_TEXT, WebServerMain::OnServingSettingChanged)
    EVT_TEXT(ID_PHP_EXT_TEXT, WebServerMain::OnServingSettingChanged)
    EVT_CHECKBOX(ID_FRONT_CONTROLLER_CHECK, WebServerMain::OnServingSettingChanged)
    EVT_TIMER(ID_LOG_TIMER, WebServerMain::OnLogTimer)
wxEND_EVENT_TABLE()

wxString StartPageAddress(const wxString& port)
{
    // Converts to UTF-8, builds the address with the std::string overload, and converts the result
    // back.
    return wxString::FromUTF8(StartPageAddress(port.utf8_string()));
}

WebServerMain::WebServerMain(wxWindow* parent, wxWindowID id, const wxString& caption,
                             const wxPoint& pos, const wxSize& size, long style)
{
    // Init runs first, so every pointer is null and the timer has its owner before Create makes
    // any control.
    Init();
    Create(parent, id, caption, pos, size, style);
}

WebServerMain::~WebServerMain()
{
    // First, so that workers still running append nothing to a window that
    // is going away.
    m_service.Log()->Detach();
    m_service.StateChanges()->Detach();
    // Saved before the stop, while the fields still hold what the user set.
    SaveSettings();
    m_service.Stop();
}

void WebServerMain::Init()
{
    m_docRootPicker = nullptr;
    m_phpExtText = nullptr;
    m_defaultDocText = nullptr;
    m_phpProcessesSpin = nullptr;
    m_frontControllerCheck = nullptr;
    m_portText = nullptr;
    m_logLevelCombo = nullptr;
    m_statusText = nullptr;
    m_startPageLink = nullptr;
    m_logView = nullptr;
    m_startButton = nullptr;
    m_stopButton = nullptr;
    m_exitButton = nullptr;
    m_trustButtons = nullptr;
    // Matches the "Basic" entry the logging combo starts on.
    m_logLevel = LogBasic;
    // The timer's ticks then arrive as ID_LOG_TIMER events, which the event table sends to
    // OnLogTimer.
    m_logTimer.SetOwner(this, ID_LOG_TIMER);
}

bool WebServerMain::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                           const wxPoint& pos, const wxSize& size, long style)
{
    // Set before the window exists: command events from the controls stop at this dialog instead
    // of climbing to its parent.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style);

    CreateControls();
    SetIcon(GetIconResource(kEmblemName));
    // The sizer's minimum becomes the window's, so it cannot shrink below what its controls need.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);

    // The wake-up runs on a worker thread and only schedules the drain.
    m_service.Log()->Attach([this] { CallAfter(&WebServerMain::ScheduleLogDrain); });
    // Same pattern as the log: the worker's call only queues ShowServiceState on the GUI thread.
    m_service.StateChanges()->Attach([this] { CallAfter(&WebServerMain::ShowServiceState); });
    return true;
}

wxIcon WebServerMain::GetIconResource(const wxString& name)
{
    if (name != kEmblemName)
        return wxNullIcon;
    return wxIcon(EmblemXpm());
}

void WebServerMain::CreateControls()
{
    auto* topSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(topSizer);

    // The settings fields sit on this panel in a grid; the log view, trust buttons and button row
    // sit on the dialog below it.
    auto* panel = new wxPanel(this, ID_SETTINGS_PANEL, wxDefaultPosition, wxDefaultSize,
                              wxNO_BORDER | wxTAB_TRAVERSAL);
    topSizer->Add(panel, 0, wxGROW | wxALL, kItemBorder);

    auto* grid = new wxGridBagSizer(kGridGap, kGridGap);
    grid->SetEmptyCellSize(wxSize(kEmptyCellSize, kEmptyCellSize));
    panel->SetSizer(grid);

    // Every label sits alone in one cell, centred vertically, with the same border as the fields.
    auto addLabel = [&](const wxString& text, int row, int column, long style = 0) {
        auto* label = new wxStaticText(panel, wxID_STATIC, text, wxDefaultPosition,
                                       wxDefaultSize, style);
        grid->Add(label, wxGBPosition(row, column), wxGBSpan(1, 1), kCentre, kItemBorder);
    };

    addLabel(_("Document Root:"), 0, 0);
    m_docRootPicker = new wxDirPickerCtrl(panel, ID_DOC_ROOT_PICKER, wxEmptyString,
                                          wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                          kDocRootPickerStyle);
    m_docRootPicker->SetToolTip(_("Where html and other files are located"));
    // Spans columns 1 to 3, so the picker stretches with the growable column.
    grid->Add(m_docRootPicker, wxGBPosition(0, 1), wxGBSpan(1, 3), kGrow, kItemBorder);

    addLabel(_("PHP file extension:"), 1, 0);
    m_phpExtText = new wxTextCtrl(panel, ID_PHP_EXT_TEXT, _("php"));
    m_phpExtText->SetToolTip(_("File extension for PHP scripts"));
    grid->Add(m_phpExtText, wxGBPosition(1, 1), wxGBSpan(1, 1), kCentre, kItemBorder);

    addLabel(_("Default file:"), 1, 2);
    m_defaultDocText = new wxTextCtrl(panel, ID_DEFAULT_DOC_TEXT, _("index.php"),
                                      wxDefaultPosition, wxSize(kDefaultDocWidth, -1));
    m_defaultDocText->SetToolTip(_("File to serve if '/' request"));
    grid->Add(m_defaultDocText, wxGBPosition(1, 3), wxGBSpan(1, 1), kCentre, kItemBorder);

    addLabel(_("PHP processes:"), 2, 0);
    // Starts at the default count, lowered to kMaxPhpProcesses when it is above it, so the value
    // stays in range.
    m_phpProcessesSpin = new wxSpinCtrl(
        panel, ID_PHP_PROCESSES_SPIN, wxEmptyString, wxDefaultPosition, wxDefaultSize,
        wxSP_ARROW_KEYS, kMinPhpProcesses, kMaxPhpProcesses,
        std::min(DefaultScriptProcesses(), kMaxPhpProcesses));
    m_phpProcessesSpin->SetToolTip(
        _("How many PHP scripts may run at once, each in a process of its own; "
          "takes effect at the next Start"));
    grid->Add(m_phpProcessesSpin, wxGBPosition(2, 1), wxGBSpan(1, 1), kCentre, kItemBorder);

    m_frontControllerCheck =
        new wxCheckBox(panel, ID_FRONT_CONTROLLER_CHECK,
                       _("Send paths that match no file to the default document"));
    m_frontControllerCheck->SetToolTip(
        _("A path that names no file or folder runs the default document of the nearest "
          "folder above it, as PHP frameworks expect"));
    grid->Add(m_frontControllerCheck, wxGBPosition(2, 3), wxGBSpan(1, 1), kCentre, kItemBorder);

    addLabel(_("Listen on port:"), 3, 0);
    m_portText = new wxTextCtrl(panel, ID_PORT_TEXT, _(kInitialPort));
    m_portText->SetMaxLength(kPortMaxLength);
    m_portText->SetToolTip(_("Port to listen on"));
    grid->Add(m_portText, wxGBPosition(3, 1), wxGBSpan(1, 1), kCentre, kItemBorder);

    addLabel(_("Logging:"), 3, 2);
    // The order must match the logging level values: OnLogLevelSelected compares the selected
    // index with m_logLevel and LogFullContent, and the bench host picks index 0 as None.
    const wxString levels[] = {_("None"), _("Basic"), _("Full (no response content)"),
                               _("Full (with response content)")};
    m_logLevelCombo = new wxComboBox(panel, ID_LOG_LEVEL_COMBO, _("Basic"), wxDefaultPosition,
                                     wxDefaultSize, WXSIZEOF(levels), levels, wxCB_READONLY);
    m_logLevelCombo->SetStringSelection(_("Basic"));
    m_logLevelCombo->SetToolTip(_("Select level of logging"));
    grid->Add(m_logLevelCombo, wxGBPosition(3, 3), wxGBSpan(1, 1), kGrow, kItemBorder);

    addLabel(_("Service status:"), 4, 0);
    m_statusText = new wxStaticText(panel, wxID_STATIC, _("Stopped"));
    m_statusText->SetForegroundColour(kStoppedColour);
    m_statusText->SetToolTip(_("Current status for the service"));
    grid->Add(m_statusText, wxGBPosition(4, 1), wxGBSpan(1, 1), kCentre, kItemBorder);

    addLabel(_("Start page URL:"), 4, 2, wxALIGN_RIGHT);
    // The visible text is the translated address built with the word "port" where the number goes.
    m_startPageLink = new wxHyperlinkCtrl(panel, ID_START_PAGE_LINK,
                                          wxGetTranslation(StartPageAddress(wxS("port"))),
                                          StartPageAddress(wxString(kInitialPort)),
                                          wxDefaultPosition, wxDefaultSize, kStartPageLinkStyle);
    m_startPageLink->SetNormalColour(kLinkColour);
    m_startPageLink->SetVisitedColour(kLinkColour);
    m_startPageLink->SetHoverColour(kLinkHoverColour);
    m_startPageLink->SetToolTip(_("Open start page (available only when server running)"));
    m_startPageLink->Enable(false);
    grid->Add(m_startPageLink, wxGBPosition(4, 3), wxGBSpan(1, 1), kGrow, kItemBorder);
    // Only once the items exist: the grid refuses a column it does not have yet.
    grid->AddGrowableCol(kGrowableGridColumn);

    m_logView = new wxTextCtrl(this, ID_LOG_VIEW, wxEmptyString, wxDefaultPosition,
                               wxSize(-1, kLogViewHeight), kLogViewStyle);
    m_logView->SetFont(wxFont(kLogFontPoints, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL,
                              wxFONTWEIGHT_NORMAL, false, wxS("Courier New")));
    // Proportion 1: the log view takes the height the dialog gains, while the other rows keep
    // theirs.
    topSizer->Add(m_logView, 1, wxGROW | wxALL, kItemBorder);
    // Created only once m_logView exists, as it is handed that control.
    m_logShown = std::make_unique<LogView>(m_logView);

    m_trustButtons = new TrustButtons(this);
    topSizer->Add(m_trustButtons, 0, wxALL, kItemBorder);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    topSizer->Add(buttonRow, 0, wxGROW | wxALL, kItemBorder);

    auto* aboutButton = new wxButton(this, ID_ABOUT_BUTTON, _("About"));
    aboutButton->SetToolTip(_("About this application"));
    buttonRow->Add(aboutButton, 0, kCentre, kItemBorder);
    // A stretching spacer keeps About on the left and pushes Start, Stop and Exit to the right.
    buttonRow->Add(kButtonSpacerWidth, kSpacerSize, 1, kCentre, kItemBorder);

    m_startButton = new wxButton(this, ID_START_BUTTON, _("Start"));
    m_startButton->SetToolTip(_("Start service with above parameters"));
    buttonRow->Add(m_startButton, 0, kCentre, kItemBorder);

    m_stopButton = new wxButton(this, ID_STOP_BUTTON, _("Stop"));
    m_stopButton->SetToolTip(_("Stop service, needed to change same parameters"));
    buttonRow->Add(m_stopButton, 0, kCentre, kItemBorder);
    m_stopButton->Enable(false);
    buttonRow->Add(kSpacerSize, kSpacerSize, 0, kCentre, kItemBorder);

    m_exitButton = new wxButton(this, ID_EXIT_BUTTON, _("Exit"));
    m_exitButton->SetToolTip(_("Stop service and exit application"));
    buttonRow->Add(m_exitButton, 0, kCentre, kItemBorder);

    // Runs last, once every control above exists.
    LoadSettings();
}

void WebServerMain::OnLogLevelSelected(wxCommandEvent&)
{
    const int level = m_logLevelCombo->GetSelection();
    // Picking the level already in force does nothing, so no confirmation is asked again.
    if (level == m_logLevel)
        return;
    // Only full logging with content asks first; a No puts the combo back on the previous level
    // and leaves the service untouched.
    if (level == LogFullContent &&
        wxMessageBox(wxString::FromAscii(kFullContentWarning),
                     wxString::FromAscii(kFullContentCaption), wxYES_NO, this) == wxNO)
    {
        m_logLevelCombo->SetSelection(m_logLevel);
        return;
    }

    m_logLevel = level;
    // m_logLevel is set first because the published settings take their level from it.
    PublishServingSettings();
    // The log view is hidden at None and shown at every other level.
    m_logView->Show(level > LogNone);
    // Recomputes the best size, so the dialog shrinks or grows as the log view hides or shows.
    SetInitialSize(wxDefaultSize);
    Refresh();
    Update();
}

void WebServerMain::OnAboutClick(wxCommandEvent&)
{
    auto* about = new AboutDialog(this, ID_ABOUT_DIALOG, _("About Quorvel+"), wxDefaultPosition,
                                  wxSize(kAboutWidth, kAboutHeight), wxDEFAULT_DIALOG_STYLE);
    // Destroyed right after its modal run, as nothing else keeps it.
    about->ShowModal();
    about->Destroy();
}

void WebServerMain::ScheduleLogDrain()
{
    // Each append makes the log view lay out and draw its text again: under
    // load, appending per request would keep the GUI thread busy with that
    // alone. Appends at this pace look immediate; each takes at most one
    // slice, so it stays short.
    constexpr int kLogDrainIntervalMs = 250;
    // Posts that arrive while the timer runs share its single drain: a hundred posts within 250 ms
    // give one drain.
    if (!m_logTimer.IsRunning())
        m_logTimer.StartOnce(kLogDrainIntervalMs);
}

void WebServerMain::OnLogTimer(wxTimerEvent&)
{
    // At most kLogSliceLines lines and kLogSliceBytes bytes are taken per tick, whatever the log
    // holds.
    m_logShown->Show(m_service.Log()->Take(kLogSliceLines, kLogSliceBytes));
    // A burst leaves more than one slice: the rest comes after the window's
    // other events, at the same pace.
    if (m_service.Log()->Pending())
        ScheduleLogDrain();
}
