// The INI entries the engine starts with over its INI files: those the
// loading program hands in through the environment, and the library's own,
// which keep Xdebug off whatever the INI files load it in.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "gateway_test_support.h"

namespace
{

// What a script prints of `expression`.
std::string printed(const std::string& expression)
{
    ScriptFolder folder;
    const Response response =
        run(Request(folder.write("<?php echo " + expression + ";"), folder.Path()));
    EXPECT_EQ(response.result, 0);
    return response.body;
}

TEST(GatewayStartSettings, HandedInEntriesWinOverTheIniFiles)
{
    struct Entry
    {
        const char* name;
        const char* value;
    };
    // As the test main hands them in (kStartEntries there); the first is
    // also set by the test's INI file, which they come after.
    const Entry entries[] = {
        {"highlight.comment", "#1A2B3C"},
        {"user_agent", "quorvel-start-entry"},
    };
    for (const Entry& entry : entries)
    {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(printed(std::string("ini_get('") + entry.name + "')"), entry.value);
        ASSERT_NE(extIniValue(entry.name), nullptr);
        EXPECT_STREQ(extIniValue(entry.name), entry.value);
    }
}

TEST(GatewayStartSettings, NoScriptOrChildSeesTheHandedInEntries)
{
    EXPECT_EQ(std::getenv(QUORVEL_PHP_INI_VARIABLE), nullptr);
    EXPECT_EQ(printed(std::string("var_export(getenv('") + QUORVEL_PHP_INI_VARIABLE + "'), true)"),
              "false");
}

TEST(GatewayStartSettings, ReportsSettingsAndExtensionsByName)
{
    EXPECT_EQ(extIniValue("quorvel_no_such_setting"), nullptr);
    EXPECT_EQ(extExtensionVersion("quorvel_no_such_extension"), nullptr);
    ASSERT_NE(extExtensionVersion("standard"), nullptr);
    EXPECT_EQ(extExtensionVersion("standard"), printed("phpversion('standard')"));
    ASSERT_NE(extIniValue("extension_dir"), nullptr);
    EXPECT_EQ(extIniValue("extension_dir"), printed("ini_get('extension_dir')"));
}

// Debian's package loads Xdebug for every interface in its "develop" mode;
// the xdebug-develop setup loads it so in the test's INI file.
TEST(GatewayStartSettings, XdebugLoadedByTheIniFilesIsOff)
{
    const bool developSetup = std::getenv(kXdebugDevelopVariable) != nullptr;
    if (!developSetup && extExtensionVersion("xdebug") == nullptr)
    {
        GTEST_SKIP() << "Xdebug is not loaded in this setup";
    }
    ASSERT_NE(extExtensionVersion("xdebug"), nullptr);
    // The modes Xdebug runs in: none.
    EXPECT_EQ(printed("json_encode(xdebug_info('mode'))"), "[]");
    // Develop mode would replace var_dump's output with its own, naming
    // the file and line.
    EXPECT_EQ(printed("var_dump(1) ?? ''"), "int(1)\n");
}

} // namespace
