#pragma once

#include "log_scrollback.h"

class wxTextCtrl;
struct LogBatch;

// Shows drained log batches in the window's text control, keeping it within
// the scrollback limits: old groups leave the top as new ones arrive. A
// batch whose older groups were dropped starts with a line saying how many.
// The view follows the newest line unless the user has scrolled up to read;
// then the text they look at stays where it is.
class LogView
{
public:
    explicit LogView(wxTextCtrl* control);

    // GUI thread: appends one batch in a single change of the control.
    void Show(const LogBatch& batch);

    const LogScrollback& Scrollback() const { return m_scrollback; }

private:
    // True when the last line is in sight (or nothing is to scroll).
    bool FollowsEnd() const;

    wxTextCtrl* m_control; // not owned
    LogScrollback m_scrollback;
};
