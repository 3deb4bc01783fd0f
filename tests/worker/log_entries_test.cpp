// The time stamp of log entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "log_entries.h"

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
