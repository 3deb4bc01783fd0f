#include "log_view.h"

#include <algorithm>
#include <string>

#include <wx/gdicmn.h>
#include <wx/textctrl.h>

#include "log_text.h"
#include "worker/log/log_entries.h"
#include "worker/log/request_log.h"

LogView::LogView(wxTextCtrl* control)
    : m_control(control)
{
}

void LogView::Show(const LogBatch& batch)
{
    if (batch.Empty())
        return;
    const long present = m_control->GetLastPosition();
    if (static_cast<std::size_t>(present) != m_scrollback.Chars())
        m_scrollback.Restart(static_cast<std::size_t>(present),
                             static_cast<std::size_t>(m_control->GetNumberOfLines() - 1));

    wxString text;
    std::size_t removed = 0;
    const auto add = [&](const std::string& bytes) {
        const wxString shown = LogText(bytes);
        // Positions in the control count characters, as wxString does.
        removed += m_scrollback.Append(
            shown.length(), static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
        text += shown;
    };
    if (batch.skipped > 0)
        add(SkippedEntriesNote(batch.skipped));
    for (const std::string& group : batch.groups)
        add(group);

    const bool following = FollowsEnd();
    long selectionStart = 0;
    long selectionEnd = 0;
    m_control->GetSelection(&selectionStart, &selectionEnd);
    if (selectionStart == selectionEnd && selectionEnd == m_control->GetLastPosition())
    {
        // The cursor is at the end and nothing is selected (as after every
        // earlier batch): writing there adds the text without moving the
        // view, which scrolls along only if it showed the end.
        m_control->WriteText(text);
    }
    else
    {
        // The reader clicked or selected in the view: appending moves the
        // cursor to the end and scrolls there, so ask for the reader's text
        // again. The scroll waits for the layout; the one asked last wins,
        // and its mark moves with the text when the top goes below.
        long top = 0;
        if (!following)
            m_control->HitTest(wxPoint(0, 0), &top);
        m_control->AppendText(text);
        if (!following)
            m_control->ShowPosition(top);
    }
    // The text view keeps what it shows in place when text above it goes.
    if (removed > 0)
        m_control->Remove(0, static_cast<long>(removed));
    if (following)
        m_control->ShowPosition(m_control->GetLastPosition());
}

bool LogView::FollowsEnd() const
{
    const int range = m_control->GetScrollRange(wxVERTICAL);
    const int thumb = m_control->GetScrollThumb(wxVERTICAL);
    const int position = m_control->GetScrollPos(wxVERTICAL);
    // Within a line of the end counts as at the end.
    return position + thumb >= range - m_control->GetCharHeight();
}
