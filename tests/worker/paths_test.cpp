// Rules for request paths, on bytes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "http/request_paths.h"

TEST(CutQuery, AtTheFirstQuestionMark)
{
    struct Case
    {
        std::string target, path, query;
    };
    // Everything from the first "?" on is cut from the path and returned without it, later "?"
    // included. A trailing "?" gives an empty query, and the query is not decoded ("%zz" stays).
    const Case cases[] = {
        {"/a.txt", "/a.txt", ""},
        {"/a.txt?x=1?y=2", "/a.txt", "x=1?y=2"},
        {"/a.txt?", "/a.txt", ""},
        {"/?%zz", "/", "%zz"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.target);
        // CutQuery changes its argument, so it works on a copy.
        std::string uri = c.target;
        EXPECT_EQ(CutQuery(uri), c.query);
        EXPECT_EQ(uri, c.path);
    }
}

TEST(PercentDecodePath, DecodesOnceAndRefusesMalformedEscapes)
{
    struct Case
    {
        std::string raw;
        bool ok;
        std::string decoded;
    };
    // Decoding is a single pass, so "%2520" becomes "%20", not a blank. "+" stays, hex digits may
    // be either case, and raw high bytes pass through. "%2e%2E/%2F" becomes "/..//", so dots and
    // slashes from escapes reach the later checks as plain bytes. A short escape, a non-hex digit
    // or "%00" is refused.
    const Case cases[] = {
        {"/a%20b.html", true, "/a b.html"},
        {"/%2e%2E/%2F", true, "/..//"},
        {"/caf%E9", true, "/caf\xe9"},
        {"/caf\xe9", true, "/caf\xe9"},
        {"/a%2520", true, "/a%20"},
        {"/a+b", true, "/a+b"},
        {"/%ff%01", true, "/\xff\x01"},
        {"/%", false, ""},
        {"/%4", false, ""},
        {"/%g0", false, ""},
        {"/%0g", false, ""},
        {"/%00", false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.raw);
        // The preset text shows that a refused decode leaves the output unchanged.
        std::string decoded = "untouched";
        ASSERT_EQ(PercentDecodePath(c.raw, decoded), c.ok);
        EXPECT_EQ(decoded, c.ok ? c.decoded : "untouched");
    }
}

TEST(InsideDocRoot, DepthNeverBelowTheRoot)
{
    struct Case
    {
        std::string path;
        bool inside;
    };
    // ".." lowers the depth, while "." and empty components leave it. Dropping below the root
    // fails even if later names climb back: "/a/../../a" goes 1, 0, -1. A backslash separates
    // components here too, so "/a\\..\\..\\b" and "\\.." fail, while "..." is an ordinary name.
    const Case cases[] = {
        {"/", true},           {"/a/b.txt", true},    {"/a/../b.txt", true},
        {"/./a/./../.", true}, {"//a//..//", true},   {"/..", false},
        {"/../a", false},      {"/a/../../a", false}, {"/a\\..\\..\\b", false},
        {"\\..", false},       {"/...", true},        {"/a/b/../../c/..", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(InsideDocRoot(c.path), c.inside);
    }
}

TEST(NamesHiddenFile, ANameOnTheWayThatStartsWithADot)
{
    // A component starting with a dot other than "." or ".." counts at any depth, "..env" and
    // "..." included. The one exception is ".well-known" as the first component exactly, with or
    // without a trailing slash. A dotted name below it still counts, as do ".well-knownx" and
    // ".well-known" deeper down. A backslash is no separator here: "a\\.b" is one name.
    const std::pair<const char*, bool> cases[] = {
        {"/", false},
        {"/index.php", false},
        {"/a/b.c/d", false},
        {"/a.", false},
        {"/.env", true},
        {"/.git/config", true},
        {"/.git/", true},
        {"/a/.htaccess", true},
        {"/a/.user.ini", true},
        {"/a/.hidden/b.txt", true},
        {"/..env", true},
        {"/...", true},
        {"/./a", false},
        {"/a/../b", false},
        {"/a/.", false},
        {"/a/..", false},
        {"/.well-known/", false},
        {"/.well-known/acme-challenge/token", false},
        {"/.well-known/.secret", true},
        {"/a/.well-known/x", true},
        {"/.well-knownx/y", true},
        {"/.well-known", false},
        {"/a\\.b", false},
    };
    for (const auto& [path, hidden] : cases)
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(NamesHiddenFile(path), hidden);
    }
}

TEST(PhpExtWithDot, AddsTheDotOnce)
{
    EXPECT_EQ(PhpExtWithDot("php"), ".php");
    EXPECT_EQ(PhpExtWithDot(".php"), ".php");
    // An empty extension still gets its dot.
    EXPECT_EQ(PhpExtWithDot(""), ".");
}

TEST(CutPathInfo, AfterTheFirstScriptThatIsAFile)
{
    // What names a file; "/d.php" and the rest are folders.
    const std::set<std::string> files = {"/s.php", "/d.php/s.php", "/U.PHP", "/m.Php"};
    // The callback answers from the set, so the set alone decides which prefixes are files.
    const auto namesFile = [&](const std::string& path) { return files.count(path) > 0; };
    struct Case
    {
        std::string uri, path, pathInfo;
    };
    // The cut comes after the first component that ends with the extension, in any letter case,
    // and names a file. "/d.php" is a folder, so "/d.php/s.php/x" is cut after "/d.php/s.php".
    // When no such component is a file, uri stays whole and path info is empty. A trailing "/"
    // becomes path info "/".
    const Case cases[] = {
        {"/s.php/a/b", "/s.php", "/a/b"},
        {"/s.php", "/s.php", ""},
        {"/s.php/", "/s.php", "/"},
        {"/d.php/s.php/x", "/d.php/s.php", "/x"},
        {"/d.php/index.php", "/d.php/index.php", ""},
        {"/d.php/x", "/d.php/x", ""},
        {"/a.html/x", "/a.html/x", ""},
        {"/U.PHP/x", "/U.PHP", "/x"},
        {"/m.Php/x", "/m.Php", "/x"},
        {"/s.phpx/y", "/s.phpx/y", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.uri);
        std::string uri = c.uri;
        EXPECT_EQ(CutPathInfo(uri, ".php", namesFile), c.pathInfo);
        EXPECT_EQ(uri, c.path);
    }
}

TEST(EndsWithPhpExt, InAnyLetterCase)
{
    EXPECT_TRUE(EndsWithPhpExt("/a.php", ".php"));
    EXPECT_TRUE(EndsWithPhpExt("/Upper.PHP", ".php"));
    // Letter case is ignored on both sides.
    EXPECT_TRUE(EndsWithPhpExt("/m.pHp", ".PHP"));
    EXPECT_FALSE(EndsWithPhpExt("/a.phps", ".php"));
    EXPECT_FALSE(EndsWithPhpExt("/aphp", ".php"));
    // A path shorter than the extension does not match.
    EXPECT_FALSE(EndsWithPhpExt("hp", ".php"));
}

TEST(FileNameExtension, OfTheLastComponent)
{
    struct Case
    {
        std::string path, extension;
    };
    // The extension is what follows the last dot of the last component, letter case kept. A dot in
    // a folder name, a name that starts with its only dot, and a trailing dot all give "".
    const Case cases[] = {
        {"/root/a.txt", "txt"},       {"/root/a.tar.gz", "gz"},  {"/root/A.JPG", "JPG"},
        {"/root/noext", ""},          {"/root/dir.d/noext", ""}, {"/root/.hidden", ""},
        {"/root/.hidden.txt", "txt"}, {"/root/trailing.", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileNameExtension(c.path), c.extension);
    }
}
