#pragma once

#include <cstddef>
#include <string>

#include <sys/types.h>

// Files that hold keys and certificates: written whole under a temporary
// name and renamed into place, so that a reader never sees half a file, and
// created with their final mode, so that no other user can open a private
// one even for a moment.

// Creates `path` and every missing folder above it with `mode` (the umask
// may take permissions away, never add them). False with `error` (for a
// person) when a folder cannot be made.
bool MakeFolders(const std::string& path, mode_t mode, std::string& error);

// A folder held open and locked against other processes doing the same
// (flock), so that two programs starting at once do not both write it.
class LockedFolder
{
public:
    // Check Descriptor() >= 0; `error` says why not.
    LockedFolder(const std::string& path, std::string& error);
    ~LockedFolder();
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;

    int Descriptor() const { return m_descriptor; }

private:
    int m_descriptor = -1;
};

// Largest file read back: far above any certificate or key kept here.
constexpr std::size_t kMaxReadFileSize = 1 << 20;

// Reads the file `name` in `folder` (a descriptor), following no link.
bool ReadFileIn(int folder, const std::string& name, std::string& contents, std::string& error);

// Replaces (or creates) the file `name` in `folder` with `contents`, with
// `mode` from its creation on.
bool ReplaceFileIn(int folder, const std::string& name, const std::string& contents, mode_t mode,
                   std::string& error);
