#include "connection/file_sender.h"

#include "connection/socket_io.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <time.h>

#include <cerrno>

namespace
{
// The most one sendfile call is asked to move, so that a large file goes
// out in steps between which a stalled peer is noticed.
const std::uint64_t kSendStep = 1024 * 1024;

// sendfile has no MSG_NOSIGNAL: a peer that went away would raise SIGPIPE
// and end the process. The signal is held back on this thread while the
// object lives, and one that it raised is taken before it is let through.
class PipeSignalHeld
{
public:
    PipeSignalHeld()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_alreadyPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
    }
    ~PipeSignalHeld()
    {
        sigset_t pending;
        if (!m_alreadyPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1)
        {
            const timespec now{0, 0};
            sigtimedwait(&m_pipe, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_alreadyPending = false;
};
} // namespace

bool SendFileRange(int socketFd, int fileFd, std::uint64_t offset, std::uint64_t count,
                   std::chrono::milliseconds stall)
{
    PipeSignalHeld pipeSignalHeld;
    auto position = static_cast<off_t>(offset);
    while (count > 0)
    {
        const auto step = static_cast<std::size_t>(count < kSendStep ? count : kSendStep);
        const ssize_t sent = sendfile(socketFd, fileFd, &position, step);
        if (sent > 0)
        {
            count -= static_cast<std::uint64_t>(sent);
            continue;
        }
        if (sent == 0)
            return false; // the file is shorter than it was
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(socketFd, POLLOUT, stall))
            continue;
        return false;
    }
    return true;
}
