// The about box and the emblem it shares with the window icon.

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "about_dialog.h"
#include "app_test_support.h"
#include "emblem.h"

namespace
{
// Delivers a button event with the close button's id to the dialog's own handler, so the dialog
// ends as if that button were pressed.
void ClickClose(wxDialog& dialog)
{
    wxCommandEvent click(wxEVT_BUTTON, ID_ABOUT_CLOSE);
    dialog.GetEventHandler()->ProcessEvent(click);
}
}

// Builds the box directly rather than through the window's button and checks what it contains:
// exactly four static texts and one 32 by 32 emblem, the title's colour, size and weight, a
// wrapped two-paragraph description, the link and the Close button.
TEST_F(WindowTest, AboutBoxShowsItsRowsInOrder)
{
    WebServerMain& window = OpenWindow();
    AboutDialog about(&window, ID_ABOUT_DIALOG, "About Quorvel+", wxDefaultPosition,
                      wxSize(400, 200), wxDEFAULT_DIALOG_STYLE);
    EXPECT_EQ(about.GetId(), 10009);
    EXPECT_EQ(about.GetBackgroundColour(), wxColour(255, 255, 255));
    EXPECT_FALSE(about.HasFlag(wxRESIZE_BORDER));

    std::vector<wxStaticText*> texts;
    wxStaticBitmap* emblem = nullptr;
    for (wxWindow* child : about.GetChildren())
    {
        // GetChildren lists children in creation order, which texts[0] to texts[3] below rely on.
        if (auto* text = wxDynamicCast(child, wxStaticText))
            texts.push_back(text);
        if (auto* bitmap = wxDynamicCast(child, wxStaticBitmap))
            emblem = bitmap;
    }
    ASSERT_EQ(texts.size(), 4u);
    ASSERT_NE(emblem, nullptr);
    EXPECT_EQ(emblem->GetId(), wxID_STATIC);
    EXPECT_TRUE(emblem->GetBitmap().IsOk());
    EXPECT_EQ(emblem->GetBitmap().GetSize(), wxSize(32, 32));

    wxStaticText* title = texts[0];
    EXPECT_EQ(title->GetLabel(), "Quorvel+ WebServer");
    EXPECT_EQ(title->GetForegroundColour(), wxColour(0, 64, 128));
    EXPECT_EQ(title->GetFont().GetPointSize(), 12);
    EXPECT_EQ(title->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);

    EXPECT_EQ(texts[1]->GetLabel(), "Version 2.0 (2008-10-15)");
    const wxString description = texts[2]->GetLabel();
    wxString unwrapped = description;
    // The description is wrapped with line breaks, so they become blanks before its opening
    // sentence is matched; the blank line between its paragraphs is checked on the unchanged
    // label.
    unwrapped.Replace("\n", " ");
    EXPECT_TRUE(unwrapped.StartsWith(
        "Quorvel+ is a simple HTTP server with PHP support, full request/response logging "
        "and other useful features."))
        << description;
    EXPECT_TRUE(description.Contains("\n\n")) << "a second paragraph";
    // The wrapping keeps the description within the 400 pixels of width asked for.
    EXPECT_LE(texts[2]->GetSize().x, 400);
    EXPECT_FALSE(texts[3]->GetLabel().empty());
    for (wxStaticText* text : texts)
        EXPECT_EQ(text->GetId(), wxID_STATIC);

    auto* link = wxDynamicCast(about.FindWindow(ID_ABOUT_LINK), wxHyperlinkCtrl);
    ASSERT_NE(link, nullptr);
    EXPECT_FALSE(link->GetURL().empty());
    auto* close = wxDynamicCast(about.FindWindow(ID_ABOUT_CLOSE), wxButton);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->GetLabel(), "Close");

    // The layout decides the size, not the 400 by 200 asked for.
    EXPECT_EQ(about.GetSize(), about.GetMinSize());
    EXPECT_NE(about.GetSize(), wxSize(400, 200));
}

// Each round queues a lambda before the click; it runs inside the modal loop the click starts,
// finds the box modal, closes it and records that. The click returns only once the box is closed,
// so caption and closed can be read right after it. ProcessIdle then lets the library delete the
// destroyed box, so the next round must find a new one.
TEST_F(WindowTest, AboutButtonShowsAFreshBoxEachTimeThatCloseEnds)
{
    WebServerMain& window = OpenWindow();
    for (int round = 0; round < 2; ++round)
    {
        wxString caption;
        bool closed = false;
        wxTheApp->CallAfter([&] {
            AboutDialog* about = FindTopLevel<AboutDialog>();
            ASSERT_NE(about, nullptr);
            ASSERT_TRUE(about->IsModal());
            caption = about->GetTitle();
            ClickClose(*about);
            closed = !about->IsModal();
        });
        Click(ID_ABOUT_BUTTON);
        EXPECT_EQ(caption, "About Quorvel+") << "round " << round;
        EXPECT_TRUE(closed) << "round " << round;
        wxTheApp->ProcessIdle();
        EXPECT_EQ(FindTopLevel<AboutDialog>(), nullptr) << "round " << round;
    }
    EXPECT_TRUE(window.IsShown());
}

TEST_F(WindowTest, AboutBoxCloseReturnsItsId)
{
    WebServerMain& window = OpenWindow();
    AboutDialog about(&window, ID_ABOUT_DIALOG, "About Quorvel+", wxDefaultPosition,
                      wxSize(400, 200), wxDEFAULT_DIALOG_STYLE);
    // The queued close runs inside ShowModal's own loop; without CallAfter ShowModal would wait
    // with nothing to end it.
    about.CallAfter([&about] { ClickClose(about); });
    EXPECT_EQ(about.ShowModal(), 10011);
}

// Both lookups accept only this exact name: an empty name, another case, another extension or
// another file gives an invalid bitmap or icon.
TEST(Emblem, OnlyTheExactResourceNameGivesAnImage)
{
    EXPECT_TRUE(AboutDialog::GetBitmapResource("quorvel32.xpm").IsOk());
    EXPECT_EQ(AboutDialog::GetBitmapResource("quorvel32.xpm").GetSize(), wxSize(32, 32));
    EXPECT_TRUE(WebServerMain::GetIconResource("quorvel32.xpm").IsOk());
    const char* const others[] = {"", "Quorvel32.xpm", "quorvel32.png", "other.xpm"};
    for (const char* other : others)
    {
        EXPECT_FALSE(AboutDialog::GetBitmapResource(other).IsOk()) << other;
        EXPECT_FALSE(WebServerMain::GetIconResource(other).IsOk()) << other;
    }
}

TEST(Emblem, Is32By32In120TintsOfBlueFromWhite)
{
    const char* const* xpm = EmblemXpm();
    int width = 0, height = 0, colours = 0, perPixel = 0;
    // The first XPM string holds width, height, colour count and characters per pixel.
    ASSERT_EQ(std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colours, &perPixel), 4);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
    ASSERT_EQ(colours, 120);
    ASSERT_EQ(perPixel, 2);

    std::map<std::string, unsigned> tints; // code to red/green level
    for (int i = 1; i <= colours; ++i)
    {
        const std::string line = xpm[i];
        unsigned red = 0, green = 0, blue = 0;
        // Offset 2 skips the two-character code; each colour must have equal red and green and
        // full blue, so only the red level is kept as the tint.
        ASSERT_EQ(std::sscanf(line.c_str() + 2, " c #%2x%2x%2x", &red, &green, &blue), 3) << line;
        EXPECT_EQ(red, green) << line;
        EXPECT_EQ(blue, 255u) << line;
        tints[line.substr(0, 2)] = red;
    }
    // A repeated code would overwrite its map entry and leave fewer than 120.
    EXPECT_EQ(tints.size(), 120u) << "codes are unique";
    // xpm[colours + 1] is the first pixel row, and its first two characters are the top-left
    // pixel's code.
    EXPECT_EQ(tints[std::string(xpm[32 * 0 + colours + 1], 2)], 255u) << "white corner";

    unsigned darkest = 255;
    for (int row = 0; row < height; ++row)
    {
        const char* pixels = xpm[colours + 1 + row];
        // Two characters for each of 32 pixels make every row 64 characters long.
        ASSERT_EQ(std::strlen(pixels), 64u) << "row " << row;
        for (int x = 0; x < width; ++x)
        {
            const auto tint = tints.find(std::string(pixels + 2 * x, 2));
            ASSERT_NE(tint, tints.end()) << "row " << row << " column " << x;
            darkest = std::min(darkest, tint->second);
        }
    }
    // A tint level under 128 somewhere shows the picture holds more than near-white.
    EXPECT_LT(darkest, 128u) << "the picture is not blank";
}
