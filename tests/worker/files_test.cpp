// File answers beyond the plain case: streamed large files, files that
// cannot be opened or read.
#include "worker_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace
{
// The size up to which text files are read whole to be logged, and one
// just past it.
const std::size_t kLargestWholeSize = 4 * 1024 * 1024;
const std::size_t kLargeSize = kLargestWholeSize + 5;

std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

bool CanOpen(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}
} // namespace

using FilesTest = WorkerTest;

// Small files sent before are kept in memory: an edit must still show on the
// next request, also one that keeps the file's size and modification time.
TEST_F(FilesTest, EditOfAKeptFileShowsAtOnce)
{
    m_root.Write("kept.txt", "first");
    // A file is kept once its last change is a couple of seconds old.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const std::string head = FileHead("text/plain", 5);
    EXPECT_EQ(Exchange("GET /kept.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"), head + "first");
    EXPECT_EQ(Exchange("GET /kept.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"), head + "first");
    m_root.Write("kept.txt", "other"); // in place, and given its old time back
    EXPECT_EQ(Exchange("GET /kept.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"), head + "other");
}

TEST_F(FilesTest, LargeFileIsStreamedWhole)
{
    const std::string content = Pattern(kLargeSize);
    m_root.Write("large.txt", content);
    const std::string head = FileHead("text/plain", kLargeSize);

    const std::string response =
        Exchange("GET /large.txt HTTP/1.1\r\nHost: localhost\r\n\r\n", LogFullContent);
    ASSERT_EQ(response.size(), head.size() + kLargeSize);
    EXPECT_EQ(response.substr(0, head.size()), head);
    EXPECT_TRUE(response.compare(head.size(), std::string::npos, content) == 0)
        << "streamed content differs";
    // Text, but not held in memory: not logged.
    EXPECT_EQ(m_log.WaitForEntries(2),
              "[STAMP] GET /large.txt HTTP/1.1\nHost: localhost\r\n\n[STAMP] " + head +
                  "Content not logged...\n\n");

    EXPECT_EQ(Exchange("HEAD /large.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"), head);
}

// Head and content leave together, in more writes than one when the
// socket's buffer is full: every byte must arrive once and in order.
TEST_F(FilesTest, LargestWholeFileArrivesWithItsHead)
{
    const std::string content = Pattern(kLargestWholeSize);
    m_root.Write("whole.txt", content);
    EXPECT_TRUE(Exchange("GET /whole.txt HTTP/1.1\r\nHost: localhost\r\n\r\n") ==
                FileHead("text/plain", kLargestWholeSize) + content)
        << "response differs";
}

TEST_F(FilesTest, FileThatCannotBeReadIs500)
{
    // Reading this process's memory at offset 0 fails, though it is a
    // regular file that opens.
    if (!CanOpen("/proc/self/mem"))
        GTEST_SKIP() << "/proc/self/mem not available";
    m_root.Link("mem.txt", "/proc/self/mem");
    EXPECT_EQ(Exchange("GET /mem.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"),
              Status(500, "Server Error"));
}

TEST_F(FilesTest, FileThatCannotBeOpenedIs404NotFound)
{
    std::string unreadable = m_root.Path() + "/locked.txt";
    m_root.Write("locked.txt", "secret");
    chmod(unreadable.c_str(), 0);
    if (CanOpen(unreadable))
    {
        // As root, permissions do not stop open; a write-only kernel
        // attribute does.
        const std::string writeOnly = "/sys/bus/pci/rescan";
        struct stat info;
        if (stat(writeOnly.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || CanOpen(writeOnly))
            GTEST_SKIP() << "no regular file here that exists but cannot be opened";
        unlink(unreadable.c_str());
        m_root.Link("locked.txt", writeOnly);
    }
    EXPECT_EQ(Exchange("GET /locked.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"),
              Status(404, "Not Found"));
}

// The document root comes from the window as a wide string; its bytes must
// reach the file system unchanged even when they are not UTF-8.
TEST_F(FilesTest, DocumentRootWithNonUtf8Name)
{
    const std::string folder = "site\xe9\xff";
    m_root.Write(folder + "/index.html", "<p>root</p>");
    const int fd = ConnectTo(m_listener.Port());
    m_listener.AcceptAndLaunch(m_root.Path() + "/" + folder, LogNone, m_log.Log());
    SendText(fd, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(ReadToClose(fd), FileHead("text/html", 11) + "<p>root</p>");
    close(fd);
}

// Links inside the document root are followed wherever they point: an
// application's folder linked in is served and its scripts run.
TEST_F(FilesTest, LinksInTheRootAreFollowedWhereverTheyPoint)
{
    TempFolder outside(kFileTime);
    outside.Write("app/page.txt", "linked");
    outside.Write("app/run.php", "<?php echo 'ran';");
    m_root.Link("app", outside.Path() + "/app");
    EXPECT_EQ(Exchange("GET /app/page.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"),
              FileHead("text/plain", 6) + "linked");
    EXPECT_EQ(Exchange("GET /app/run.php HTTP/1.1\r\nHost: localhost\r\n\r\n"),
              ScriptPage("HTTP/1.1 200 OK", kHtmlHeader, "ran"));
}
