/*
 * Provides two buttons that trust or untrust local HTTPS on a detached thread and report back on
 * the GUI thread. Run disables both buttons, evaluates m_places and starts the thread. The thread
 * locks the shared HandOver and, if the panel still exists, queues ShowReport with CallAfter.
 * ShowReport enables the buttons again and shows the report. The destructor clears the panel
 * pointer under that same lock.
 */
#include "trust_buttons.h"

#include <mutex>
#include <system_error>
#include <thread>

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "log_text.h"

namespace
{
constexpr int kButtonGap = 5;
}

// The worker hands its report over under the lock, and only while the panel
// lives: the panel's end clears it under the same lock, so the worker never
// reaches a panel that is gone, and a report already queued goes with the
// panel's pending events.
struct TrustButtons::HandOver
{
    std::mutex lock;
    TrustButtons* panel = nullptr;
};

// m_places defaults to a function, so this user's places are looked up afresh at each Run rather
// than once here.
TrustButtons::TrustButtons(wxWindow* parent)
    : wxPanel(parent, wxID_ANY), m_places([] { return TrustPlaces::OfThisUser(); }),
      m_handOver(std::make_shared<HandOver>())
{
    m_handOver->panel = this;
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(row);
    m_trustButton = new wxButton(this, ID_TRUST_BUTTON, _("Trust local HTTPS"));
    m_trustButton->SetToolTip(
        _("Make this user's browsers (and, as root, the system) trust the local certificate "
          "authority for HTTPS on localhost"));
    row->Add(m_trustButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kButtonGap);
    m_untrustButton = new wxButton(this, ID_UNTRUST_BUTTON, _("Untrust local HTTPS"));
    m_untrustButton->SetToolTip(_("Remove every copy of that trust again"));
    row->Add(m_untrustButton, 0, wxALIGN_CENTER_VERTICAL);
    Bind(wxEVT_BUTTON, &TrustButtons::OnTrustClick, this, ID_TRUST_BUTTON);
    Bind(wxEVT_BUTTON, &TrustButtons::OnUntrustClick, this, ID_UNTRUST_BUTTON);
}

TrustButtons::~TrustButtons()
{
    // Taking the lock waits out a worker that is queuing its report; any worker that locks later
    // finds null and drops its report.
    const std::lock_guard<std::mutex> guard(m_handOver->lock);
    m_handOver->panel = nullptr;
}

void TrustButtons::UsePlaces(const TrustPlaces& places)
{
    // The lambda holds its own copy of `places`, so every later Run uses this set until UsePlaces
    // is called again.
    m_places = [places] { return places; };
}

void TrustButtons::OnTrustClick(wxCommandEvent&)
{
    Run(true);
}

void TrustButtons::OnUntrustClick(wxCommandEvent&)
{
    Run(false);
}

void TrustButtons::Run(bool trust)
{
    if (m_busy)
        return;
    ShowBusy(true);
    try
    {
        // m_places() runs here on the GUI thread; the thread keeps its own shared_ptr to HandOver,
        // so the lock outlives the panel.
        std::thread([handOver = m_handOver, places = m_places(), trust] {
            const TrustReport report = trust ? TrustLocalHttps(places) : UntrustLocalHttps(places);
            const std::lock_guard<std::mutex> guard(handOver->lock);
            if (TrustButtons* panel = handOver->panel)
                panel->CallAfter([panel, report, trust] { panel->ShowReport(report, trust); });
        }).detach();
    }
    catch (const std::system_error& error)
    {
        // No thread means no report will come, so the buttons are enabled again here.
        ShowBusy(false);
        wxMessageBox(LogText(std::string("cannot start a thread: ") + error.what()),
                     _("Local HTTPS"), wxOK | wxICON_ERROR, this);
    }
}

void TrustButtons::ShowReport(const TrustReport& report, bool trust)
{
    ShowBusy(false);
    if (!report.Succeeded())
        wxMessageBox(LogText("Not everything could be done:\n\n" + report.Text()),
                     _("Local HTTPS: a step failed"), wxOK | wxICON_WARNING, this);
    else
        wxMessageBox(LogText(report.Text()),
                     trust ? _("Local HTTPS trusted") : _("Local HTTPS untrusted"),
                     wxOK | wxICON_INFORMATION, this);
}

void TrustButtons::ShowBusy(bool busy)
{
    m_busy = busy;
    m_trustButton->Enable(!busy);
    m_untrustButton->Enable(!busy);
}
