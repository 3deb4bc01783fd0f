// Output handed to a sink as the script writes it, the time limit told to a
// listener, and the engine's start as a forking caller asks for it.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway_test_support.h"

namespace
{

// Holds every piece the sink was handed, in arrival order. When refuse is set, collect still
// records the piece and then reports failure.
struct Pieces
{
    std::vector<std::string> received;
    bool refuse = false;
};

// Sink callback: context must be the fixture's Pieces. It copies exactly length bytes, so embedded
// NULs survive. It returns -1 when refuse is set and 0 otherwise.
int collect(void* context, const char* bytes, int length)
{
    auto* pieces = static_cast<Pieces*>(context);
    pieces->received.emplace_back(bytes, static_cast<std::size_t>(length));
    return pieces->refuse ? -1 : 0;
}

// Concatenates the pieces in order, so the streamed part plus what stayed in the response can be
// compared with a run without a sink.
std::string joined(const std::vector<std::string>& pieces)
{
    std::string all;
    for (const std::string& piece : pieces)
    {
        all += piece;
    }
    return all;
}

// Reads the whole file. A file that was never written fails to open and gives "", which is how the
// refusal test sees that the script stopped.
std::string fileText(const std::string& path)
{
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Scripts end PHP's own output buffer first, so what they echo reaches the
// library as they write it.
constexpr const char* kUnbuffered = "<?php while (ob_get_level()) { ob_end_flush(); } ";

class GatewaySink : public testing::Test
{
protected:
    // Clears the sink even when a test ends early, so collect is never left pointing at a
    // destroyed fixture's pieces.
    void TearDown() override { extSetOutputSink(nullptr, nullptr); }

    // Installs the sink for this one run only, so the reference runs in the same test go without a
    // sink.
    Response runWithSink(const std::string& path)
    {
        extSetOutputSink(collect, &pieces);
        Response response = run(Request(path, folder.Path()));
        extSetOutputSink(nullptr, nullptr);
        return response;
    }

    ScriptFolder folder;
    Pieces pieces;
};

// The script first flushes the head and "first" together as piece 0. Its 70000-byte echo is above
// 64 KiB (65536), so it goes on by itself as piece 1. The 100 echoes of 1000 'b' bytes are
// gathered into pieces of at least 64 KiB. Whatever is left under 64 KiB, plus "tail", stays in
// the response.
TEST_F(GatewaySink, FlushesAndLongOutputGoOnTheRestStaysAndNothingIsLost)
{
    const std::string path = folder.write(
        std::string(kUnbuffered) + "header('X-Streamed: yes'); echo 'first'; flush();"
                                   " echo str_repeat('a', 70000);"
                                   " for ($i = 0; $i < 100; $i++) { echo str_repeat('b', 1000); }"
                                   " echo 'tail';");
    // Reference run with no sink: the full output that the streamed pieces and the rest must add
    // up to.
    const Response whole = run(Request(path, folder.Path()));

    const Response rest = runWithSink(path);

    EXPECT_EQ(rest.result, 0);
    ASSERT_GE(pieces.received.size(), 3u);
    const std::string& first = pieces.received[0];
    EXPECT_NE(first.find("X-Streamed: yes\r\n"), std::string::npos) << first;
    // 9 is the blank line "\r\n\r\n" (4 bytes) plus "first" (5 bytes): the head is sent complete
    // before any flushed body.
    EXPECT_EQ(first.substr(first.size() - 9), "\r\n\r\nfirst")
        << "the head whole, then what was flushed";
    EXPECT_EQ(pieces.received[1], std::string(70000, 'a')) << "a long write goes on as it is";
    for (std::size_t i = 2; i < pieces.received.size(); ++i)
    {
        EXPECT_GE(pieces.received[i].size(), 64u * 1024) << "piece " << i;
    }
    // Only the tail under the 64 KiB threshold may remain in the response.
    EXPECT_LT(rest.output.size(), 64u * 1024);
    EXPECT_EQ(rest.output.substr(rest.output.size() - 4), "tail");
    // Together, the pieces and the rest equal the unstreamed output: no byte is dropped,
    // duplicated or reordered.
    EXPECT_EQ(joined(pieces.received) + rest.output, whole.output);
}

// A flush with no body yet still sends the head, ending in its blank line. 'after' is never
// flushed, so it is left for the response.
TEST_F(GatewaySink, FlushBeforeAnyOutputSendsTheHeadAlone)
{
    const std::string path =
        folder.write(std::string(kUnbuffered) + "header('X-Early: 1'); flush(); echo 'after';");

    const Response rest = runWithSink(path);

    ASSERT_EQ(pieces.received.size(), 1u);
    EXPECT_NE(pieces.received[0].find("X-Early: 1\r\n"), std::string::npos) << pieces.received[0];
    EXPECT_EQ(pieces.received[0].substr(pieces.received[0].size() - 4), "\r\n\r\n");
    EXPECT_EQ(rest.output, "after");
}

// No kUnbuffered prefix and no flush, and the output stays far under 64 KiB, so the sink is never
// called and the result matches a sinkless run.
TEST_F(GatewaySink, SmallScriptAnswersAsWithoutASink)
{
    const std::string path = folder.write("<?php header('X-Small: 1'); echo 'small';");
    const Response whole = run(Request(path, folder.Path()));

    const Response rest = runWithSink(path);

    EXPECT_TRUE(pieces.received.empty());
    EXPECT_EQ(rest.output, whole.output);
}

// A sink that refuses is a client gone: the script ends there, unless it
// asked to go on, and then it sees the connection aborted.
TEST_F(GatewaySink, RefusingSinkAbortsTheConnection)
{
    // Both scripts below run against a sink that refuses every piece.
    pieces.refuse = true;
    const std::string marker = folder.Path() + "/marker.txt";
    const std::string stops =
        folder.write(std::string(kUnbuffered) + "echo 'x'; flush(); file_put_contents('" + marker +
                     "', 'went on');");
    const std::string goesOn =
        folder.write(std::string(kUnbuffered) +
                     "ignore_user_abort(true); echo 'x'; flush(); echo 'more';"
                     " file_put_contents('" +
                     marker + "', connection_aborted() ? 'aborted' : 'connected');");

    const Response stopped = runWithSink(stops);
    // Empty means file_put_contents after the refused flush never ran.
    EXPECT_EQ(fileText(marker), "");
    EXPECT_EQ(stopped.output, "");
    // The only piece is the one whose refusal ended the script.
    EXPECT_EQ(pieces.received.size(), 1u);

    // With ignore_user_abort the script runs on and sees connection_aborted() true. Its later
    // 'more' is not kept in the response either.
    const Response wentOn = runWithSink(goesOn);
    EXPECT_EQ(fileText(marker), "aborted");
    EXPECT_EQ(wentOn.output, "");

    // The next request starts with a connection of its own.
    pieces.refuse = false;
    // Cleared so index 0 below is the new request's own piece.
    pieces.received.clear();
    const Response next =
        runWithSink(folder.write(std::string(kUnbuffered) + "echo 'next'; flush();"));
    ASSERT_EQ(pieces.received.size(), 1u);
    // The piece arrives and is accepted, so the earlier refusal did not carry over to this
    // request.
    EXPECT_EQ(pieces.received[0].substr(pieces.received[0].size() - 4), "next");
}

// Listener callback: context is the vector that collects each limit it is told, in order.
void noteLimit(void* context, int seconds)
{
    static_cast<std::vector<int>*>(context)->push_back(seconds);
}

TEST(GatewayTimeLimitListener, HearsTheStartingLimitAndEveryChange)
{
    ScriptFolder folder;
    std::vector<int> heard;
    // Set only around the first run; the second run's set_time_limit(9) must not reach heard.
    extSetTimeLimitListener(noteLimit, &heard);
    const Response response =
        run(Request(folder.write("<?php echo ini_get('max_execution_time'); set_time_limit(5);"
                                 " ini_set('max_execution_time', '7'); set_time_limit(0);"),
                    folder.Path()));
    extSetTimeLimitListener(nullptr, nullptr);
    run(Request(folder.write("<?php set_time_limit(9);"), folder.Path()));

    ASSERT_EQ(response.result, 0) << response.output;
    // The first value is the starting limit, which the script echoes from ini. Then come 5, 7 and
    // 0, whether each change came from set_time_limit or from ini_set.
    const std::vector<int> expected = {std::stoi(response.body), 5, 7, 0};
    EXPECT_EQ(heard, expected);
}

// 0 when the engine was already started as the library loaded.
TEST(GatewayEngineStart, StartedWhenTheLibraryWasLoaded)
{
    EXPECT_EQ(extStartEngine(), 0);
}

} // namespace
