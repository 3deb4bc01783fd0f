/*
 * Tracks the sizes of the blocks a log view holds in a deque with running totals; Append adds a
 * block and trims the oldest whole blocks, and Restart resets the count to one block.
 */
#include "log_scrollback.h"

LogScrollback::LogScrollback(std::size_t maxLines, std::size_t maxChars)
    : m_maxLines(maxLines), m_maxChars(maxChars)
{
}

std::size_t LogScrollback::Append(std::size_t chars, std::size_t lines)
{
    m_blocks.push_back(Block{chars, lines});
    m_chars += chars;
    m_lines += lines;
    std::size_t removed = 0;
    // With 100 lines allowed, blocks of 60 and 50 lines total 110, so the first block goes and its
    // characters are returned; a lone block stays even when it is over both limits.
    while (m_blocks.size() > 1 && (m_lines > m_maxLines || m_chars > m_maxChars))
    {
        const Block& oldest = m_blocks.front();
        removed += oldest.chars;
        m_chars -= oldest.chars;
        m_lines -= oldest.lines;
        m_blocks.pop_front();
    }
    return removed;
}

void LogScrollback::Restart(std::size_t chars, std::size_t lines)
{
    m_blocks.clear();
    m_chars = m_lines = 0;
    if (chars > 0)
        Append(chars, lines);
}
