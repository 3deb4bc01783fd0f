// The host a request names, and whether this server answers to it: the
// defence against pages elsewhere that point a name of theirs at this
// machine.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/request_host.h"
#include "serve/allowed_hosts.h"

namespace
{
// A non-loopback IPv4 address of this machine, as text; "" when it has none.
std::string OwnAddress()
{
    // getifaddrs allocates the list, and freeifaddrs below releases it. If the call fails, the
    // result is "", as for a machine with no such address, and the checks that use it are skipped.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return "";
    std::string found;
    // The loop ends at the first usable entry because `found` is then no longer empty.
    for (const ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next)
    {
        // Some interfaces carry no address, so ifa_addr can be null. Only AF_INET entries may be
        // read as sockaddr_in.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        if ((ntohl(address.s_addr) >> 24) == 127)
            continue;
        char text[INET_ADDRSTRLEN];
        found = inet_ntop(AF_INET, &address, text, sizeof text);
    }
    freeifaddrs(list);
    return found;
}

std::string OwnName()
{
    // The buffer is zero-filled and gethostname gets one byte less than its size. The last byte
    // therefore stays NUL even if the name is cut.
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return name;
}
} // namespace

TEST(HostOfHeader, NameOrAddressWithoutThePort)
{
    // The port is stripped, case is kept, and brackets around an IPv6 address are removed. An
    // empty port ("host:") is accepted. These are refused: an empty host, spaces, slashes, '@', a
    // non-digit or second port, unbalanced or empty brackets, non-hex digits inside brackets,
    // bytes above ASCII, and control bytes.
    const std::pair<const char*, std::optional<std::string_view>> cases[] = {
        {"localhost", "localhost"},
        {"localhost:8080", "localhost"},
        {"Example.Test:1", "Example.Test"},
        {"a-b_c~d.e", "a-b_c~d.e"},
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.0.1:80", "127.0.0.1"},
        {"[::1]", "::1"},
        {"[::1]:8080", "::1"},
        {"[fe80::1%25eth0]", std::nullopt},
        {"host:", "host"},
        {"", std::nullopt},
        {":80", std::nullopt},
        {"a b", std::nullopt},
        {"a/b", std::nullopt},
        {"user@host", std::nullopt},
        {"host:8o", std::nullopt},
        {"host:80:81", std::nullopt},
        {"[::1", std::nullopt},
        {"[]", std::nullopt},
        {"[::1]x", std::nullopt},
        {"[::g]", std::nullopt},
        {"h\xc3\xa4st", std::nullopt},
        {"a\x01"
         "b",
         std::nullopt},
    };
    for (const auto& [value, host] : cases)
    {
        // PrintToString escapes control and high bytes, so a failing case can be read in the
        // output.
        SCOPED_TRACE(testing::Message() << "value: " << testing::PrintToString(value));
        EXPECT_EQ(HostOfHeader(value), host);
    }
}

TEST(AllowedHosts, LoopbackNamesAlwaysTheRestAsAllowed)
{
    const std::string ownAddress = OwnAddress();
    const std::string ownName = OwnName();
    const AllowedHosts loopbackOnly;
    // The name list matches the exact host, and a leading dot also matches every subdomain. A
    // bracketed IPv6 entry matches that address in any spelling of it. Passing true adds this
    // machine's own names and addresses but no other hosts.
    const AllowedHosts withNames(false, {"myapp.test", ".dev.test", "192.0.2.7", "[2001:db8::5]"});
    const AllowedHosts others(true, {});
    struct Case
    {
        std::string host;
        bool loopbackOnly;
        bool withNames;
        bool others;
    };
    const std::vector<Case> cases = {
        {"localhost", true, true, true},
        {"LocalHost", true, true, true},
        {"localhost.", true, true, true},
        {"app.localhost", true, true, true},
        {"a.b.LOCALHOST", true, true, true},
        {"127.0.0.1", true, true, true},
        {"127.1.2.3", true, true, true},
        {"::1", true, true, true},
        {"::ffff:127.0.0.1", true, true, true},
        {"0:0:0:0:0:0:0:1", true, true, true},
        {"localhostx", false, false, false},
        {"xlocalhost", false, false, false},
        {"localhost.evil.example", false, false, false},
        {"evil.example", false, false, false},
        {"128.0.0.1", false, false, false},
        {"127.0.0.1.evil.example", false, false, false},
        {"myapp.test", false, true, false},
        {"MyApp.Test.", false, true, false},
        {"sub.myapp.test", false, false, false},
        {"dev.test", false, true, false},
        {"a.dev.test", false, true, false},
        {"a.b.dev.test", false, true, false},
        {"xdev.test", false, false, false},
        {"192.0.2.7", false, true, false},
        {"2001:db8::5", false, true, false},
        {"2001:db8:0::5", false, true, false},
        {"0.0.0.0", false, false, false},
        {"::", false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(loopbackOnly.Allows(c.host), c.loopbackOnly);
        EXPECT_EQ(withNames.Allows(c.host), c.withNames);
        EXPECT_EQ(others.Allows(c.host), c.others);
    }
    // This machine's own names and addresses, when other computers connect.
    if (!ownName.empty())
    {
        // Both the bare host name and its ".local" form must be refused without the flag and
        // allowed with it.
        for (const std::string& name : {ownName, ownName + ".local"})
        {
            SCOPED_TRACE(name);
            EXPECT_FALSE(loopbackOnly.Allows(name));
            EXPECT_TRUE(others.Allows(name));
        }
    }
    if (!ownAddress.empty())
    {
        SCOPED_TRACE(ownAddress);
        EXPECT_FALSE(loopbackOnly.Allows(ownAddress));
        EXPECT_TRUE(others.Allows(ownAddress));
    }
}

TEST(HostNameList, AsAPersonTypesIt)
{
    // Items are split at commas and whitespace and lowercased. A scheme, path and port are
    // dropped, empty items vanish, and a leading dot and IPv6 brackets are kept. A bare IPv6
    // address keeps its colons rather than losing its tail as a port.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {}},
        {"myapp.test", {"myapp.test"}},
        {"a.test, b.test,c.test", {"a.test", "b.test", "c.test"}},
        {"  a.test \t b.test\n", {"a.test", "b.test"}},
        {"MyApp.Test", {"myapp.test"}},
        {"http://myapp.test:8080/", {"myapp.test"}},
        {"https://myapp.test/path", {"myapp.test"}},
        {"myapp.test:8080", {"myapp.test"}},
        {".dev.test", {".dev.test"}},
        {"192.0.2.7:80", {"192.0.2.7"}},
        {"[2001:db8::5]:80", {"[2001:db8::5]"}},
        {"2001:db8::5", {"2001:db8::5"}},
        {",,", {}},
    };
    for (const auto& [text, names] : cases)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(HostNameList(text), names);
    }
}
