// Which files the cache of small files keeps, and what it gives back.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "local_file_system.h"
#include "serve/small_file_cache.h"
#include "worker_fixture.h"

namespace
{
// Holds a read-only descriptor and the stat taken through it; the test offers both with the
// content and looks entries up by that stat. The descriptor is closed when the object ends.
struct OpenFile
{
    explicit OpenFile(const std::string& path) : fd(open(path.c_str(), O_RDONLY))
    {
        fstat(fd, &state);
    }
    ~OpenFile() { close(fd); }
    int fd;
    struct stat state
    {
    };
};

// Wraps text in the shared, constant string that Offer takes as the content read.
std::shared_ptr<const std::string> Text(const std::string& text)
{
    return std::make_shared<const std::string>(text);
}
} // namespace

TEST(SmallFileCache, KeepsSettledSmallFilesReadWholeWithinItsCapacity)
{
    TempFolder root;
    struct statfs system;
    // The test skips when statfs fails or reports a file system that IsLocalFileSystem does not
    // accept.
    if (statfs(root.Path().c_str(), &system) != 0 || !IsLocalFileSystem(system))
        GTEST_SKIP() << "the temporary folder is not on a local file system";
    root.Write("a.txt", "aaa");
    root.Write("b.txt", "bbb");
    // A file is kept once its last change is a couple of seconds old.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    // Written after the pause, so its change is recent while a.txt and b.txt are more than two
    // seconds old.
    root.Write("fresh.txt", "new");
    const std::string a = root.Path() + "/a.txt";
    const std::string b = root.Path() + "/b.txt";
    const std::string fresh = root.Path() + "/fresh.txt";
    const OpenFile aFile(a), bFile(b), freshFile(fresh);

    // The cases below bear out the arguments: 3 is the largest size kept (3 bytes are kept, 4
    // refused), and 5 is the capacity in bytes.
    SmallFileCache cache(3, 5);
    cache.Offer(a, aFile.fd, aFile.state, Text("aaa"));
    ASSERT_NE(cache.Find(a, aFile.state), nullptr);
    EXPECT_EQ(*cache.Find(a, aFile.state), "aaa");

    struct Case
    {
        const char* name;
        std::string path;
        const OpenFile& file;
        std::shared_ptr<const std::string> content;
    };
    // Each case is offered and then must miss: a change too recent, 2 bytes read against a stat
    // size of 3, 4 bytes over the limit of 3, and no content.
    const Case refused[] = {
        {"changed moments ago", fresh, freshFile, Text("new")},
        {"read shorter than its state says (as files under /proc)", b, bFile, Text("bb")},
        {"larger than the largest kept", b, bFile, Text("bbbb")},
        {"nothing read", b, bFile, nullptr},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.name);
        cache.Offer(c.path, c.file.fd, c.file.state, c.content);
        EXPECT_EQ(cache.Find(c.path, c.file.state), nullptr);
    }

    // The state the content was read at must still hold.
    struct stat later = aFile.state;
    // Flipping the lowest bit of the change time's nanoseconds gives a stat unlike the one
    // offered, so the entry no longer matches.
    later.st_ctim.tv_nsec ^= 1;
    EXPECT_EQ(cache.Find(a, later), nullptr);

    // Past the capacity (5 bytes), what was kept makes room.
    cache.Offer(b, bFile.fd, bFile.state, Text("bbb"));
    EXPECT_EQ(cache.Find(a, aFile.state), nullptr);
    ASSERT_NE(cache.Find(b, bFile.state), nullptr);
    EXPECT_EQ(*cache.Find(b, bFile.state), "bbb");
}
