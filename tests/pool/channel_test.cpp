// Channel frames through a real socket pair: what one end sends the other
// reads back whole, and a frame cut short by the end of the stream is
// never taken for a whole one.
#include <memory>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pool/pool_channel.h"

namespace
{

// Both ends of a connected Unix stream pair, with a channel reader on the second; tests write
// frames into ends[0] and read them back through reader.
struct SocketPair
{
    SocketPair()
    {
        // If socketpair fails, both ends stay at -1, which closeEnd skips.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        reader = std::make_unique<pool::ChannelReader>(ends[1]);
    }
    ~SocketPair()
    {
        closeEnd(0);
        closeEnd(1);
    }
    // Closes an end at most once, because the -1 it leaves makes later calls and the destructor
    // skip it. Closing ends[0] early is how a test makes the reader see the end of the stream.
    void closeEnd(int which)
    {
        if (ends[which] >= 0)
        {
            close(ends[which]);
            ends[which] = -1;
        }
    }
    int ends[2] = {-1, -1};
    // Reads what arrives at ends[1].
    std::unique_ptr<pool::ChannelReader> reader;
};

// Variables with what a name or value may hold: nothing, bytes of any
// value, a NUL inside.
pool::Job sampleJob(std::string_view body)
{
    pool::Job job;
    // The empty name, the NUL inside the QUERY_STRING value and the high bytes check that lengths,
    // not terminators, mark where each text ends. The value is a three-byte view because a plain
    // literal would stop at the NUL.
    job.variables = {
        {"SCRIPT_FILENAME", "/srv/www/index.php"},
        {"EMPTY", ""},
        {"", "a value without a name"},
        {"QUERY_STRING", std::string_view("a\0b", 3)},
        {"REQUEST_URI", "/J\xc3\xb6rg/\xff\x01\t?x=%00"},
        {"X_\xe2\x82\xac", "euro"},
        {"SERVER_ADDR", "127.0.0.1"},
    };
    job.headerLines = "Host: example\r\nX-Two: 2\r\n";
    // hasBody is kept apart from body, so an empty body and no body at all stay distinct, as the
    // second test checks.
    job.hasBody = true;
    job.body = body;
    return job;
}

// Whether `text` is followed by a NUL where it lies, so that its data()
// serves as a C string.
bool endsInNul(std::string_view text)
{
    // For a view into a std::string, the byte at size() is that string's terminator. A null data()
    // has no byte to check and counts as false.
    return text.data() != nullptr && text.data()[text.size()] == '\0';
}

// Larger than any socket buffer, so both ends must keep going at once.
std::string largeBytes()
{
    // 9 MiB and 7 bytes, so the last 4096-byte block is a short one.
    std::string bytes(9 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        // Byte i is i*131 plus its block number, cut to a char. A byte and the one 4096 places
        // later differ by exactly 1, since 4096*131 is a multiple of 256. So a block that is
        // dropped or repeated in transit fails the comparison.
        bytes[i] = static_cast<char>(i * 131 + i / 4096);
    }
    return bytes;
}

TEST(PoolChannel, JobArrivesWholeWithItsLargeBody)
{
    SocketPair pair;
    const std::string body = largeBytes();
    const pool::Job sent = sampleJob(body);
    bool sentWhole = false;
    // The job is sent on its own thread because the body outgrows the socket buffers, and SendJob
    // can only finish while ReceiveJob drains the other end.
    std::thread sender([&] { sentWhole = pool::SendJob(pair.ends[0], sent); });

    pool::Job received;
    std::string storage;
    const bool receivedWhole = pool::ReceiveJob(*pair.reader, received, storage);
    sender.join();

    ASSERT_TRUE(sentWhole);
    ASSERT_TRUE(receivedWhole);
    EXPECT_EQ(received.headerLines, sent.headerLines);
    EXPECT_EQ(received.variables, sent.variables);
    EXPECT_TRUE(endsInNul(received.headerLines));
    for (const pool::Variable& variable : received.variables)
    {
        EXPECT_TRUE(endsInNul(variable.name)) << variable.name;
        EXPECT_TRUE(endsInNul(variable.value)) << variable.name;
    }
    EXPECT_TRUE(received.hasBody);
    // The received body must end exactly where storage ends, so it is a view into the buffer that
    // ReceiveJob filled.
    EXPECT_GE(received.body.data(), storage.data());
    EXPECT_EQ(received.body.data() + received.body.size(), storage.data() + storage.size());
    // EXPECT_TRUE on == keeps a failing 9 MiB body out of the failure message, which EXPECT_EQ
    // would print.
    EXPECT_TRUE(received.body == body);
}

TEST(PoolChannel, JobWithoutBodyAndTwoJobsInARow)
{
    SocketPair pair;
    pool::Job first = sampleJob("");
    first.hasBody = false;
    first.headerLines = {};
    first.variables.clear();
    pool::Job second = sampleJob("name=value");
    // Both jobs fit in the socket buffer, so they are sent from this thread before anything is
    // read.
    ASSERT_TRUE(pool::SendJob(pair.ends[0], first));
    ASSERT_TRUE(pool::SendJob(pair.ends[0], second));

    pool::Job received;
    std::string storage;
    // received and storage are reused, so the second ReceiveJob must replace what the first one
    // left, including the empty variable list.
    ASSERT_TRUE(pool::ReceiveJob(*pair.reader, received, storage));
    EXPECT_FALSE(received.hasBody);
    EXPECT_EQ(received.body, "");
    EXPECT_EQ(received.headerLines, "");
    // Even an empty header text must be followed by a NUL.
    EXPECT_TRUE(endsInNul(received.headerLines));
    EXPECT_TRUE(received.variables.empty());
    ASSERT_TRUE(pool::ReceiveJob(*pair.reader, received, storage));
    EXPECT_TRUE(received.hasBody);
    EXPECT_EQ(received.body, "name=value");
    EXPECT_EQ(received.variables, second.variables);
}

TEST(PoolChannel, OutputPiecesThenEndArriveInOrder)
{
    SocketPair pair;
    const std::string large = largeBytes();
    pool::Outcome sent;
    sent.status = -1;
    sent.output = "the rest";
    sent.messages = std::string("PHP Warning:  one\0PHP Notice:  two\0", 36);
    sent.notKept = 3;
    sent.failed = true;
    sent.failure = "exit status 255";
    bool sentAll = false;
    std::thread sender([&] {
        // 20 is the length of the first text: 11 for the status, 4 for the blank line and 5 for
        // first. The empty piece must still arrive as an Output of its own, distinct from the End
        // after it.
        sentAll = pool::SendOutput(pair.ends[0], "Status: 200\r\n\r\nfirst", 20) &&
                  pool::SendOutput(pair.ends[0], large.data(), large.size()) &&
                  pool::SendOutput(pair.ends[0], "", 0) && pool::SendEnd(pair.ends[0], sent);
    });

    std::string piece;
    pool::Outcome outcome;
    ASSERT_EQ(pool::ReceiveAnswer(*pair.reader, piece, outcome), pool::Arrival::Output);
    EXPECT_EQ(piece, "Status: 200\r\n\r\nfirst");
    ASSERT_EQ(pool::ReceiveAnswer(*pair.reader, piece, outcome), pool::Arrival::Output);
    EXPECT_TRUE(piece == large);
    ASSERT_EQ(pool::ReceiveAnswer(*pair.reader, piece, outcome), pool::Arrival::Output);
    EXPECT_EQ(piece, "");
    ASSERT_EQ(pool::ReceiveAnswer(*pair.reader, piece, outcome), pool::Arrival::End);
    sender.join();
    EXPECT_TRUE(sentAll);
    EXPECT_EQ(outcome.status, -1);
    EXPECT_EQ(outcome.output, "the rest");
    EXPECT_EQ(outcome.messages, sent.messages);
    EXPECT_EQ(outcome.notKept, 3);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.failure, "exit status 255");

    // A run that succeeded, with nothing left over.
    ASSERT_TRUE(pool::SendEnd(pair.ends[0], pool::Outcome{}));
    ASSERT_EQ(pool::ReceiveAnswer(*pair.reader, piece, outcome), pool::Arrival::End);
    // The same outcome object is reused, so the status -1, failed and failure text from before
    // must all be overwritten by this default-valued End.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_FALSE(outcome.failed);
}

// The bytes of one whole frame of each kind, as written to the stream.
std::string frameBytes(void (*sendFrame)(int fd))
{
    SocketPair pair;
    sendFrame(pair.ends[0]);
    // The writer end is closed before reading, so the loop stops at the end of the stream. Each
    // frame sent here fits the socket buffer, so sending before reading cannot block.
    pair.closeEnd(0);
    std::string bytes;
    char buffer[4096];
    // A read error also ends the loop and keeps whatever was read so far.
    for (ssize_t n; (n = read(pair.ends[1], buffer, sizeof buffer)) > 0;)
    {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

void sendJob(int fd)
{
    pool::SendJob(fd, sampleJob("body bytes"));
}
void sendOutput(int fd)
{
    pool::SendOutput(fd, "piece", 5);
}
void sendEnd(int fd)
{
    pool::Outcome outcome;
    outcome.output = "left";
    outcome.messages = std::string("m\0", 2);
    pool::SendEnd(fd, outcome);
}

// Every cut of a frame, from nothing to all but its last byte, reads as the
// end of the channel.
TEST(PoolChannel, EndOfFileInsideAFrameIsNeverAWholeFrame)
{
    struct Kind
    {
        const char* name;
        void (*send)(int fd);
        bool job;
    };
    // job tells which receive call a kind needs: ReceiveJob for a job frame, ReceiveAnswer for the
    // other two.
    const Kind kinds[] = {
        {"job", sendJob, true}, {"output", sendOutput, false}, {"end", sendEnd, false}};
    for (const Kind& kind : kinds)
    {
        const std::string whole = frameBytes(kind.send);
        // More than 17 bytes, so the cuts reach past the frame's head into its contents.
        ASSERT_GT(whole.size(), 17u) << kind.name;
        // Cut 0 is a stream that ends before any byte, and the last cut drops only the final byte.
        // Each cut gets a fresh pair, so nothing from an earlier cut is left in the reader.
        for (std::size_t cut = 0; cut < whole.size(); ++cut)
        {
            SocketPair pair;
            ASSERT_EQ(write(pair.ends[0], whole.data(), cut), static_cast<ssize_t>(cut));
            pair.closeEnd(0);
            if (kind.job)
            {
                pool::Job job;
                std::string storage;
                EXPECT_FALSE(pool::ReceiveJob(*pair.reader, job, storage))
                    << kind.name << " cut at " << cut;
            }
            else
            {
                std::string piece;
                pool::Outcome outcome;
                EXPECT_EQ(pool::ReceiveAnswer(*pair.reader, piece, outcome), pool::Arrival::Closed)
                    << kind.name << " cut at " << cut;
            }
        }
        // And the whole frame does read.
        SocketPair pair;
        // Here the writer end stays open, so the reader must return once the frame is complete
        // instead of waiting for the end of the stream.
        ASSERT_EQ(write(pair.ends[0], whole.data(), whole.size()),
                  static_cast<ssize_t>(whole.size()));
        if (kind.job)
        {
            pool::Job job;
            std::string storage;
            EXPECT_TRUE(pool::ReceiveJob(*pair.reader, job, storage)) << kind.name;
        }
        else
        {
            std::string piece;
            pool::Outcome outcome;
            // Any arrival other than Closed counts, since output and end frames give different
            // arrivals.
            EXPECT_NE(pool::ReceiveAnswer(*pair.reader, piece, outcome), pool::Arrival::Closed)
                << kind.name;
        }
    }
}

// The serving process hands the texts on as C strings where they lie: a
// text whose NUL is missing breaks the frame.
TEST(PoolChannel, ATextWithoutItsNulIsNotTaken)
{
    std::string frame = frameBytes(sendJob);
    // The head, the count of variables, the first name's length and the name.
    const std::size_t afterFirstName = 17 + 8 + 8 + std::string_view("SCRIPT_FILENAME").size();
    ASSERT_GT(frame.size(), afterFirstName);
    ASSERT_EQ(frame[afterFirstName], '\0');
    // With a 15-byte first name, the NUL lies at 17 + 8 + 8 + 15 = 48. Replacing it leaves every
    // length unchanged, so only the missing NUL can make the frame fail.
    frame[afterFirstName] = 'x';

    SocketPair pair;
    ASSERT_EQ(write(pair.ends[0], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    pool::Job job;
    std::string storage;
    EXPECT_FALSE(pool::ReceiveJob(*pair.reader, job, storage));
}

TEST(PoolChannel, AFrameOfTheWrongKindIsNotTaken)
{
    // A frame of the other kind is refused, not skipped: ReceiveJob fails on an output frame, and
    // ReceiveAnswer reads a job frame as the end of the channel.
    SocketPair pair;
    ASSERT_TRUE(pool::SendOutput(pair.ends[0], "x", 1));
    pool::Job job;
    std::string storage;
    EXPECT_FALSE(pool::ReceiveJob(*pair.reader, job, storage));

    SocketPair other;
    ASSERT_TRUE(pool::SendJob(other.ends[0], sampleJob("")));
    std::string piece;
    pool::Outcome outcome;
    EXPECT_EQ(pool::ReceiveAnswer(*other.reader, piece, outcome), pool::Arrival::Closed);
}

TEST(PoolChannel, SendingToAGoneProcessFailsWithoutASignal)
{
    SocketPair pair;
    // With the reading end closed, every send must fail. Under the default SIGPIPE action, a send
    // that raised the signal would end this whole test process instead of returning false.
    pair.closeEnd(1);
    EXPECT_FALSE(pool::SendJob(pair.ends[0], sampleJob("body")));
    EXPECT_FALSE(pool::SendOutput(pair.ends[0], "x", 1));
    EXPECT_FALSE(pool::SendEnd(pair.ends[0], pool::Outcome{}));
}

} // namespace
