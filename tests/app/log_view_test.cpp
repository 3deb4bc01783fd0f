// The bounded log view: its bookkeeping on plain numbers, then the window's
// real text control fed far beyond its limits, a burst through the real
// hand-over, the reader's scroll position, and a button press answered
// while real requests flood the log.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <fstream>
#include <numeric>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <wx/button.h>
#include <wx/display.h>
#include <wx/filepicker.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app_test_support.h"
#include "log_scrollback.h"
#include "worker/log/log_entries.h"
#include "worker/log/log_level.h"
#include "worker/log/request_log.h"

namespace
{
// One line that names itself, as the view shows it.
std::string NumberedLine(int number)
{
    return "[Wed Dec 16 07:37:46 2026] GET /page.php?n=" + std::to_string(number)
           + " HTTP/1.1\n";
}

// Shows `lines` numbered lines, from `next` on, through the view in slices
// as the window's drains hand them over, letting the display catch up after
// each.
void ShowNumberedLines(LogView& shown, int& next, std::size_t lines)
{
    while (lines > 0)
    {
        LogBatch batch;
        for (std::size_t line = 0; line < kLogSliceLines && lines > 0; ++line, --lines)
            batch.groups.push_back(NumberedLine(next++));
        shown.Show(batch);
        Pump();
    }
}

std::string ViewText(const WebServerMainProbe& probe)
{
    // Named: the buffer points into the string's own converted copy.
    const wxString text = probe.LogView()->GetValue();
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

// Anonymous resident memory of this process (the text view's own), in KiB.
long RssAnonKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0)
            return std::stol(line.substr(8));
    return -1;
}

// The text of the line at the top of the view's visible area.
wxString TopLine(wxTextCtrl* view)
{
    long position = 0;
    view->HitTest(wxPoint(1, 1), &position);
    long column = 0;
    long line = 0;
    view->PositionToXY(position, &column, &line);
    return view->GetLineText(line);
}
} // namespace

// Only whole blocks leave, oldest first; the view never holds more than its
// limits once a second block has come; a single block over them stays.
TEST(LogScrollback, KeepsTheNewestWholeBlocksWithinItsLimits)
{
    struct Case
    {
        const char* name;
        std::size_t maxLines;
        std::size_t maxChars;
        std::vector<std::pair<std::size_t, std::size_t>> blocks; // chars, lines
        std::size_t expectedBlocks;
    };
    std::vector<std::pair<std::size_t, std::size_t>> many;
    for (std::size_t block = 0; block < 100000; ++block)
        many.push_back({40 + block % 7 * 10, 1 + block % 3});
    const Case cases[] = {
        {"fits", 10, 1000, {{10, 2}, {10, 2}}, 2},
        {"line limit", 10, 1000, {{10, 4}, {10, 4}, {10, 4}}, 2},
        {"char limit", 100, 25, {{10, 1}, {10, 1}, {10, 1}}, 2},
        {"block larger than the view", 10, 1000, {{10, 1}, {10, 11}}, 1},
        {"far more than the limits", 10000, 200000, many, 0}, // checked by the limits
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogScrollback scrollback(c.maxLines, c.maxChars);
        std::size_t appended = 0;
        std::size_t removed = 0;
        for (const auto& [chars, lines] : c.blocks)
        {
            appended += chars;
            removed += scrollback.Append(chars, lines);
            EXPECT_EQ(scrollback.Chars(), appended - removed);
        }
        // The blocks kept are the newest ones, each whole.
        std::size_t keptChars = 0;
        std::size_t keptLines = 0;
        for (std::size_t at = c.blocks.size() - scrollback.Blocks(); at < c.blocks.size(); ++at)
        {
            keptChars += c.blocks[at].first;
            keptLines += c.blocks[at].second;
        }
        EXPECT_EQ(scrollback.Chars(), keptChars);
        EXPECT_EQ(scrollback.Lines(), keptLines);
        if (c.expectedBlocks > 0)
        {
            EXPECT_EQ(scrollback.Blocks(), c.expectedBlocks);
        }
        if (scrollback.Blocks() > 1)
        {
            EXPECT_LE(scrollback.Lines(), c.maxLines);
            EXPECT_LE(scrollback.Chars(), c.maxChars);
        }
    }
}

// Text that did not come through it (typed, or the view cleared) counts as
// one block from then on.
TEST(LogScrollback, RestartCountsThePresentTextAsOneBlock)
{
    LogScrollback scrollback(10, 1000);
    scrollback.Append(30, 6);
    scrollback.Restart(5, 1);
    EXPECT_EQ(scrollback.Chars(), 5u);
    EXPECT_EQ(scrollback.Append(20, 10), 5u) << "the present text leaves first";
    scrollback.Restart(0, 0);
    EXPECT_EQ(scrollback.Blocks(), 0u);
}

// Five times the view's line limit through the real control: it ends with
// exactly the newest lines, and its memory stops growing once it is full.
TEST_F(WindowTest, LogViewStaysWithinItsLimitInLinesAndMemory)
{
    OpenWindow();
    Pump();
    LogView& shown = Probe().LogShown();
    int next = 0;
    const auto feed = [&](std::size_t lines) { ShowNumberedLines(shown, next, lines); };

    feed(kLogViewMaxLines);
    const long fullKib = RssAnonKib();
    feed(4 * kLogViewMaxLines);
    const long laterKib = RssAnonKib();

    wxTextCtrl* view = Probe().LogView();
    EXPECT_EQ(view->GetNumberOfLines(), static_cast<int>(kLogViewMaxLines) + 1); // + the empty last
    std::string expected;
    for (int number = next - static_cast<int>(kLogViewMaxLines); number < next; ++number)
        expected += NumberedLine(number);
    EXPECT_TRUE(ViewText(Probe()) == expected) << "the view holds other than the newest lines";
    EXPECT_EQ(shown.Scrollback().Lines(), kLogViewMaxLines);
    std::cout << "anonymous memory when full " << fullKib << " KiB, after 4 times more lines "
              << laterKib << " KiB\n";
    // Unbounded, 40,000 more lines cost the view about 17 MB.
    EXPECT_LT(laterKib - fullKib, 6 * 1024) << "KiB when full " << fullKib << ", later " << laterKib;
}

// A burst far larger than the hand-over, posted as workers post it: the view
// shows groups whole and in order, the newest last, and notes that account
// for every group it skipped.
TEST_F(WindowTest, BurstShowsTheNewestGroupsWholeAndCountsTheSkipped)
{
    OpenWindow();
    Pump();
    constexpr int kGroups = 20000;
    RequestLog& log = *ItsService().Log();
    std::thread worker([&log] {
        for (int number = 0; number < kGroups; ++number)
            log.Post(NumberedLine(number) + "[Wed Dec 16 07:37:46 2026] HTTP/1.1 200 OK "
                     + std::to_string(number) + "\n");
    });
    worker.join();
    ASSERT_TRUE(PumpUntil([&] { return !log.Pending(); }));
    Pump();

    static const std::regex note("\\[\xE2\x80\xA6 ([0-9,]+) entr(y|ies) not shown \xE2\x80\xA6\\]");
    static const std::regex request(R"(\[[^\]]+\] GET /page\.php\?n=(\d+) HTTP/1\.1)");
    std::istringstream lines(ViewText(Probe()));
    std::string line;
    std::uint64_t skipped = 0;
    int shownGroups = 0;
    int notes = 0;
    int last = -1;
    std::smatch match;
    while (std::getline(lines, line))
    {
        if (std::regex_match(line, match, note))
        {
            std::string digits = match[1];
            digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
            skipped += std::stoull(digits);
            ++notes;
            continue;
        }
        ASSERT_TRUE(std::regex_match(line, match, request)) << "line: " << line;
        const int number = std::stoi(match[1]);
        EXPECT_GT(number, last) << "out of order";
        last = number;
        std::string response;
        ASSERT_TRUE(std::getline(lines, response)) << "group " << number << " cut";
        EXPECT_EQ(response, "[Wed Dec 16 07:37:46 2026] HTTP/1.1 200 OK " + std::to_string(number))
            << "group " << number << " split";
        ++shownGroups;
    }
    EXPECT_EQ(last, kGroups - 1) << "the newest group is shown";
    EXPECT_GE(notes, 1);
    EXPECT_EQ(skipped + shownGroups, static_cast<std::uint64_t>(kGroups));
    EXPECT_LE(shownGroups, static_cast<int>(kHandOverLines)) << "only a bounded part is laid out";
}

// A reader who scrolled up keeps the text they look at while old lines
// leave the top; a reader at the end keeps following the newest line.
TEST_F(WindowTest, LogViewKeepsTheReadersPlace)
{
    OpenWindow();
    Pump();
    LogView& shown = Probe().LogShown();
    wxTextCtrl* view = Probe().LogView();
    int next = 0;
    const auto feed = [&](std::size_t lines) { ShowNumberedLines(shown, next, lines); };
    feed(kLogViewMaxLines);

    // Scroll up to the middle, as a reader would.
    view->ShowPosition(view->XYToPosition(0, kLogViewMaxLines / 2));
    PumpUntil([&] { return TopLine(view).Contains("n=" + std::to_string(kLogViewMaxLines / 2 - 1) + " ")
                           || TopLine(view).Contains("n=" + std::to_string(kLogViewMaxLines / 2) + " "); });
    const wxString reading = TopLine(view);
    ASSERT_TRUE(reading.Contains("GET /page.php?n=")) << reading;
    feed(3 * kLogSliceLines); // as many leave the top
    PumpUntil([&] { return TopLine(view) == reading; });
    EXPECT_EQ(TopLine(view).utf8_string(), reading.utf8_string());
    EXPECT_EQ(view->GetNumberOfLines(), static_cast<int>(kLogViewMaxLines) + 1);

    // The reader selects some of the text in sight: the place stays too.
    long top = 0;
    view->HitTest(wxPoint(1, 1), &top);
    view->SetSelection(top, top + 10);
    Pump();
    feed(kLogSliceLines);
    PumpUntil([&] { return TopLine(view) == reading; });
    EXPECT_EQ(TopLine(view).utf8_string(), reading.utf8_string()) << "after a selection";

    const auto lineAt = [&](int y) {
        long position = 0;
        view->HitTest(wxPoint(1, y), &position);
        long column = 0;
        long line = 0;
        view->PositionToXY(position, &column, &line);
        return line;
    };
    // Back at the end: new lines are followed.
    view->ShowPosition(view->GetLastPosition());
    ASSERT_TRUE(PumpUntil([&] {
        return view->GetScrollPos(wxVERTICAL) + view->GetScrollThumb(wxVERTICAL)
               >= view->GetScrollRange(wxVERTICAL);
    }));
    feed(kLogSliceLines);
    // The newest line is the one before the empty last line.
    const long newest = view->GetNumberOfLines() - 2;
    const std::string newestText = NumberedLine(next - 1);
    EXPECT_EQ(view->GetLineText(newest).utf8_string(), newestText.substr(0, newestText.size() - 1));
    top = 0;
    long bottom = 0;
    EXPECT_TRUE(PumpUntil([&] {
        top = lineAt(1);
        bottom = lineAt(view->GetClientSize().y / 2);
        return top <= newest && newest - top < 60 && bottom > top;
    })) << "the view shows lines " << top << " to " << bottom << ", not " << newest;
}

namespace
{
// Sends one request to 127.0.0.1:`port` and reads until the server closes;
// the number of bytes received, or 0 when nothing could be sent.
std::size_t FetchSize(int port, const std::string& request)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::size_t received = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
    {
        char buffer[65536];
        for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            received += static_cast<std::size_t>(got);
    }
    close(fd);
    return received;
}
} // namespace

// Clients fetch a large text file again and again at "Full (with response
// content)", so every answer floods the log; a real click on Stop (through
// the display's input) is still handled promptly, and every client got the
// whole file.
TEST_F(WindowTest, ButtonPressIsAnsweredWhileRequestsFloodTheLog)
{
    const std::string root = MakeSiteFolder();
    std::string big;
    for (int line = 0; big.size() < 3 * 1024 * 1024; ++line)
        big += "line " + std::to_string(line) + " of a large text file\n";
    std::ofstream(root + "/big.txt") << big;
    const std::size_t answerSize = big.size() + 400; // head at most 400

    WebServerMain& window = OpenWindow();
    Probe().DocRootPicker()->SetPath(root);
    {
        MessageBoxAnswers confirm({wxID_YES});
        PickLogLevel(LogFullContent);
    }
    ASSERT_EQ(Probe().LogLevel(), LogFullContent);
    Probe().PortText()->SetValue("0");
    Click(ID_START_BUTTON);
    const int port = ItsService().Port();
    ASSERT_NE(port, 0);

    constexpr int kClients = 3;
    constexpr int kMaxFetchesEach = 40; // bounds the run if Stop is never handled
    std::atomic<bool> stop{false};
    std::atomic<int> whole{0};
    std::atomic<int> short_{0};
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client)
        clients.emplace_back([&] {
            for (int fetch = 0; fetch < kMaxFetchesEach && !stop; ++fetch)
            {
                const std::size_t size = FetchSize(
                    port, "GET /big.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
                if (size == 0)
                    break; // the listener has gone
                (size > big.size() && size < answerSize ? whole : short_)++;
            }
        });

    // Let the flood reach the log first.
    EXPECT_TRUE(PumpUntil([&] { return whole >= 2 * kClients; }));
    EXPECT_TRUE(PumpUntil([&] { return Probe().LogView()->GetNumberOfLines() > 100; }));

    // The test command runs window tests side by side on one display, each
    // window centred: in the bottom right corner, on top, the click lands
    // on this window's button.
    const wxSize screen = wxGetDisplaySize();
    window.Move(screen.x - window.GetSize().x, screen.y - window.GetSize().y);
    window.Raise();
    Pump();
    wxUIActionSimulator input;
    const wxButton* stopButton = Probe().StopButton();
    input.MouseMove(stopButton->GetScreenRect().GetPosition() + stopButton->GetSize() / 2);
    const auto pressed = std::chrono::steady_clock::now();
    input.MouseClick();
    const bool handled = PumpUntil([&] { return !ItsService().Running(); });
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - pressed);
    stop = true;
    for (std::thread& client : clients)
        client.join();

    ASSERT_TRUE(handled) << "Stop was not handled";
    std::cout << "click handled after " << took.count() << " ms, " << whole << " answers\n";
    // Laying out each whole answer took the window seconds; a slice takes
    // tens of milliseconds. Generous for a loaded machine.
    EXPECT_LT(took.count(), 1500) << "ms until the click was handled";
    EXPECT_EQ(short_.load(), 0) << "answers cut short";
    EXPECT_GE(whole.load(), 2 * kClients);
    const std::string log = ViewText(Probe());
    EXPECT_NE(log.find("bytes not shown"), std::string::npos);
    EXPECT_EQ(log.find("line 5000 of a large text file"), std::string::npos)
        << "the log shows more of a body than its cut";
}
