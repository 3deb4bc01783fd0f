#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// Files up to this size are kept; larger ones go out zero-copy anyway.
constexpr std::size_t kLargestKeptFile = 64 * 1024 - 1;
// What all kept files may take together.
constexpr std::size_t kCacheCapacity = 8 * 1024 * 1024;

// Small files kept in memory by path, so that sending one again costs a
// stat instead of an open, a read and a close. Every use compares the file's
// current state (device, inode, size, modification and change times) with
// the one its content was read at, so an edit shows on the next request.
//
// Only files that have not changed for kSettledSeconds are kept: a file's
// times move in clock ticks, and two writes within one tick could otherwise
// leave a kept copy that looks current. Only files on local file systems are
// kept, whose times always tell about the latest write.
class SmallFileCache
{
public:
    // The service's cache, which its workers share: files up to
    // kLargestKeptFile, kCacheCapacity in all.
    SmallFileCache();
    SmallFileCache(std::size_t largestFile, std::size_t capacity);

    // The kept content of `path` if the file is still as `now` (from stat)
    // says; null otherwise.
    std::shared_ptr<const std::string> Find(const std::string& path, const struct stat& now);

    // Offers `content`, read whole from the open file `fd` at `path`, whose
    // state `read` (from fstat) was taken before the read. Kept when it is
    // small, complete, settled and local; when the cache is full, what it
    // held makes room.
    void Offer(const std::string& path, int fd, const struct stat& read,
               std::shared_ptr<const std::string> content);

private:
    struct Entry
    {
        struct stat state;
        std::shared_ptr<const std::string> content;
    };

    const std::size_t m_largestFile;
    const std::size_t m_capacity;
    std::mutex m_lock; // guards the entries and their total size
    std::unordered_map<std::string, Entry> m_entries;
    std::size_t m_size = 0;
};
