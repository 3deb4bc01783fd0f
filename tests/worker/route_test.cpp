// The route a request takes, from the request, the settings and the files
// there are: a refusal, a 404, a file or a script.
#include <gtest/gtest.h>

#include <string>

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
    root.Write("folder.php/index.php", "<?php");
    root.Write("Upper.PHP", "<?php");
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
        {"folder named like a script gets its default document", "GET /folder.php/ HTTP/1.1\r\n\r\n",
         RoutePlan::Script, "/folder.php/index.php", ""},
        {"no path info after a folder", "GET /folder.php/x HTTP/1.1\r\n\r\n", RoutePlan::NotFound,
         "Not found: /folder.php/x", ""},
        {"script extension in capitals", "GET /Upper.PHP/x HTTP/1.1\r\n\r\n", RoutePlan::Script,
         "/Upper.PHP", "/x"},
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

TEST(Route, OnlyPostTakesABody)
{
    for (const char* method : {"GET", "HEAD", "POST", "PUT"})
    {
        Request request;
        request.method = method;
        EXPECT_EQ(TakesBody(request), std::string(method) == "POST") << method;
    }
}
