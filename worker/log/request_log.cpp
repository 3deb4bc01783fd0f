/*
 * Queues whole log groups from any thread under one mutex, keeping their total line ends and
 * bytes. Post drops and counts the oldest groups past the caps; Take and TakeAll remove groups
 * oldest first for the GUI thread. The wake-up runs only on the move from nothing pending to
 * pending, so one drain is scheduled per burst, not per group.
 */
#include "log/request_log.h"

#include <algorithm>
#include <utility>

#include "log/log_entries.h"

RequestLog::RequestLog(std::size_t maxLines, std::size_t maxBytes)
    : m_maxLines(maxLines), m_maxBytes(maxBytes)
{
}

void RequestLog::Attach(WakeUp wakeUp)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_wakeUp = std::move(wakeUp);
    m_attached = true;
}

void RequestLog::Detach()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_attached = false;
    m_wakeUp = nullptr;
    m_groups.clear();
    m_lines = m_bytes = 0;
    m_skipped = 0;
}

void RequestLog::Post(std::string group)
{
    if (group.empty())
        return;
    // Counting before the lock keeps the scan out of the locked section.
    const auto lines = static_cast<std::size_t>(std::count(group.begin(), group.end(), '\n'));
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_attached)
        return;
    // Only when nothing was pending is no drain due, so only then must the window be woken.
    const bool wasIdle = m_groups.empty() && m_skipped == 0;
    m_lines += lines;
    m_bytes += group.size();
    m_groups.push_back(Group{std::move(group), lines});
    // Whole groups leave from the front; the newest always stays.
    while (m_groups.size() > 1 && (m_lines > m_maxLines || m_bytes > m_maxBytes))
    {
        m_lines -= m_groups.front().lines;
        m_bytes -= m_groups.front().text.size();
        m_groups.pop_front();
        ++m_skipped;
    }
    if (wasIdle && m_wakeUp)
        m_wakeUp();
}

LogBatch RequestLog::Take(std::size_t maxLines, std::size_t maxBytes)
{
    std::lock_guard<std::mutex> hold(m_lock);
    LogBatch batch;
    batch.skipped = m_skipped;
    m_skipped = 0;
    std::size_t lines = 0;
    std::size_t bytes = 0;
    while (!m_groups.empty())
    {
        Group& oldest = m_groups.front();
        // The first group is always taken, even past the limits, so a group larger than a slice
        // still drains.
        if (!batch.groups.empty()
            && (lines + oldest.lines > maxLines || bytes + oldest.text.size() > maxBytes))
            break;
        lines += oldest.lines;
        bytes += oldest.text.size();
        m_lines -= oldest.lines;
        m_bytes -= oldest.text.size();
        batch.groups.push_back(std::move(oldest.text));
        m_groups.pop_front();
    }
    return batch;
}

std::string RequestLog::TakeAll()
{
    // Take with its defaults has no limits, so this empties the queue.
    const LogBatch batch = Take();
    std::string text = batch.skipped > 0 ? SkippedEntriesNote(batch.skipped) : std::string();
    for (const std::string& group : batch.groups)
        text += group;
    return text;
}

bool RequestLog::Pending()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return !m_groups.empty() || m_skipped > 0;
}
