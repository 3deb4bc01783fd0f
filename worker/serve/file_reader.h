#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "http/conditional_requests.h"

// A file's validators as its state gives them.
FileVersion VersionOf(const struct stat& state);

// A file opened read-only by its byte path, so names that are not valid
// UTF-8 work too. Closed when the reader goes.
class FileReader
{
public:
    FileReader() = default;
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // True for an existing regular file (links followed; a folder is not),
    // whose state is then in `state`.
    static bool StatRegularFile(const std::string& path, struct stat& state);

    // Opens an existing regular file (links followed); false for anything
    // else, a folder or a pipe included, which is never waited on.
    bool Open(const std::string& path);
    // The length the file had when it was opened.
    std::uint64_t Size() const { return m_size; }
    // Its state when it was opened: what its validators are made of.
    FileVersion Version() const { return VersionOf(m_state); }
    // What fstat told at open.
    const struct stat& State() const { return m_state; }
    // The open descriptor, for sending straight from it.
    int Descriptor() const { return m_fd; }

    // Reads at most `capacity` bytes: the count, 0 at the end, -1 on error.
    ssize_t Read(char* into, std::size_t capacity);
    // Reads the length the file had at open (a file that reported none, as
    // those under /proc do, to its end), at most `limit` bytes; false on an
    // error.
    bool ReadAll(std::string& into, std::size_t limit);

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
    struct stat m_state {};
};
