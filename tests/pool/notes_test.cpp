// Control notes through a real SOCK_SEQPACKET pair, one of them carrying a
// working channel descriptor.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pool/pool_channel.h"

namespace
{

// The constructor uses EXPECT because gtest's ASSERT macros need a function returning void. An end
// set to -1 has been closed by the test and is skipped.
struct ControlPair
{
    ControlPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0); }
    ~ControlPair()
    {
        for (int& end : ends)
        {
            if (end >= 0)
            {
                close(end);
            }
        }
    }
    int ends[2] = {-1, -1};
};

// Sends a ProcessReady note with `channel`, then closes the sender's copy:
// the receiver's stays open.
bool SendReady(int control, int pid, int channel)
{
    pool::ControlNote ready;
    ready.kind = pool::Note::ProcessReady;
    ready.pid = pid;
    ready.channel = channel;
    // The sender's copy is closed even when the send failed.
    const bool sent = pool::SendNote(control, ready);
    close(channel);
    return sent;
}

TEST(PoolNotes, ProcessReadyHandsOverAWorkingChannel)
{
    ControlPair control;
    int channel[2];
    // channel[0] travels in the note, and channel[1] stays here to read what the receiver writes.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
    ASSERT_TRUE(SendReady(control.ends[0], 4321, channel[0]));

    pool::ControlNote received;
    ASSERT_TRUE(pool::ReceiveNote(control.ends[1], received));
    EXPECT_EQ(received.kind, pool::Note::ProcessReady);
    EXPECT_EQ(received.pid, 4321);
    ASSERT_GE(received.channel, 0);
    EXPECT_NE(fcntl(received.channel, F_GETFD) & FD_CLOEXEC, 0);
    // Writing on the received descriptor and reading it at channel[1] shows that it is the same
    // socket, not just a valid number.
    ASSERT_TRUE(pool::SendOutput(received.channel, "through", 7));
    pool::ChannelReader reader(channel[1]);
    std::string piece;
    pool::Outcome outcome;
    ASSERT_EQ(pool::ReceiveAnswer(reader, piece, outcome), pool::Arrival::Output);
    EXPECT_EQ(piece, "through");
    close(received.channel);
    close(channel[1]);
}

// The receiver has no descriptor left: the note comes without its channel,
// which closes on the way (the process at its other end sees that and ends);
// the notes after it come as before.
TEST(PoolNotes, AChannelThatCannotBeTakenLeavesTheNoteAndTheSocket)
{
    ControlPair control;
    int channel[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
    ASSERT_TRUE(SendReady(control.ends[0], 4321, channel[0]));
    pool::ControlNote ended;
    ended.kind = pool::Note::ProcessEnded;
    ended.pid = 4321;
    ASSERT_TRUE(pool::SendNote(control.ends[0], ended));

    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit lowered = limit;
    // The soft limit is capped at 4096 so that filling the table with /dev/null stays short.
    // Opening until failure leaves no free number for the passed descriptor.
    lowered.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> filler;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
    {
        filler.push_back(fd);
    }
    pool::ControlNote received;
    const bool receivedReady = pool::ReceiveNote(control.ends[1], received);
    // Descriptors and the limit are restored before any assertion, so a failure does not leave the
    // process without descriptors.
    for (const int fd : filler)
    {
        close(fd);
    }
    setrlimit(RLIMIT_NOFILE, &limit);

    ASSERT_TRUE(receivedReady);
    EXPECT_EQ(received.kind, pool::Note::ProcessReady);
    EXPECT_EQ(received.pid, 4321);
    EXPECT_EQ(received.channel, -1);
    char byte;
    // End of file shows that no copy of channel[0] survives: the sender's copy was closed, and the
    // copy in transit was closed when it could not be taken.
    EXPECT_EQ(read(channel[1], &byte, 1), 0) << "the channel's other end is still open";
    close(channel[1]);
    // The socket keeps working, and the next note arrives intact.
    ASSERT_TRUE(pool::ReceiveNote(control.ends[1], received));
    EXPECT_EQ(received.kind, pool::Note::ProcessEnded);
    EXPECT_EQ(received.pid, 4321);
}

TEST(PoolNotes, NotesWithoutDescriptorKeepTheirFields)
{
    ControlPair control;
    // The explicit length 32 keeps both terminating NULs: each warning is 15 characters plus a
    // NUL.
    const std::string messages("PHP Warning:  a\0PHP Warning:  b\0", 32);
    const pool::ControlNote sent[] = {
        {pool::Note::ProcessEnded, 77, 0x8b, -1, "", 0, 400},
        {pool::Note::EngineMessages, 0, 0, -1, messages, 2, 0},
        {pool::Note::StartFailed, 0, 0, -1, "the engine did not start", 0, 0},
        {pool::Note::EngineMessages, 0, 0, -1, std::string(pool::kMaxNoteText, 'x'), 0, 0},
    };
    for (const pool::ControlNote& note : sent)
    {
        ASSERT_TRUE(pool::SendNote(control.ends[0], note));
    }
    for (const pool::ControlNote& note : sent)
    {
        pool::ControlNote received;
        ASSERT_TRUE(pool::ReceiveNote(control.ends[1], received));
        EXPECT_EQ(received.kind, note.kind);
        EXPECT_EQ(received.pid, note.pid);
        EXPECT_EQ(received.waitStatus, note.waitStatus);
        EXPECT_EQ(received.notKept, note.notKept);
        EXPECT_EQ(received.pause, note.pause);
        EXPECT_EQ(received.channel, -1);
        EXPECT_TRUE(received.text == note.text);
    }
}

TEST(PoolNotes, TooLongATextIsRefusedAndTheEndIsSeen)
{
    ControlPair control;
    pool::ControlNote tooLong;
    tooLong.text.assign(pool::kMaxNoteText + 1, 'x');
    // One byte over kMaxNoteText is refused. The next check shows that nothing was sent.
    EXPECT_FALSE(pool::SendNote(control.ends[0], tooLong));

    close(control.ends[0]);
    control.ends[0] = -1;
    pool::ControlNote received;
    // With the sending end closed and nothing queued, ReceiveNote returns false instead of
    // blocking.
    EXPECT_FALSE(pool::ReceiveNote(control.ends[1], received));
}

TEST(PoolNotes, MessagesAreCutToWholeOnes)
{
    struct Case
    {
        const char* name;
        std::string messages;
        std::size_t limit;
        std::string kept;
        int notKept; // from 1
    };
    // 14 bytes: "one" and "two" take 4 bytes each with their NULs, and "three" takes 6. A limit of
    // 13 cuts inside "three", so 8 bytes stay and notKept goes from 1 to 2. A limit of 3 keeps
    // nothing and adds 3.
    const std::string three("one\0two\0three\0", 14);
    const Case cases[] = {
        {"all fit", three, 14, three, 1},
        {"cut inside the last", three, 13, std::string("one\0two\0", 8), 2},
        {"cut right after the second", three, 8, std::string("one\0two\0", 8), 2},
        {"cut inside the first", three, 3, "", 4},
        {"nothing", three, 0, "", 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string messages = c.messages;
        int notKept = 1;
        pool::KeepWholeMessages(messages, notKept, c.limit);
        EXPECT_TRUE(messages == c.kept);
        EXPECT_EQ(notKept, c.notKept);
    }
}

} // namespace
