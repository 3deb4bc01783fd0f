#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

// The newest log text kept for the window, like a terminal's scrollback:
// the log view holds at most this much.
constexpr std::size_t kLogKeptLines = 10000;
constexpr std::size_t kLogKeptBytes = 2 * 1024 * 1024;

// What the window lays out in one go (a single larger group goes alone):
// the text view spends tens of microseconds per line laying it out, so this
// keeps the GUI thread busy with the log only briefly at a time.
constexpr std::size_t kLogSliceLines = 300;
constexpr std::size_t kLogSliceBytes = 48 * 1024;

// What the hand-over holds at most: a few slices, so that what the window
// takes next is never far behind the newest; the groups of one request at
// the fullest level fit in it.
constexpr std::size_t kHandOverLines = 5 * kLogSliceLines;
constexpr std::size_t kHandOverBytes = 8 * kLogSliceBytes;

// What one drain takes: groups to be shown, oldest first, and how many
// groups were dropped (oldest first) before them because more arrived than
// could be kept.
struct LogBatch
{
    std::uint64_t skipped = 0;
    std::vector<std::string> groups;

    bool Empty() const { return skipped == 0 && groups.empty(); }
};

// Carries log text from request workers to the GUI thread.
//
// A worker never touches a window: it posts each group of entries (request
// with headers; body; response) here as one string, so groups from different
// workers never split. The window attaches a wake-up that schedules a drain
// on the GUI thread; each drain takes the oldest groups up to a slice.
//
// The hand-over is bounded: when more is pending than the window can show
// soon (a burst, a load test), the oldest whole groups are dropped and
// counted, so memory stays flat at any rate and the window shows the newest. Once the
// window detaches, later groups are dropped, so a worker that outlives the
// window touches nothing that is gone.
class RequestLog
{
public:
    using WakeUp = std::function<void()>;

    explicit RequestLog(std::size_t maxLines = kHandOverLines,
                        std::size_t maxBytes = kHandOverBytes);

    // GUI thread. `wakeUp` runs on a worker thread, under this object's lock,
    // when a group arrives while nothing is pending; it must only schedule.
    void Attach(WakeUp wakeUp);
    // GUI thread. After it returns, no wake-up runs and posts are dropped.
    void Detach();

    // Any thread: appends one whole group of log text (raw bytes).
    void Post(std::string group);

    // GUI thread: the oldest pending groups, as many as fit in `maxLines`
    // line ends and `maxBytes` bytes but at least one, with the count of
    // groups dropped before them. The rest stays pending.
    LogBatch Take(std::size_t maxLines = std::numeric_limits<std::size_t>::max(),
                  std::size_t maxBytes = std::numeric_limits<std::size_t>::max());
    // Everything pending as one text: the note on dropped groups, then the
    // groups.
    std::string TakeAll();
    // GUI thread: true when groups or a count of dropped ones are pending.
    bool Pending();

private:
    struct Group
    {
        std::string text;
        std::size_t lines;
    };

    const std::size_t m_maxLines;
    const std::size_t m_maxBytes;

    std::mutex m_lock; // guards everything below
    std::deque<Group> m_groups;
    std::size_t m_lines = 0; // line ends in m_groups
    std::size_t m_bytes = 0; // bytes in m_groups
    std::uint64_t m_skipped = 0;
    WakeUp m_wakeUp;
    bool m_attached = false;
};
