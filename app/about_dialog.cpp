/*
 * Builds the program's modal about box. Create blocks event propagation, makes the base dialog,
 * fills it with controls, sizes it to the layout and centres it. CreateControls stacks a header
 * row (the emblem beside a bold title), then the version, a wrapped description, the credits, a
 * hyperlink and a Close button in one vertical sizer. The event table sends the Close button to
 * OnCloseClick, which ends the modal loop with that button's id.
 */
#include "about_dialog.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "emblem.h"

namespace
{
// The emblem control is made this many pixels square, whatever size the bitmap is.
constexpr int kEmblemSize = 32;
// Pixel width at which the description's lines break, which sets the dialog's width.
constexpr int kDescriptionWrapWidth = 400;
constexpr int kTitlePoints = 12;

// Pixel borders, each applied only on the sides the matching Add call's flags name.
constexpr int kHeaderBorder = 10;
constexpr int kEmblemBorder = 5;
constexpr int kTitleBorder = 15;
constexpr int kVersionBorder = 5;
constexpr int kTextBorder = 10;
constexpr int kLinkBorder = 15;
constexpr int kCloseBorder = 10;

const wxColour kBackgroundColour(255, 255, 255);
const wxColour kTitleColour(0, 64, 128);

// Passed through _() at use, so a catalogue entry keyed on this English text replaces it; the
// blank line separates two paragraphs.
const char* const kDescription =
    "Quorvel+ is a simple HTTP server with PHP support, full request/response "
    "logging and other useful features. It serves one folder of your computer "
    "to web browsers and runs its PHP scripts, so that pages can be tried out "
    "without setting up a full web server.\n"
    "\n"
    "It is free to use and to pass on, and it comes with no warranty of any "
    "kind. If it saves you time, please consider a small donation; news, "
    "updates and the donation page are on the web site below.";
const char* const kCredits = "Made by the Quorvel+ developers, with wxWidgets and PHP.";
const char* const kWebSiteLabel = "quorvel.example.org";
const char* const kWebSiteUrl = "https://quorvel.example.org/";
}

// Lets the library create the dialog by class name through the default constructor, followed by
// Create.
wxIMPLEMENT_DYNAMIC_CLASS(AboutDialog, wxDialog);

// Only the Close button is routed here; the hyperlink's click is left to the control's default
// handling, which opens its URL.
wxBEGIN_EVENT_TABLE(AboutDialog, wxDialog)
    EVT_BUTTON(ID_ABOUT_CLOSE, AboutDialog::OnCloseClick)
wxEND_EVENT_TABLE()

AboutDialog::AboutDialog(wxWindow* parent, wxWindowID id, const wxString& caption,
                         const wxPoint& pos, const wxSize& size, long style)
{
    // One-step construction is the default constructor plus Create, so both ways build the same
    // dialog.
    Create(parent, id, caption, pos, size, style);
}

AboutDialog::~AboutDialog() = default;

bool AboutDialog::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                         const wxPoint& pos, const wxSize& size, long style)
{
    // Keeps command events from the dialog's controls from travelling up to the parent window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style);

    CreateControls();
    // Fits the dialog to its sizer's minimum and forbids shrinking below it, replacing the size
    // passed in.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    return true;
}

void AboutDialog::CreateControls()
{
    SetBackgroundColour(kBackgroundColour);

    auto* outer = new wxBoxSizer(wxVERTICAL);
    // The dialog owns the outer sizer from here; the sizers and controls added below are owned by
    // it and by the dialog.
    SetSizer(outer);

    auto* header = new wxBoxSizer(wxHORIZONTAL);
    // No top border, so the header sits at the dialog's top edge.
    outer->Add(header, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT | wxBOTTOM,
               kHeaderBorder);

    auto* emblem = new wxStaticBitmap(this, wxID_STATIC, GetBitmapResource(kEmblemName),
                                      wxDefaultPosition, wxSize(kEmblemSize, kEmblemSize), 0);
    header->Add(emblem, 0, wxALIGN_CENTER_VERTICAL | wxALL, kEmblemBorder);

    auto* title = new wxStaticText(this, wxID_STATIC, _("Quorvel+ WebServer"),
                                   wxDefaultPosition, wxDefaultSize, 0);
    title->SetForegroundColour(kTitleColour);
    title->SetFont(wxFont(kTitlePoints, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL,
                          wxFONTWEIGHT_BOLD, false, wxS("Tahoma")));
    // Proportion 1 gives the title the header row's spare width.
    header->Add(title, 1, wxALIGN_CENTER_VERTICAL | wxALL, kTitleBorder);

    auto* version = new wxStaticText(this, wxID_STATIC, _("Version 2.0 (2008-10-15)"),
                                     wxDefaultPosition, wxDefaultSize, wxNO_BORDER);
    outer->Add(version, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, kVersionBorder);

    auto* description = new wxStaticText(this, wxID_STATIC, _(kDescription), wxDefaultPosition,
                                         wxDefaultSize, wxNO_BORDER);
    // Wrapped before it is added, so the sizer takes its best size from the wrapped lines.
    description->Wrap(kDescriptionWrapWidth);
    outer->Add(description, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, kTextBorder);

    auto* credits = new wxStaticText(this, wxID_STATIC, _(kCredits), wxDefaultPosition,
                                     wxDefaultSize, wxNO_BORDER);
    outer->Add(credits, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, kTextBorder);

    // Only the label is translated; the URL stays as given.
    auto* link = new wxHyperlinkCtrl(this, ID_ABOUT_LINK, _(kWebSiteLabel), kWebSiteUrl,
                                     wxDefaultPosition, wxDefaultSize, wxHL_DEFAULT_STYLE);
    outer->Add(link, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, kLinkBorder);

    auto* close = new wxButton(this, ID_ABOUT_CLOSE, _("Close"), wxDefaultPosition,
                               wxDefaultSize, 0);
    outer->Add(close, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, kCloseBorder);
}

wxBitmap AboutDialog::GetBitmapResource(const wxString& name)
{
    // Any name other than the emblem's gets an empty bitmap.
    if (name != kEmblemName)
        return wxNullBitmap;
    return wxBitmap(EmblemXpm());
}

void AboutDialog::OnCloseClick(wxCommandEvent&)
{
    // The caller's ShowModal returns ID_ABOUT_CLOSE.
    EndModal(ID_ABOUT_CLOSE);
}
