#pragma once

#include <cstddef>
#include <deque>

#include "worker/log/request_log.h"

// How much the log view holds at most, like a terminal's scrollback: the
// newest lines up to either limit, whichever comes first. Each line costs
// the text view a few hundred bytes besides its text.
constexpr std::size_t kLogViewMaxLines = kLogKeptLines;
constexpr std::size_t kLogViewMaxChars = kLogKeptBytes;

// The bookkeeping of a bounded log view, without the view: the blocks of
// text (whole log groups, or a note) it holds, in order, with their sizes.
// Appending a block says how many characters must leave the top so the view
// stays within its limits. Only whole blocks leave, oldest first, so a group
// is never cut in two; the newest block always stays.
class LogScrollback
{
public:
    explicit LogScrollback(std::size_t maxLines = kLogViewMaxLines,
                           std::size_t maxChars = kLogViewMaxChars);

    // Records a block of `chars` characters holding `lines` line ends,
    // appended at the end of the view. Returns the number of characters to
    // remove from the top of the view (0 when it still fits).
    std::size_t Append(std::size_t chars, std::size_t lines);

    // Forgets the blocks and counts the view's present text as one block:
    // for text that did not come through Append (the user typed or cleared).
    void Restart(std::size_t chars, std::size_t lines);

    std::size_t Lines() const { return m_lines; }
    std::size_t Chars() const { return m_chars; }
    std::size_t Blocks() const { return m_blocks.size(); }

private:
    struct Block
    {
        std::size_t chars;
        std::size_t lines;
    };

    const std::size_t m_maxLines;
    const std::size_t m_maxChars;
    std::deque<Block> m_blocks;
    std::size_t m_lines = 0;
    std::size_t m_chars = 0;
};
