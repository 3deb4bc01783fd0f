// Reverse lookups give a name or nothing, never the address itself.
#include <gtest/gtest.h>

#include "host_names.h"

TEST(ReverseLookup, NameOrNothing)
{
    // The loopback address is named in /etc/hosts on every Debian system.
    const std::string loopback = ReverseLookup("127.0.0.1");
    EXPECT_FALSE(loopback.empty());
    EXPECT_NE(loopback, "127.0.0.1");
    EXPECT_EQ(ReverseLookup(""), "");
    EXPECT_EQ(ReverseLookup("not an address"), "");
}
