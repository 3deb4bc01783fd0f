// Which name a certificate is issued for, from what a client asked for or
// the address it connected to.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <string>

#include <gtest/gtest.h>

#include "tls/served_names.h"

namespace
{
// One table row: the raw name a client asked for, and the kind and text NameToServe must return
// for it.
struct NameCase
{
    const char* asked;
    ServedName::Kind kind;
    const char* served;
};

constexpr auto kDomain = ServedName::Kind::Domain;
constexpr auto kAddress = ServedName::Kind::Address;

const NameCase kNameCases[] = {
    {"localhost", kDomain, "localhost"},
    {"LocalHost", kDomain, "localhost"},
    {"localhost.", kDomain, "localhost"},
    {"app.localhost", kDomain, "app.localhost"},
    {"APP.LOCALHOST.", kDomain, "app.localhost"},
    {"a.b.localhost", kDomain, "a.b.localhost"},
    {"my-app.localhost", kDomain, "my-app.localhost"},
    {"my_app.localhost", kDomain, "my_app.localhost"},
    {"127.0.0.1", kAddress, "127.0.0.1"},
    {"127.1.2.3", kAddress, "127.1.2.3"},
    {"::1", kAddress, "::1"},
    {"0:0:0:0:0:0:0:1", kAddress, "::1"},
    {"::ffff:127.0.0.1", kAddress, "127.0.0.1"},
    // Outside the set: localhost's certificate.
    {"", kDomain, "localhost"},
    {"example.com", kDomain, "localhost"},
    {"localhost.example.com", kDomain, "localhost"},
    {"notlocalhost", kDomain, "localhost"},
    {"evil-localhost", kDomain, "localhost"},
    {".localhost", kDomain, "localhost"},
    {"a..localhost", kDomain, "localhost"},
    {"-a.localhost", kDomain, "localhost"},
    {"a-.localhost", kDomain, "localhost"},
    {"localhost..", kDomain, "localhost"},
    {"*.localhost", kDomain, "localhost"},
    {"a b.localhost", kDomain, "localhost"},
    {"10.0.0.1", kDomain, "localhost"},
    {"128.0.0.1", kDomain, "localhost"},
    {"::2", kDomain, "localhost"},
    {"::ffff:10.0.0.1", kDomain, "localhost"},
    {"127.1", kDomain, "localhost"},
};

TEST(ServedNamesTest, AskedNamesMapToTheirOwnCertificateOrLocalhosts)
{
    for (const NameCase& c : kNameCases)
    {
        SCOPED_TRACE(testing::Message() << "asked \"" << c.asked << "\"");
        const ServedName served = NameToServe(c.asked);
        EXPECT_EQ(served.text, c.served);
        EXPECT_EQ(served.kind, c.kind);
    }
}

// ServedNameOf gives no value for a name outside the set, whereas NameToServe substitutes
// localhost.
TEST(ServedNamesTest, OverlongAndBrokenNamesAreOutside)
{
    // A 63-character label is the longest expected to pass, and 64 characters is refused.
    const std::string longLabel(64, 'a');
    const std::string longestLabel(63, 'a');
    std::string longName;
    // The loop adds 9-character pieces until the size reaches at least 250. That takes 28 pieces,
    // or 252 characters, and adding "localhost" makes a 261-character name that must be refused.
    while (longName.size() < 250)
        longName += "abcdefgh.";
    const struct
    {
        std::string asked;
        bool served;
    } cases[] = {
        {longestLabel + ".localhost", true},
        {longLabel + ".localhost", false},
        {longName + "localhost", false},
        {std::string("127.0.0.1\0.example.com", 22), false},
        {std::string("app\0.localhost", 14), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "asked \"" << c.asked << "\"");
        EXPECT_EQ(ServedNameOf(c.asked).has_value(), c.served);
    }
}

TEST(ServedNamesTest, ClientsWithoutANameGetTheLoopbackAddressTheyConnectedTo)
{
    // One address structure per family is reused across the cases; each case overwrites only the
    // address bytes.
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    sockaddr_un local{};
    local.sun_family = AF_UNIX;

    const struct
    {
        const char* address;
        const char* served;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},        {"127.0.0.2", "127.0.0.2"},
        {"192.168.1.5", "localhost"},      {"::1", "::1"},
        {"::ffff:127.0.0.1", "127.0.0.1"}, {"::ffff:192.168.1.5", "localhost"},
        {"fe80::1", "localhost"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "connected to " << c.address);
        ServedName served;
        if (inet_pton(AF_INET, c.address, &v4.sin_addr) == 1)
            served = NameForLocalAddress(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
        else
        {
            ASSERT_EQ(inet_pton(AF_INET6, c.address, &v6.sin6_addr), 1);
            served = NameForLocalAddress(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
        }
        EXPECT_EQ(served.text, c.served);
    }
    // A Unix-domain socket and a null address of length zero have no IP to serve, so both get
    // LocalhostName().
    EXPECT_EQ(NameForLocalAddress(reinterpret_cast<const sockaddr*>(&local), sizeof local),
              LocalhostName());
    EXPECT_EQ(NameForLocalAddress(nullptr, 0), LocalhostName());
}
} // namespace
