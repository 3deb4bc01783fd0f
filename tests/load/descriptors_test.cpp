// A connection whose descriptor number is past what select can watch
// (FD_SETSIZE): the worker still reads, answers and closes it.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "load_support.h"

using namespace std::chrono_literals;

namespace
{
const std::size_t kDescriptorsInUse = FD_SETSIZE + 64;

class DescriptorsTest : public LoadTest
{
protected:
    void SetUp() override
    {
        getrlimit(RLIMIT_NOFILE, &m_limit);
        rlimit raised = m_limit;
        raised.rlim_cur = std::min<rlim_t>(m_limit.rlim_max, kDescriptorsInUse * 2);
        if (raised.rlim_cur <= kDescriptorsInUse || setrlimit(RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "the open-file limit cannot be raised past " << kDescriptorsInUse;
        // Fill the low numbers, so the server's next connection lands above.
        while (m_filler.size() < kDescriptorsInUse)
            m_filler.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
        m_root.Write("small.txt", "small");
        UseShortTimeouts(1000ms, 1000ms, 1000ms);
        StartServing();
    }

    void TearDown() override
    {
        for (const int fd : m_filler)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &m_limit);
    }

    rlimit m_limit{};
    std::vector<int> m_filler;
};
} // namespace

TEST_F(DescriptorsTest, ConnectionsAboveTheSelectLimitAreServed)
{
    ASSERT_GE(m_filler.back(), FD_SETSIZE);
    EXPECT_EQ(Fetch("GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"),
              FileHead("text/plain", 5) + "small");
    // A head that trickles in needs the worker to wait for more.
    EXPECT_EQ(Fetch("GET /small.txt HTTP/1.1\r\n"), ClosingStatus(400, "Bad Request"));
}
