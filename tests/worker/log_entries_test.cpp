// The time stamp of log entries, and the cut of large logged bodies.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log/content_tap.h"
#include "log/log_entries.h"
#include "log/log_level.h"

// strftime's "%c" in the C locale, in local time.
TEST(TimestampPrefix, LocalTimeInTheCLocaleForm)
{
    const char* savedZone = std::getenv("TZ");
    const std::string saved = savedZone ? savedZone : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(TimestampPrefix(0), "[Thu Jan  1 00:00:00 1970] ");
    EXPECT_EQ(TimestampPrefix(1766000000), "[Wed Dec 17 19:33:20 2025] ");
    setenv("TZ", "XYZ-1", 1); // a POSIX zone one hour east, no zone files needed
    tzset();
    EXPECT_EQ(TimestampPrefix(0), "[Thu Jan  1 01:00:00 1970] ");
    if (savedZone)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(GroupedCount, ThousandsSeparatedByCommas)
{
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"},          {999, "999"},           {1000, "1,000"},
        {12345, "12,345"}, {1234567, "1,234,567"}, {100000000, "100,000,000"}};
    for (const auto& [count, text] : cases)
    {
        SCOPED_TRACE(count);
        EXPECT_EQ(GroupedCount(count), text);
    }
}

TEST(SkippedEntriesNote, OneLineWithTheCount)
{
    EXPECT_EQ(SkippedEntriesNote(1), "[\xE2\x80\xA6 1 entry not shown \xE2\x80\xA6]\n");
    EXPECT_EQ(SkippedEntriesNote(12345), "[\xE2\x80\xA6 12,345 entries not shown \xE2\x80\xA6]\n");
}

// Bodies beyond the byte or line limit are cut, never inside a UTF-8
// character, and say how much was left out; the text ends at a NUL as before.
namespace
{
struct CutCase
{
    const char* name;
    std::string body;
    std::string expected;
};

std::vector<CutCase> CutCases()
{
    const std::string full(kMaxLoggedBody, 'a');
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    std::string lines;
    for (std::size_t line = 0; line < kMaxLoggedBodyLines; ++line)
        lines += "l\n";
    return {
        {"short", "hello", "hello"},
        {"empty", "", ""},
        {"exactly the limit", full, full},
        {"one byte over", full + "b", full + "\n[\xE2\x80\xA6 1 byte not shown \xE2\x80\xA6]"},
        {"far over", full + std::string(1234567, 'b'),
         full + "\n[\xE2\x80\xA6 1,234,567 bytes not shown \xE2\x80\xA6]"},
        {"NUL before the limit", std::string("ab\0", 3) + full, "ab"},
        {"NUL after the limit", full + "xyz" + std::string(1, '\0') + "tail",
         full + "\n[\xE2\x80\xA6 3 bytes not shown \xE2\x80\xA6]"},
        {"character across the limit", full.substr(2) + euro + "z",
         full.substr(2) + "\n[\xE2\x80\xA6 4 bytes not shown \xE2\x80\xA6]"},
        {"character ending at the limit", full.substr(3) + euro + "z",
         full.substr(3) + euro + "\n[\xE2\x80\xA6 1 byte not shown \xE2\x80\xA6]"},
        {"lines up to the limit", lines, lines},
        {"lines over the limit", lines + "more\nand more",
         lines.substr(0, lines.size() - 1) + "\n[\xE2\x80\xA6 13 bytes not shown \xE2\x80\xA6]"},
        {"empty lines over the limit", std::string(kMaxLoggedBody, '\n'),
         std::string(kMaxLoggedBodyLines - 1, '\n') + "\n[\xE2\x80\xA6 " +
             GroupedCount(kMaxLoggedBody - kMaxLoggedBodyLines) + " bytes not shown \xE2\x80\xA6]"},
    };
}

// Hands out a body in pieces of one size.
class PieceSource : public BodySource
{
public:
    PieceSource(std::string body, std::size_t pieceSize)
        : m_body(std::move(body)), m_size(pieceSize)
    {
    }
    Piece Next(std::string& piece) override
    {
        if (m_at >= m_body.size())
        {
            piece.clear();
            return Piece::End;
        }
        piece = m_body.substr(m_at, m_size);
        m_at += piece.size();
        return Piece::More;
    }

private:
    std::string m_body;
    std::size_t m_size;
    std::size_t m_at = 0;
};
} // namespace

TEST(LoggedBodyText, CutAtTheLimitWithANote)
{
    for (const CutCase& c : CutCases())
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoggedBodyText(c.body), c.expected);
    }
}

// A streamed body's text, kept as it passes in pieces of any size, shows as
// a body held whole would; the pieces pass unchanged.
TEST(ContentTap, ShowsAStreamedBodyAsAWholeOne)
{
    for (const CutCase& c : CutCases())
    {
        SCOPED_TRACE(c.name);
        for (const std::size_t pieceSize : {std::size_t(7), std::size_t(64 * 1024)})
        {
            ContentTap tap(std::make_shared<PieceSource>(c.body, pieceSize));
            std::string passed;
            std::string piece;
            while (tap.Next(piece) == BodySource::Piece::More)
                passed += piece;
            EXPECT_EQ(passed, c.body) << "pieces of " << pieceSize;
            EXPECT_EQ(tap.Entry("[S] "), "[S] " + c.expected + "\n") << "pieces of " << pieceSize;
        }
    }
}

// The entries that carry bodies show them through the cut.
TEST(LoggedBodyText, UsedByBodyAndResponseEntries)
{
    const std::string body(kMaxLoggedBody + 10, 'x');
    const std::string shown =
        std::string(kMaxLoggedBody, 'x') + "\n[\xE2\x80\xA6 10 bytes not shown \xE2\x80\xA6]";
    EXPECT_EQ(BodyEntry(LogFull, body), shown + "\n");
    EXPECT_EQ(ResponseEntry(LogFullContent, "[S] ", "HEAD\r\n\r\n", body, true),
              "[S] HEAD\r\n\r\n" + shown + "\n");
}
