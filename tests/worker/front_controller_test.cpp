// The front controller a path that names no file is sent to, looked up in a
// small tree of folders.
#include <gtest/gtest.h>

#include "front_controller_site.h"
#include "serve/front_controller.h"

namespace
{
// One lookup to check: the request path, the default document name to look for, and the URL path
// of the controller the lookup must find.
struct Case
{
    const char* name;
    std::string path;
    std::string defaultDoc;
    std::string expected; // its URL path; "" for none
};

// The document roots used below, Site() and Bare(), come from FrontControllerSite. Each test
// passes one of them to Expect.
class FrontControllerTest : public ::testing::Test, protected FrontControllerSite
{
protected:
    // A case with an empty expected value must find nothing. Otherwise both paths are checked, and
    // the file path must be the root joined directly to the URL path; for example, root "/r" and
    // "/blog/index.php" give "/r/blog/index.php".
    void Expect(const std::string& docRoot, const Case& c) const
    {
        SCOPED_TRACE(c.name);
        const auto found = FindFrontController(docRoot, c.path, c.defaultDoc);
        if (c.expected.empty())
        {
            // The streamed message is evaluated only when the check fails, which is when a
            // controller was found. It then names the one that should not have been found.
            EXPECT_FALSE(found) << found->urlPath;
            return;
        }
        // Stops this case before the dereferences below if nothing was found.
        ASSERT_TRUE(found);
        EXPECT_EQ(found->urlPath, c.expected);
        EXPECT_EQ(found->filePath, docRoot + c.expected);
    }
};
} // namespace

TEST_F(FrontControllerTest, NearestFolderAboveThePathThatHasTheDefaultDocument)
{
    // The search starts at the folder above the path's last name and climbs toward the root. So
    // "/blog" is looked for in the root, not in itself. Empty and "." names are dropped, and ".."
    // is resolved on the text. A path or default document that climbs above the root finds
    // nothing.
    const Case cases[] = {
        {"missing name in the root", "/missing", "index.php", "/index.php"},
        {"dots in the name do not matter", "/users/john.doe", "index.php", "/index.php"},
        {"a missing script too", "/missing.php", "index.php", "/index.php"},
        {"nested controller", "/blog/2026/12/hello", "index.php", "/blog/index.php"},
        {"trailing slash is no level", "/blog/2026/12/hello/", "index.php", "/blog/index.php"},
        {"missing folders above", "/blog/2027/01/x", "index.php", "/blog/index.php"},
        {"missing script in a nested folder", "/blog/feed.php", "index.php", "/blog/index.php"},
        {"folder without one falls to the root", "/empty-dir/cart/item", "index.php", "/index.php"},
        {"a folder named like it is no script", "/named/x", "index.php", "/index.php"},
        {"the named folder itself is not looked in", "/blog", "index.php", "/index.php"},
        {"below an existing file", "/style.css/x", "index.php", "/index.php"},
        {"linked folder followed", "/linked/post", "index.php", "/linked/index.php"},
        {"empty and dot names", "//blog///2026/./x", "index.php", "/blog/index.php"},
        {"dot-dot resolved by name", "/blog/2026/../x", "index.php", "/blog/index.php"},
        {"dot-dot back to the root", "/blog/../empty-dir/x", "index.php", "/index.php"},
        {"another default document", "/blog/x", "style.css", "/style.css"},
        {"default document nowhere", "/blog/x", "home.php", ""},
        {"empty default document", "/blog/x", "", ""},
        {"path climbing out", "/../x", "index.php", ""},
        {"default document climbing out", "/x", "../index.php", ""},
    };
    for (const Case& c : cases)
        Expect(Site(), c);
}

TEST_F(FrontControllerTest, NoneInARootWithoutTheDefaultDocument)
{
    // The root of Bare() has no index.php, so no case may find one. The last case climbs above the
    // root, and the test requires the search to stop there.
    const Case cases[] = {
        {"in a folder", "/docs/x", "index.php", ""},
        {"in the root", "/x.php", "index.php", ""},
        {"climbing to a folder that has one", "/docs/../../x", "index.php", ""},
    };
    for (const Case& c : cases)
        Expect(Bare(), c);
}
