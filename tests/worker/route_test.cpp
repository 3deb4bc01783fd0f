// The route a request takes, from the request, the settings and the files
// there are: a refusal, a 404, a file or a script, with or without the
// front controller.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "http/request.h"
#include "serve/route.h"
#include "serve/settings.h"
#include "worker_fixture.h"

TEST(Route, PlansFromRequestAndSettings)
{
    TempFolder root;
    root.Write("index.html", "i");
    root.Write("a b/page.txt", "p");
    root.Write("app/index.php", "<?php");
    root.Write("run.php", "<?php");
    root.MakeFolder("folder.php");
    const ServingSettings settings{root.Path(), "index.php", ".php", 0};

    struct Case
    {
        const char* name;
        std::string head;
        RoutePlan::Kind kind;
        std::string name_; // what names the file; for a 404, the message
        std::string pathInfo;
    };
    const Case cases[] = {
        {"file, escapes decoded", "GET /a%20b/page.txt HTTP/1.1\r\n\r\n", RoutePlan::File,
         "/a b/page.txt", ""},
        {"query is no part of the name", "HEAD /a%20b/page.txt?x=/run.php HTTP/1.1\r\n\r\n",
         RoutePlan::File, "/a b/page.txt", ""},
        {"folder gets the default document", "GET /app/ HTTP/1.1\r\n\r\n", RoutePlan::Script,
         "/app/index.php", ""},
        {"path info after the extension", "POST /run.php/x/y.php HTTP/1.1\r\n\r\n",
         RoutePlan::Script, "/run.php", "/x/y.php"},
        {"default document missing", "GET / HTTP/1.1\r\n\r\n", RoutePlan::NotFound,
         "Not found: /index.php", ""},
        {"folder named like a script", "GET /folder.php HTTP/1.1\r\n\r\n", RoutePlan::NotFound,
         "Not found: /folder.php", ""},
        {"climbing out of the root", "GET /../index.html HTTP/1.1\r\n\r\n", RoutePlan::NotFound,
         "Not found: /../index.html", ""},
        {"method not served", "PUT /index.html HTTP/1.1\r\n\r\n", RoutePlan::Refuse,
         "Method Not Allowed", ""},
    };
    for (const Case& c : cases)
    {
        Request request;
        ASSERT_FALSE(ParseRequestHead(c.head, request)) << "case: " << c.name;
        const RoutePlan plan = Route(request, settings);
        EXPECT_EQ(plan.kind, c.kind) << "case: " << c.name;
        if (c.kind == RoutePlan::File || c.kind == RoutePlan::Script)
        {
            EXPECT_EQ(plan.name, c.name_) << "case: " << c.name;
            EXPECT_EQ(plan.filePath, root.Path() + c.name_) << "case: " << c.name;
            EXPECT_EQ(plan.pathInfo, c.pathInfo) << "case: " << c.name;
        }
        else
        {
            EXPECT_EQ(plan.message, c.name_) << "case: " << c.name;
        }
    }
}

namespace
{
struct PlanCase
{
    const char* name;
    std::string head;
    RoutePlan::Kind kind;
    std::string name_; // what names the file; for a 404, the message
    std::string pathInfo = "";
};

void ExpectPlans(const std::vector<PlanCase>& cases, const std::string& docRoot,
                 const ServingSettings& settings)
{
    for (const PlanCase& c : cases)
    {
        Request request;
        ASSERT_FALSE(ParseRequestHead(c.head, request)) << "case: " << c.name;
        const RoutePlan plan = Route(request, settings);
        EXPECT_EQ(plan.kind, c.kind) << "case: " << c.name;
        if (c.kind == RoutePlan::File || c.kind == RoutePlan::Script)
        {
            EXPECT_EQ(plan.name, c.name_) << "case: " << c.name;
            EXPECT_EQ(plan.filePath, docRoot + c.name_) << "case: " << c.name;
            EXPECT_EQ(plan.pathInfo, c.pathInfo) << "case: " << c.name;
            EXPECT_TRUE(S_ISREG(plan.state.st_mode)) << "case: " << c.name;
        }
        else
        {
            EXPECT_EQ(plan.message, c.name_) << "case: " << c.name;
        }
    }
}

std::string Get(const std::string& target, const std::string& method = "GET")
{
    return method + " " + target + " HTTP/1.1\r\n\r\n";
}

// A site with a front controller in its root and another in blog/.
class FrontControllerRouteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root.Write("site/index.php", "<?php");
        m_root.Write("site/style.css", "p{}");
        m_root.Write("site/run.php", "<?php");
        m_root.Write("site/blog/index.php", "<?php");
        m_root.MakeFolder("site/blog/2026/12");
        m_root.MakeFolder("site/empty-dir");
        mkfifo((m_root.Path() + "/site/pipe").c_str(), 0644);
        m_root.Write("bare/docs/readme.txt", "no script");
    }

    std::string Site() const { return m_root.Path() + "/site"; }
    ServingSettings SiteSettings(const std::string& defaultDoc = "index.php") const
    {
        return ServingSettings{Site(), defaultDoc, ".php", 0, true};
    }

    TempFolder m_root;
};
} // namespace

// What exists is served as it always was; a path that names nothing runs
// the nearest default document above it.
TEST_F(FrontControllerRouteTest, PathsThatNameNothingRunTheNearestDefaultDocument)
{
    const RoutePlan::Kind kScript = RoutePlan::Script;
    ExpectPlans(
        {
            {"existing file", Get("/style.css"), RoutePlan::File, "/style.css"},
            {"folder with its default document", Get("/blog/"), kScript, "/blog/index.php"},
            {"folder without one", Get("/empty-dir/"), RoutePlan::NotFound,
             "Not found: /empty-dir/index.php"},
            {"folder without a trailing slash", Get("/empty-dir"), RoutePlan::NotFound,
             "Not found: /empty-dir"},
            {"something that is no file", Get("/pipe"), RoutePlan::NotFound, "Not found: /pipe"},
            {"path info to an existing script", Get("/run.php/x/y?q=1"), kScript, "/run.php", "/x/y"},
            {"missing path", Get("/api/items/3?page=2"), kScript, "/index.php"},
            {"missing path with a dot", Get("/users/john.doe"), kScript, "/index.php"},
            {"missing path with a version", Get("/v1.2/status"), kScript, "/index.php"},
            {"missing script", Get("/missing.php"), kScript, "/index.php"},
            {"missing script with path info", Get("/gone.php/x"), kScript, "/index.php"},
            {"below an existing file", Get("/style.css/x"), kScript, "/index.php"},
            {"missing folder", Get("/shop/"), kScript, "/index.php"},
            {"nested front controller", Get("/blog/2026/12/hello-world/"), kScript,
             "/blog/index.php"},
            {"existing folder without one, below a front controller", Get("/empty-dir/x"), kScript,
             "/index.php"},
            {"escaped dots that stay inside", Get("/blog/%2e%2e/shop/x"), kScript, "/index.php"},
            {"escaped dots that climb", Get("/%2e%2e/x"), RoutePlan::NotFound, "Not found: /../x"},
            {"escaped slash and dots that climb", Get("/blog%2f..%2f..%2fx"), RoutePlan::NotFound,
             "Not found: /blog/../../x"},
        },
        Site(), SiteSettings());

    ServingSettings off = SiteSettings();
    off.frontController = false;
    ExpectPlans({{"switched off", Get("/api/items/3"), RoutePlan::NotFound, "Not found: /api/items/3"}},
                Site(), off);

    const std::string bare = m_root.Path() + "/bare";
    ExpectPlans({{"no default document on the way", Get("/docs/x"), RoutePlan::NotFound,
                  "Not found: /docs/x"}},
                bare, ServingSettings{bare, "index.php", ".php", 0, true});
}

// Scripts take every method, a file only GET, HEAD and POST; a front
// controller that is no script is a file like any other.
TEST_F(FrontControllerRouteTest, MethodsFollowWhatAnswers)
{
    const RoutePlan::Kind kRefuse = RoutePlan::Refuse;
    ExpectPlans(
        {
            {"PUT to a file", Get("/style.css", "PUT"), kRefuse, "Method Not Allowed"},
            {"lower-case get to a file", Get("/style.css", "get"), kRefuse, "Method Not Allowed"},
            {"DELETE to a script", Get("/run.php/7", "DELETE"), RoutePlan::Script, "/run.php", "/7"},
            {"OPTIONS to a folder's script", Get("/blog/", "OPTIONS"), RoutePlan::Script,
             "/blog/index.php"},
            {"PROPFIND through the front controller", Get("/dav/x", "PROPFIND"), RoutePlan::Script,
             "/index.php"},
            {"lower-case method through the front controller", Get("/x", "patch"),
             RoutePlan::Script, "/index.php"},
            {"PUT to a folder without a default document", Get("/empty-dir/", "PUT"),
             RoutePlan::NotFound, "Not found: /empty-dir/index.php"},
        },
        Site(), SiteSettings());

    ExpectPlans(
        {
            {"GET through a file front controller", Get("/app/route"), RoutePlan::File, "/style.css"},
            {"PUT through a file front controller", Get("/app/route", "PUT"), kRefuse,
             "Method Not Allowed"},
        },
        Site(), SiteSettings("style.css"));

    ServingSettings off = SiteSettings();
    off.frontController = false;
    ExpectPlans({{"PUT to a missing path", Get("/x", "PUT"), RoutePlan::NotFound, "Not found: /x"}},
                Site(), off);
}

TEST(Route, BodiesTakenByMethodAndFraming)
{
    struct BodyCase
    {
        const char* method;
        const char* headers;
        bool takes;
    };
    const BodyCase cases[] = {
        {"GET", "Content-Length: 3\r\n", false},
        {"HEAD", "Transfer-Encoding: chunked\r\n", false},
        {"POST", "", true}, // refused for its missing length
        {"POST", "Content-Length: 3\r\n", true},
        {"PUT", "", false},
        {"PUT", "Content-Length: 0\r\n", true},
        {"PATCH", "Content-Length: 3\r\n", true},
        {"DELETE", "Transfer-Encoding: chunked\r\n", true},
        {"OPTIONS", "", false},
        {"get", "Content-Length: 3\r\n", true},
    };
    for (const BodyCase& c : cases)
    {
        Request request;
        ASSERT_FALSE(ParseRequestHead(std::string(c.method) + " /x HTTP/1.1\r\n" + c.headers + "\r\n",
                                      request));
        EXPECT_EQ(TakesBody(request), c.takes) << c.method << " with " << c.headers;
    }
}
