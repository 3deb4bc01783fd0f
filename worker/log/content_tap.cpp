/*
 * Passes each piece from the wrapped source on unchanged, keeping the text's running length up to
 * the first NUL and its first kKeptText bytes; Entry hands both to StreamedContentEntry.
 */
#include "log/content_tap.h"

#include "log/log_entries.h"

namespace
{
// The cut needs the byte after the most it shows.
constexpr std::size_t kKeptText = kMaxLoggedBody + 1;
} // namespace

ContentTap::ContentTap(std::shared_ptr<BodySource> source) : m_source(std::move(source))
{
}

BodySource::Piece ContentTap::Next(std::string& piece)
{
    const Piece got = m_source->Next(piece);
    if (got != Piece::More || m_textEnded)
        return got;
    const std::string_view text = TextUpToNul(piece);
    // Once a NUL has come, the text is over and later pieces add nothing.
    m_textEnded = text.size() < piece.size();
    m_textLength += text.size();
    if (m_textStart.size() < kKeptText)
        m_textStart.append(text.substr(0, kKeptText - m_textStart.size()));
    return got;
}

std::string ContentTap::Entry(std::string_view stamp) const
{
    return StreamedContentEntry(stamp, m_textStart, m_textLength);
}
