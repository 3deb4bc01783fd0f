/*
 * Keeps small files in memory, keyed by path, along with the stat state they were read at. Find
 * returns the content only while a fresh stat still matches that state on device, inode, size,
 * modification time and change time. Offer keeps content only when it is whole, at most
 * m_largestFile bytes, unchanged for two seconds and on a local file system. One mutex guards the
 * map and the running byte total.
 */
#include "serve/small_file_cache.h"

#include <sys/vfs.h>

#include <ctime>

#include "local_file_system.h"

namespace
{
// A file is kept once its last change is at least this old.
constexpr std::time_t kSettledSeconds = 2;

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// True when `time` is before `limit`.
bool Before(const timespec& time, const timespec& limit)
{
    // A strict comparison, so a time equal to the limit does not count as settled.
    return time.tv_sec < limit.tv_sec || (time.tv_sec == limit.tv_sec && time.tv_nsec < limit.tv_nsec);
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim);
}
} // namespace

SmallFileCache::SmallFileCache() : SmallFileCache(kLargestKeptFile, kCacheCapacity)
{
}

SmallFileCache::SmallFileCache(std::size_t largestFile, std::size_t capacity)
    : m_largestFile(largestFile), m_capacity(capacity)
{
}

std::shared_ptr<const std::string> SmallFileCache::Find(const std::string& path,
                                                        const struct stat& now)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_entries.find(path);
    if (found == m_entries.end() || !SameFile(found->second.state, now))
        return nullptr;
    return found->second.content;
}

void SmallFileCache::Offer(const std::string& path, int fd, const struct stat& read,
                           std::shared_ptr<const std::string> content)
{
    // A length that differs from the one reported (files under /proc
    // report none) means the state cannot vouch for the content.
    const std::size_t length = content ? content->size() : 0;
    // A 65536-byte file exceeds the default limit of 65535 and is not kept; an empty read is never
    // kept either.
    if (length == 0 || length > m_largestFile || length != static_cast<std::size_t>(read.st_size))
        return;
    timespec settled;
    clock_gettime(CLOCK_REALTIME, &settled);
    // If now is 12.4 s, the limit is 10.4 s, so a file changed at 10.5 s is passed over.
    settled.tv_sec -= kSettledSeconds;
    if (!Before(read.st_mtim, settled) || !Before(read.st_ctim, settled))
        return;
    struct statfs system;
    if (fstatfs(fd, &system) != 0 || !IsLocalFileSystem(system))
        return;

    std::lock_guard<std::mutex> hold(m_lock);
    const auto old = m_entries.find(path);
    if (old != m_entries.end())
    {
        // The old size is subtracted before the erase, so m_size stays the sum of the kept
        // contents.
        m_size -= old->second.content->size();
        m_entries.erase(old);
    }
    // When the new file would not fit, every entry is dropped instead of evicting them one by one;
    // the new file is then kept alone.
    if (m_size + length > m_capacity)
    {
        m_entries.clear();
        m_size = 0;
    }
    m_entries.emplace(path, Entry{read, std::move(content)});
    m_size += length;
}
