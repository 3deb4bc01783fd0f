#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>

// Window ids of the about box.
enum AboutDialogId
{
    ID_ABOUT_DIALOG = 10009,
    ID_ABOUT_LINK = 10010,
    ID_ABOUT_CLOSE = 10011
};

// Size asked for at construction; the layout's own size replaces it.
constexpr int kAboutWidth = 400;
constexpr int kAboutHeight = 200;

// The about box: emblem, name, version, description, credits and a link.
class AboutDialog : public wxDialog
{
    wxDECLARE_DYNAMIC_CLASS(AboutDialog);
    wxDECLARE_EVENT_TABLE();

public:
    AboutDialog() = default;
    AboutDialog(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                const wxSize& size, long style);
    ~AboutDialog() override;

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                const wxSize& size, long style);
    void CreateControls();

    static wxBitmap GetBitmapResource(const wxString& name);

private:
    void OnCloseClick(wxCommandEvent& event);
};
