// Control notes through a real SOCK_SEQPACKET pair, one of them carrying a
// working channel descriptor.
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pool/pool_channel.h"

namespace
{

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

TEST(PoolNotes, ProcessReadyHandsOverAWorkingChannel)
{
    ControlPair control;
    int channel[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
    pool::ControlNote ready;
    ready.kind = pool::Note::ProcessReady;
    ready.pid = 4321;
    ready.channel = channel[0];
    ASSERT_TRUE(pool::SendNote(control.ends[0], ready));
    close(channel[0]); // the sender's copy: the receiver's stays open

    pool::ControlNote received;
    ASSERT_TRUE(pool::ReceiveNote(control.ends[1], received));
    EXPECT_EQ(received.kind, pool::Note::ProcessReady);
    EXPECT_EQ(received.pid, 4321);
    ASSERT_GE(received.channel, 0);
    EXPECT_NE(fcntl(received.channel, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_TRUE(pool::SendOutput(received.channel, "through", 7));
    pool::ChannelReader reader(channel[1]);
    std::string piece;
    pool::Outcome outcome;
    ASSERT_EQ(pool::ReceiveAnswer(reader, piece, outcome), pool::Arrival::Output);
    EXPECT_EQ(piece, "through");
    close(received.channel);
    close(channel[1]);
}

TEST(PoolNotes, NotesWithoutDescriptorKeepTheirFields)
{
    ControlPair control;
    const std::string messages("PHP Warning:  a\0PHP Warning:  b\0", 32);
    const pool::ControlNote sent[] = {
        {pool::Note::ProcessEnded, 77, 0x8b, -1, "", 0},
        {pool::Note::EngineMessages, 0, 0, -1, messages, 2},
        {pool::Note::StartFailed, 0, 0, -1, "the engine did not start", 0},
        {pool::Note::EngineMessages, 0, 0, -1, std::string(pool::kMaxNoteText, 'x'), 0},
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
        EXPECT_EQ(received.channel, -1);
        EXPECT_TRUE(received.text == note.text);
    }
}

TEST(PoolNotes, TooLongATextIsRefusedAndTheEndIsSeen)
{
    ControlPair control;
    pool::ControlNote tooLong;
    tooLong.text.assign(pool::kMaxNoteText + 1, 'x');
    EXPECT_FALSE(pool::SendNote(control.ends[0], tooLong));

    close(control.ends[0]);
    control.ends[0] = -1;
    pool::ControlNote received;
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
