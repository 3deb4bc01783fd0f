#include "serve/file_reader.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Step by which ReadAll grows its buffer past the length it was told.
const std::size_t kReadAllStep = 64 * 1024;
} // namespace

FileReader::~FileReader()
{
    if (m_fd >= 0)
        close(m_fd);
}

FileVersion VersionOf(const struct stat& state)
{
    FileVersion version;
    version.length = static_cast<std::uint64_t>(state.st_size);
    version.modifiedSeconds = state.st_mtim.tv_sec;
    version.modifiedNanoseconds = state.st_mtim.tv_nsec;
    version.changedSeconds = state.st_ctim.tv_sec;
    version.changedNanoseconds = state.st_ctim.tv_nsec;
    version.inode = static_cast<std::uint64_t>(state.st_ino);
    return version;
}

bool FileReader::StatRegularFile(const std::string& path, struct stat& state)
{
    return stat(path.c_str(), &state) == 0 && S_ISREG(state.st_mode);
}

bool FileReader::Open(const std::string& path)
{
    // Not blocking: opening a named pipe (one put in the file's place since
    // it was looked at) would otherwise wait for a writer. Reads of regular
    // files never wait either way.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        close(fd);
        return false;
    }
    m_fd = fd;
    m_size = static_cast<std::uint64_t>(info.st_size);
    m_state = info;
    return true;
}

ssize_t FileReader::Read(char* into, std::size_t capacity)
{
    ssize_t got;
    do
        got = read(m_fd, into, capacity);
    while (got < 0 && errno == EINTR);
    return got;
}

bool FileReader::ReadAll(std::string& into, std::size_t limit)
{
    // The length found at open is read and no more; a file that reported no
    // length is read to its end (a read error must not pass as empty).
    const std::size_t known = static_cast<std::size_t>(std::min<std::uint64_t>(m_size, limit));
    std::string content(known, '\0');
    std::size_t filled = 0;
    for (;;)
    {
        if (filled == content.size())
        {
            if (known > 0 || filled >= limit)
                break;
            content.resize(std::min(limit, filled + kReadAllStep));
        }
        const ssize_t got = Read(&content[filled], content.size() - filled);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
    into.swap(content);
    return true;
}
