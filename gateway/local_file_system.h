// Local file systems: every change to a file on them goes through this
// machine's kernel, so it shows at once in the file's times and raises
// inotify events. Network and user-space file systems (NFS, SMB, FUSE, a
// virtual machine's shared folders) can change without either, or report
// times from a cache of their own.
#ifndef QUORVEL_LOCAL_FILE_SYSTEM_H
#define QUORVEL_LOCAL_FILE_SYSTEM_H

#include <sys/vfs.h>

inline bool IsLocalFileSystem(const struct statfs& info)
{
    static const unsigned long kLocalFileSystems[] = {
        0xEF53,     // ext2, ext3, ext4
        0x58465342, // XFS
        0x9123683E, // Btrfs
        0x01021994, // tmpfs
        0xF2F52010, // F2FS
        0x794C7630, // overlay (a container's own files)
    };
    for (const unsigned long type : kLocalFileSystems)
        if (static_cast<unsigned long>(info.f_type) == type)
            return true;
    return false;
}

#endif // QUORVEL_LOCAL_FILE_SYSTEM_H
