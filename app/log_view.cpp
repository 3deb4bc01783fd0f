#include "log_view.h"

#include <algorithm>
#include <string>

#include <wx/gdicmn.h>
#include <wx/textctrl.h>

#include "log_text.h"
#include "worker/log_entries.h"
#include "worker/request_log.h"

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
    long firstVisible = 0;
    if (!following)
    {
        // The view scrolls back to the reader's text only once the new text
        // is laid out; until then it still shows the old pixel position, and
        // the text there is not what the reader saw: keep the place asked for.
        if (m_restorePending && m_control->GetScrollPos(wxVERTICAL) == m_scrollWhenAsked)
            firstVisible = m_readerTop;
        else
            m_control->HitTest(wxPoint(0, 0), &firstVisible);
    }

    // Appending moves the cursor to the end and scrolls there; the scroll
    // only happens once the text is laid out, so the one asked for last wins.
    m_control->AppendText(text);
    const long cut = static_cast<long>(removed);
    if (cut > 0)
        m_control->Remove(0, cut);
    m_restorePending = !following;
    if (following)
    {
        m_control->ShowPosition(m_control->GetLastPosition());
        return;
    }
    // The text that was at the top moved up by what left: bring it back.
    m_readerTop = std::max(0L, firstVisible - cut);
    m_scrollWhenAsked = m_control->GetScrollPos(wxVERTICAL);
    m_control->ShowPosition(m_readerTop);
}

bool LogView::FollowsEnd() const
{
    const int range = m_control->GetScrollRange(wxVERTICAL);
    const int thumb = m_control->GetScrollThumb(wxVERTICAL);
    const int position = m_control->GetScrollPos(wxVERTICAL);
    // Within a line of the end counts as at the end.
    return position + thumb >= range - m_control->GetCharHeight();
}
