/*
 * Formats and parses HTTP dates without the C library's locale or time-zone handling. Parsing
 * tries the three forms in turn, each a strict reader that must consume the whole text. It then
 * range-checks the fields and turns them into seconds since the epoch with DaysFromCivil. A form
 * that fails partway may leave fields half set; the next form overwrites every field it reads.
 */
#include "http/http_date.h"

#include <cstdio>

namespace
{
const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian), the
// inverse of what gmtime does, without touching the time zone.
long long DaysFromCivil(long long year, unsigned month, unsigned day)
{
    // Counts years from March, so a leap day ends its year. January and February belong to the
    // year before.
    year -= month <= 2;
    // Floor division, so negative years fall into the right 400-year era.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // Day of a year that starts in March, with March 0. The (153*m+2)/5 term gives the days before
    // month m in that year.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 the year becomes 1969,
    // era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4*146097+135080-719468 gives 0.
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

bool IsLeapYear(long long year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned DaysInMonth(long long year, unsigned month)
{
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `month` must be 1 to 12, or the table is read out of bounds. ParseHttpDate adds 1 to a 0 to
    // 11 index before calling.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A cursor over the date text: each step takes an exact piece or fails.
class DateReader
{
public:
    explicit DateReader(std::string_view text) : m_text(text) {}

    bool Literal(std::string_view piece)
    {
        // On a mismatch nothing is consumed, so the caller can try another piece at the same
        // place.
        if (m_text.substr(0, piece.size()) != piece)
            return false;
        m_text.remove_prefix(piece.size());
        return true;
    }

    // Exactly `digits` decimal digits.
    bool Number(std::size_t digits, unsigned& value)
    {
        // On failure the text is not advanced, though `value` may hold a partial number.
        if (m_text.size() < digits)
            return false;
        value = 0;
        for (std::size_t i = 0; i < digits; ++i)
        {
            const char c = m_text[i];
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        m_text.remove_prefix(digits);
        return true;
    }

    // One of `names`; its index.
    template <std::size_t N>
    bool Name(const char* const (&names)[N], unsigned& index)
    {
        // The first name that matches wins. A failed Literal consumes nothing, so each name is
        // tried from the same position.
        for (std::size_t i = 0; i < N; ++i)
            if (Literal(names[i]))
            {
                index = static_cast<unsigned>(i);
                return true;
            }
        return false;
    }

    bool AtEnd() const { return m_text.empty(); }

private:
    std::string_view m_text;
};

struct DateFields
{
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool ReadTimeOfDay(DateReader& in, DateFields& date)
{
    return in.Number(2, date.hour) && in.Literal(":") && in.Number(2, date.minute) &&
           in.Literal(":") && in.Number(2, date.second);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool ReadFixdate(std::string_view text, DateFields& date)
{
    DateReader in(text);
    // The weekday is read only to match the grammar. It is never checked against the date.
    unsigned ignored;
    return in.Name(kDayNames, ignored) && in.Literal(", ") && in.Number(2, date.day) &&
           in.Literal(" ") && in.Name(kMonthNames, date.month) && in.Literal(" ") &&
           in.Number(4, date.year) && in.Literal(" ") && ReadTimeOfDay(in, date) &&
           in.Literal(" GMT") && in.AtEnd();
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year that would lie more
// than 50 years ahead is taken as the past century's (RFC 9110).
bool ReadRfc850(std::string_view text, DateFields& date, std::time_t now)
{
    DateReader in(text);
    unsigned ignored;
    if (!(in.Name(kLongDayNames, ignored) && in.Literal(", ") && in.Number(2, date.day) &&
          in.Literal("-") && in.Name(kMonthNames, date.month) && in.Literal("-") &&
          in.Number(2, date.year) && in.Literal(" ") && ReadTimeOfDay(in, date) &&
          in.Literal(" GMT") && in.AtEnd()))
        return false;
    std::tm today{};
    gmtime_r(&now, &today);
    const unsigned thisYear = static_cast<unsigned>(today.tm_year) + 1900;
    // Puts the two digits in the current century, then moves back a century when that lands more
    // than 50 years after this year.
    date.year += thisYear / 100 * 100;
    if (date.year > thisYear + 50)
        date.year -= 100;
    return true;
}

// "Sun Nov  6 08:49:37 1994"
bool ReadAsctime(std::string_view text, DateFields& date)
{
    DateReader in(text);
    unsigned ignored;
    if (!(in.Name(kDayNames, ignored) && in.Literal(" ") && in.Name(kMonthNames, date.month) &&
          in.Literal(" ")))
        return false;
    // asctime pads a one-digit day with a space, as in "Nov  6". A second space means one digit
    // follows; otherwise exactly two.
    if (!(in.Literal(" ") ? in.Number(1, date.day) : in.Number(2, date.day)))
        return false;
    return in.Literal(" ") && ReadTimeOfDay(in, date) && in.Literal(" ") &&
           in.Number(4, date.year) && in.AtEnd();
}
} // namespace

std::string FormatHttpDate(std::time_t when)
{
    std::tm utc{};
    gmtime_r(&when, &utc);
    // The fixdate is 29 characters, well inside 40.
    char text[40];
    const int length = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                                     kDayNames[utc.tm_wday], utc.tm_mday, kMonthNames[utc.tm_mon],
                                     utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return std::string(text, static_cast<std::size_t>(length));
}

bool ParseHttpDate(std::string_view text, std::time_t& when)
{
    DateFields date;
    // The clock is read only when the fixdate form fails.
    if (!ReadFixdate(text, date) && !ReadRfc850(text, date, std::time(nullptr)) &&
        !ReadAsctime(text, date))
        return false;
    // Month names were read as indexes from 0.
    date.month += 1;
    // A leap second (60) is allowed by the grammar; it reads as the next
    // second.
    if (date.day < 1 || date.day > DaysInMonth(date.year, date.month) || date.hour > 23 ||
        date.minute > 59 || date.second > 60)
        return false;
    // The seconds are added without a cap, so a leap second of 60 lands on the next minute's first
    // second.
    const long long seconds = DaysFromCivil(date.year, date.month, date.day) * 86400 +
                              date.hour * 3600 + date.minute * 60 + date.second;
    when = static_cast<std::time_t>(seconds);
    return true;
}
