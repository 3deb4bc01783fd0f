/*
 * Puts the file helpers of private_files.h on plain POSIX calls. MakeFolders builds a path folder
 * by folder, and LockedFolder holds an flock on an open folder descriptor. ReadFileIn and
 * ReplaceFileIn work relative to that descriptor with O_NOFOLLOW, so a link at the final name is
 * never followed. ReplaceFileIn writes a hidden temporary file, sets its mode, syncs it, renames
 * it over the target and then syncs the folder. Every failure comes back as false, with a message
 * built from strerror.
 */
#include "tls/private_files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string Failure(const std::string& what, int code)
{
    return what + ": " + std::strerror(code);
}

// Writes all of `data`; a signal's interruption is retried.
bool WriteAll(int descriptor, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size())
    {
        const ssize_t wrote = write(descriptor, data.data() + done, data.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure; retrying it could loop forever.
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}
} // namespace

bool MakeFolders(const std::string& path, mode_t mode, std::string& error)
{
    if (path.empty())
    {
        error = "no folder named";
        return false;
    }
    // The search starts at 1 so that the leading slash of an absolute path gives no empty prefix.
    // "/a/b" makes "/a" and then "/a/b", and a path with no slash is made in a single step.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1))
    {
        const std::string folder = path.substr(0, end);
        if (mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
        {
            error = Failure("cannot create the folder " + folder, errno);
            return false;
        }
        if (end == std::string::npos)
            break;
    }
    struct stat made;
    // stat follows links, so a link to a folder is accepted as the folder.
    if (stat(path.c_str(), &made) != 0 || !S_ISDIR(made.st_mode))
    {
        error = path + " is not a folder";
        return false;
    }
    return true;
}

LockedFolder::LockedFolder(const std::string& path, std::string& error)
{
    m_descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_descriptor < 0)
    {
        error = Failure("cannot open the folder " + path, errno);
        return;
    }
    int locked;
    // Blocks until any other holder releases the lock; a signal only restarts the wait.
    do
        locked = flock(m_descriptor, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
    {
        error = Failure("cannot lock the folder " + path, errno);
        close(m_descriptor);
        m_descriptor = -1;
    }
}

LockedFolder::~LockedFolder()
{
    // Closing the last descriptor releases the lock.
    if (m_descriptor >= 0)
        close(m_descriptor);
}

bool ReadFileIn(int folder, const std::string& name, std::string& contents, std::string& error)
{
    const int file = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0)
    {
        error = Failure("cannot read " + name, errno);
        return false;
    }
    contents.clear();
    char block[4096];
    for (;;)
    {
        const ssize_t got = read(file, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            error = Failure("cannot read " + name, errno);
            close(file);
            return false;
        }
        if (got == 0)
            break;
        contents.append(block, static_cast<std::size_t>(got));
        // Checked after each block, so up to one block past the cap is read before giving up.
        if (contents.size() > kMaxReadFileSize)
        {
            error = name + " is far too large to be a key or certificate";
            close(file);
            return false;
        }
    }
    close(file);
    return true;
}

bool ReplaceFileIn(int folder, const std::string& name, const std::string& contents, mode_t mode,
                   std::string& error)
{
    // For "ca.key" the temporary file is ".ca.key.new", in the same folder so that the rename
    // stays within one file system.
    const std::string temporary = "." + name + ".new";
    // Left over from a write that was cut short.
    unlinkat(folder, temporary.c_str(), 0);
    const int file = openat(folder, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (file < 0)
    {
        error = Failure("cannot write " + name, errno);
        return false;
    }
    // The umask may have narrowed the mode: a shared file must stay readable.
    const bool written = fchmod(file, mode) == 0 && WriteAll(file, contents) && fsync(file) == 0;
    // Saved before close, which may change errno.
    const int writeError = errno;
    close(file);
    if (!written || renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
    {
        error = Failure("cannot write " + name, written ? errno : writeError);
        unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    // The rename itself lasts once the folder is on disk.
    fsync(folder);
    return true;
}
