#pragma once

#include <functional>
#include <memory>

#include <wx/panel.h>

#include "worker/tls/trust_store.h"

class wxButton;

// Control ids of the trust buttons.
enum TrustButtonsId
{
    ID_TRUST_BUTTON = 10040,
    ID_UNTRUST_BUTTON = 10041
};

// "Trust local HTTPS" and "Untrust local HTTPS" side by side. A click runs
// the change on a thread of its own (certutil and update-ca-certificates
// can take seconds), with both buttons disabled meanwhile, then shows what
// was done where in a message box.
class TrustButtons : public wxPanel
{
public:
    explicit TrustButtons(wxWindow* parent);
    ~TrustButtons() override;

    // Where trusting goes: this user's places unless told otherwise.
    void UsePlaces(const TrustPlaces& places);

    // True while a change runs.
    bool Busy() const { return m_busy; }

private:
    // How a finished report reaches the GUI thread; the panel goes away
    // with the window, possibly before the report comes.
    struct HandOver;

    void OnTrustClick(wxCommandEvent& event);
    void OnUntrustClick(wxCommandEvent& event);
    // Trusts, or untrusts when `trust` is false.
    void Run(bool trust);
    void ShowReport(const TrustReport& report, bool trust);
    void ShowBusy(bool busy);

    wxButton* m_trustButton;
    wxButton* m_untrustButton;
    bool m_busy = false;
    std::function<TrustPlaces()> m_places;
    std::shared_ptr<HandOver> m_handOver;
};
