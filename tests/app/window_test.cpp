// The control window as built: every control's initial state and layout, and
// the logging level selector.

#include <algorithm>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filepicker.h>
#include <wx/gbsizer.h>
#include <wx/hyperlink.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/tooltip.h>

#include "app_test_support.h"
#include "worker/log/log_level.h"

namespace
{
// One control's expected starting state. A null text means the text is not checked, since a picker
// or spin control has no single label or value to compare. The tooltip is always compared, and ""
// means the control has none.
struct ControlCase
{
    const char* name;
    int id;
    wxClassInfo* kind;
    const char* text; // label or value
    const char* tooltip;
    bool enabled;
};

// A control without a tooltip gives an empty string, so a case expecting "" matches it.
wxString TooltipOf(wxWindow* control)
{
    // A picker hands its tooltip to the controls it is made of.
    if (auto* picker = wxDynamicCast(control, wxPickerBase))
        control = picker->GetPickerCtrl();
    return control->GetToolTip() ? control->GetToolTip()->GetTip() : wxString();
}

// Text fields and combo boxes give their value; any other control gives its label, such as a
// button caption, a check box text or a hyperlink's label.
wxString TextOf(wxWindow* control)
{
    if (auto* field = wxDynamicCast(control, wxTextCtrl))
        return field->GetValue();
    if (auto* combo = wxDynamicCast(control, wxComboBox))
        return combo->GetValue();
    return control->GetLabel();
}

// Row, column and column span of a control in the settings grid.
struct GridPlace
{
    const char* name;
    wxWindow* control;
    int row;
    int column;
    // Column span: 3 for a control that runs from the second column through the fourth.
    int columns;
};
}

// Checks the window's own frame properties, then every control's kind, text, tooltip and enabled
// state, then details of the status text, logging choices, log view, process count and document
// root picker.
TEST_F(WindowTest, EveryControlStartsAsTheWindowIsDefined)
{
    WebServerMain& window = OpenWindow();
    const WebServerMainProbe probe = Probe();

    EXPECT_EQ(window.GetId(), ID_WEBSERVERMAIN);
    EXPECT_EQ(window.GetTitle(), "Quorvel+ WebServer");
    EXPECT_TRUE(window.GetWindowStyleFlag() & wxRESIZE_BORDER);
    EXPECT_TRUE(window.GetExtraStyle() & wxWS_EX_BLOCK_EVENTS);
    EXPECT_TRUE(window.GetIcon().IsOk());
    EXPECT_EQ(window.GetIcon().GetWidth(), 32);

    const ControlCase controls[] = {
        {"document root", ID_DOC_ROOT_PICKER, wxCLASSINFO(wxDirPickerCtrl), nullptr,
         "Where html and other files are located", true},
        {"PHP extension", ID_PHP_EXT_TEXT, wxCLASSINFO(wxTextCtrl), "php",
         "File extension for PHP scripts", true},
        {"default document", ID_DEFAULT_DOC_TEXT, wxCLASSINFO(wxTextCtrl), "index.php",
         "File to serve if '/' request", true},
        {"PHP processes", ID_PHP_PROCESSES_SPIN, wxCLASSINFO(wxSpinCtrl), nullptr,
         "How many PHP scripts may run at once, each in a process of its own; takes effect "
         "at the next Start",
         true},
        {"front controller", ID_FRONT_CONTROLLER_CHECK, wxCLASSINFO(wxCheckBox),
         "Send paths that match no file to the default document",
         "A path that names no file or folder runs the default document of the nearest "
         "folder above it, as PHP frameworks expect",
         true},
        {"port", ID_PORT_TEXT, wxCLASSINFO(wxTextCtrl), "8080", "Port to listen on", true},
        {"logging", ID_LOG_LEVEL_COMBO, wxCLASSINFO(wxComboBox), "Basic",
         "Select level of logging", true},
        {"start page link", ID_START_PAGE_LINK, wxCLASSINFO(wxHyperlinkCtrl),
         "http://localhost:port/", "Open start page (available only when server running)", false},
        {"log view", ID_LOG_VIEW, wxCLASSINFO(wxTextCtrl), "", "", true},
        {"About", ID_ABOUT_BUTTON, wxCLASSINFO(wxButton), "About", "About this application", true},
        {"Start", ID_START_BUTTON, wxCLASSINFO(wxButton), "Start",
         "Start service with above parameters", true},
        {"Stop", ID_STOP_BUTTON, wxCLASSINFO(wxButton), "Stop",
         "Stop service, needed to change same parameters", false},
        {"Exit", ID_EXIT_BUTTON, wxCLASSINFO(wxButton), "Exit",
         "Stop service and exit application", true},
    };
    // A missing control ends the whole test, not just this case, because the lines after it would
    // dereference null.
    for (const ControlCase& c : controls)
    {
        SCOPED_TRACE(c.name);
        wxWindow* control = window.FindWindow(c.id);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->IsKindOf(c.kind));
        if (c.text)
        {
            EXPECT_EQ(TextOf(control), c.text);
        }
        EXPECT_EQ(TooltipOf(control), c.tooltip);
        // IsThisEnabled reads the control's own flag, ignoring its parents. The start page link
        // and Stop begin disabled because no server runs yet.
        EXPECT_EQ(control->IsThisEnabled(), c.enabled);
    }

    EXPECT_EQ(probe.StatusText()->GetLabel(), "Stopped");
    EXPECT_EQ(probe.StatusText()->GetForegroundColour(), wxColour(255, 0, 0));
    EXPECT_EQ(TooltipOf(probe.StatusText()), "Current status for the service");
    // The link's label shows "port" as a placeholder, while its URL already carries the default
    // port 8080.
    EXPECT_EQ(probe.StartPageLink()->GetURL(), "http://localhost:8080/");

    wxComboBox* levels = probe.LogLevelCombo();
    // The entries sit at the indexes of the log level values, so a combo position and a level are
    // the same number.
    ASSERT_EQ(levels->GetCount(), 4u);
    EXPECT_EQ(levels->GetString(LogNone), "None");
    EXPECT_EQ(levels->GetString(LogBasic), "Basic");
    EXPECT_EQ(levels->GetString(LogFull), "Full (no response content)");
    EXPECT_EQ(levels->GetString(LogFullContent), "Full (with response content)");
    EXPECT_EQ(levels->GetSelection(), LogBasic);
    // Read-only, so only these four entries can be chosen and no other text can be typed.
    EXPECT_TRUE(levels->HasFlag(wxCB_READONLY));
    EXPECT_EQ(probe.LogLevel(), LogBasic);

    wxTextCtrl* log = probe.LogView();
    EXPECT_TRUE(log->IsShown());
    EXPECT_TRUE(log->IsMultiLine());
    EXPECT_TRUE(log->IsEditable());
    EXPECT_EQ(log->GetParent(), &window);
    // At least 200 pixels tall: the test for None logging relies on hiding the view to shrink the
    // window by that much.
    EXPECT_GE(log->GetSize().y, 200);
    EXPECT_EQ(log->GetFont().GetPointSize(), 8);

    // Off unless the user turns it on.
    EXPECT_FALSE(probe.FrontControllerCheck()->GetValue());

    wxSpinCtrl* processes = probe.PhpProcessesSpin();
    EXPECT_EQ(processes->GetMin(), 1);
    EXPECT_EQ(processes->GetMax(), 64);
    // Twice the CPU count, at least 4 and at most 64. For example, 2 CPUs give 4, 8 give 16 and 40
    // give 64; a CPU count of -1 gives max(4, -2), which is 4.
    EXPECT_EQ(processes->GetValue(), std::min(std::max(4, 2 * wxThread::GetCPUCount()), 64));

    // The picker has a text field, so a path can be typed as well as browsed for.
    EXPECT_TRUE(probe.DocRootPicker()->HasTextCtrl());
    EXPECT_EQ(probe.DocRootPicker()->GetPath(), Home() + "/htdocs");
}

TEST_F(WindowTest, SettingsGridPlacesEachControlInItsCell)
{
    OpenWindow();
    const WebServerMainProbe probe = Probe();
    // The settings panel is found by id, and its sizer must be a grid bag so that cell positions
    // can be read.
    auto* panel = wxDynamicCast(Window().FindWindow(ID_SETTINGS_PANEL), wxPanel);
    ASSERT_NE(panel, nullptr);
    auto* grid = dynamic_cast<wxGridBagSizer*>(panel->GetSizer());
    ASSERT_NE(grid, nullptr);
    // Only column 3 grows, so widening the window widens the fourth-column fields and leaves the
    // second column as it is.
    EXPECT_TRUE(grid->IsColGrowable(3));
    EXPECT_FALSE(grid->IsColGrowable(1));

    const GridPlace places[] = {
        {"document root", probe.DocRootPicker(), 0, 1, 3},
        {"PHP extension", probe.PhpExtText(), 1, 1, 1},
        {"default document", probe.DefaultDocText(), 1, 3, 1},
        {"PHP processes", probe.PhpProcessesSpin(), 2, 1, 1},
        {"front controller", probe.FrontControllerCheck(), 2, 3, 1},
        {"port", probe.PortText(), 3, 1, 1},
        {"logging", probe.LogLevelCombo(), 3, 3, 1},
        {"allow other computers", probe.AllowOthersCheck(), 4, 1, 1},
        {"allowed host names", probe.AllowedHostsText(), 4, 3, 1},
        {"listening on", probe.ListenScopeText(), 5, 1, 3},
        {"status", probe.StatusText(), 6, 1, 1},
        {"start page link", probe.StartPageLink(), 6, 3, 1},
    };
    // Each control must be a direct child of the panel, placed at its row and column and spanning
    // one row.
    for (const GridPlace& p : places)
    {
        EXPECT_EQ(p.control->GetParent(), panel) << p.name;
        EXPECT_EQ(grid->GetItemPosition(p.control), wxGBPosition(p.row, p.column)) << p.name;
        EXPECT_EQ(grid->GetItemSpan(p.control), wxGBSpan(1, p.columns)) << p.name;
    }

    // The labels sit in the first column (and "Logging:" style pairs in the
    // third), in the order they are read.
    wxString labels;
    // Labels are collected in the panel's child order, which is creation order. The status and
    // listening-scope texts are static texts too, but they show values, so they are skipped.
    for (wxWindow* child : panel->GetChildren())
        if (auto* label = wxDynamicCast(child, wxStaticText))
            if (label != probe.StatusText() && label != probe.ListenScopeText())
                labels += label->GetLabel() + "|";
    EXPECT_EQ(labels, "Document Root:|PHP file extension:|Default file:|PHP processes:|"
                      "Listen on port:|Logging:|Allowed host names:|Listening on:|"
                      "Service status:|Start page URL:|");

    // The keyboard goes through the fields in the order they are read: row
    // by row, left to right.
    const std::vector<wxWindow*> tabOrder = {probe.DocRootPicker(),        probe.PhpExtText(),
                                             probe.DefaultDocText(),       probe.PhpProcessesSpin(),
                                             probe.FrontControllerCheck(), probe.PortText(),
                                             probe.LogLevelCombo(),        probe.AllowOthersCheck(),
                                             probe.AllowedHostsText(),     probe.StartPageLink()};
    std::vector<wxWindow*> fields;
    // wx moves focus between children in their creation order, so the non-label children in that
    // order are the keyboard order.
    for (wxWindow* child : panel->GetChildren())
        if (!wxDynamicCast(child, wxStaticText))
            fields.push_back(child);
    EXPECT_EQ(fields, tabOrder);

    // The fields line up: every field of the second column starts at the
    // same x, and so does every field of the fourth.
    EXPECT_EQ(probe.PhpExtText()->GetPosition().x, probe.PortText()->GetPosition().x);
    EXPECT_EQ(probe.PortText()->GetPosition().x, probe.DocRootPicker()->GetPosition().x);
    EXPECT_EQ(probe.PortText()->GetPosition().x, probe.PhpProcessesSpin()->GetPosition().x);
    EXPECT_EQ(probe.DefaultDocText()->GetPosition().x, probe.LogLevelCombo()->GetPosition().x);
    EXPECT_EQ(probe.DefaultDocText()->GetPosition().x,
              probe.FrontControllerCheck()->GetPosition().x);
    // The fourth column's fields are 180 pixels wide, since this column is the one that grows.
    EXPECT_EQ(probe.DefaultDocText()->GetSize().x, 180);
}

// The sixth character typed is dropped, leaving five digits, which is enough for any port up to
// 65535.
TEST_F(WindowTest, PortFieldTakesAtMostFiveCharacters)
{
    OpenWindow();
    wxTextCtrl* port = Probe().PortText();
    port->SetFocus();
    port->SetValue("");
    for (const char* typed : {"1", "2", "3", "4", "5", "6"})
        port->WriteText(typed);
    EXPECT_EQ(port->GetValue(), "12345");
}

// Picking the level already in force asks nothing and leaves the level and the log view as they
// were.
TEST_F(WindowTest, PickingTheCurrentLevelChangesNothing)
{
    OpenWindow();
    MessageBoxAnswers boxes;
    PickLogLevel(LogBasic);
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(Probe().LogLevel(), LogBasic);
    EXPECT_TRUE(Probe().LogView()->IsShown());
}

// Full content with response content must be confirmed. Answering No restores both the level and
// the combo selection to Basic, and keeps the log view and the window's height.
TEST_F(WindowTest, FullContentAsksFirstAndNoKeepsThePreviousLevel)
{
    OpenWindow();
    const int heightBefore = Window().GetSize().y;
    MessageBoxAnswers boxes({wxID_NO});
    PickLogLevel(LogFullContent);

    ASSERT_EQ(boxes.Shown().size(), 1u);
    const ShownMessageBox& box = boxes.Shown()[0];
    EXPECT_EQ(box.message, "Full logging with response content can impact stability and "
                           "performance of the server. Are you sure you want to proceed?");
    EXPECT_EQ(box.caption, "Confirm");
    EXPECT_TRUE(box.style & wxYES_NO);
    EXPECT_EQ(Probe().LogLevel(), LogBasic);
    EXPECT_EQ(Probe().LogLevelCombo()->GetSelection(), LogBasic);
    EXPECT_TRUE(Probe().LogView()->IsShown());
    EXPECT_EQ(Window().GetSize().y, heightBefore);
}

// None hides the log view and shrinks the window by at least the view's 200 pixels; Basic brings
// both back. Hiding the view keeps its text, and neither change asks anything.
TEST_F(WindowTest, NoneHidesTheLogAndShrinksAndOtherLevelsBringItBack)
{
    OpenWindow();
    WebServerMainProbe probe = Probe();
    probe.LogView()->AppendText("earlier entry\n");
    const int heightWithLog = Window().GetSize().y;
    MessageBoxAnswers boxes({wxID_YES});

    PickLogLevel(LogNone);
    EXPECT_EQ(probe.LogLevel(), LogNone);
    EXPECT_FALSE(probe.LogView()->IsShown());
    // The window manager resizes the window in its own time.
    EXPECT_TRUE(PumpUntil([&] { return Window().GetSize().y <= heightWithLog - 200; }))
        << Window().GetSize().y << " with the log " << heightWithLog;
    const int heightWithoutLog = Window().GetSize().y;

    PickLogLevel(LogBasic);
    EXPECT_EQ(probe.LogLevel(), LogBasic);
    EXPECT_TRUE(probe.LogView()->IsShown());
    EXPECT_TRUE(PumpUntil([&] { return Window().GetSize().y >= heightWithoutLog + 200; }))
        << Window().GetSize().y << " without the log " << heightWithoutLog;
    EXPECT_EQ(probe.LogView()->GetValue(), "earlier entry\n");
    EXPECT_TRUE(boxes.Shown().empty());

    // From None straight to full content: asked, answered Yes, shown again.
    PickLogLevel(LogNone);
    // From None, full content still asks: the one box is answered Yes, and the log view is shown
    // again.
    PickLogLevel(LogFullContent);
    EXPECT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(probe.LogLevel(), LogFullContent);
    EXPECT_TRUE(probe.LogView()->IsShown());
    EXPECT_TRUE(PumpUntil([&] { return Window().GetSize().y >= heightWithoutLog + 200; }))
        << Window().GetSize().y << " without the log " << heightWithoutLog;

    // Leaving full content needs no confirmation.
    PickLogLevel(LogFull);
    // The count stays at one, so moving from full content down to Full shows no box.
    EXPECT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(probe.LogLevel(), LogFull);
}
