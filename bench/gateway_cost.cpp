// What one request costs inside the PHP gateway library, with no server
// around it: runs one script through extExec, extGetResponseLength and
// extDone again and again, as the request workers do, and prints the number
// of requests, the wall-clock and the CPU time (user and system) per request
// and the length of one answer, separated by tabs.
//
// Usage: quorvel_gateway_cost SCRIPT [SECONDS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quorvel_php.h"

namespace {

constexpr double kDefaultSeconds = 3.0;
// Unmeasured requests first: the first ones compile and fill the caches.
constexpr int kWarmUpRequests = 20;

double cpuMicroseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto micro = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    return micro(usage.ru_utime) + micro(usage.ru_stime);
}

int runOnce(const ExtRequest& request)
{
    const int result = extExec(&request, nullptr);
    const int length = extGetResponseLength();
    extDone();
    return result == 0 ? length : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SCRIPT [SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string script = argv[1];
    const double seconds = argc > 2 ? std::atof(argv[2]) : kDefaultSeconds;
    const std::string root = script.substr(0, script.rfind('/'));
    const std::string uri = script.substr(root.size());

    ExtRequest request{};
    request.SPECIAL = "QuorvelPlus";
    request.DOCUMENT_ROOT = root.c_str();
    request.GATEWAY_INTERFACE = "CGI/1.1";
    request.REQUEST_METHOD = "GET";
    request.REQUEST_URI = uri.c_str();
    request.SCRIPT_FILENAME = script.c_str();
    request.SCRIPT_NAME = uri.c_str();
    request.QUERY_STRING = "";
    request.PATH_INFO = "";
    request.PATH_TRANSLATED = script.c_str();
    request.SERVER_NAME = "127.0.0.1";
    request.SERVER_PORT = "8080";
    request.SERVER_PROTOCOL = "HTTP/1.1";
    request.SERVER_SOFTWARE = "Quorvel+";
    request.REMOTE_ADDR = "127.0.0.1";
    request.REMOTE_PORT = "50000";
    request.HTTP_CONNECTION = "close";
    request.HTTP_COOKIE = "";
    request.HTTP_HOST = "127.0.0.1:8080";
    request.HTTP_USER_AGENT = "quorvel_gateway_cost";
    request.CONTENT_LENGTH = "";
    request.CONTENT_TYPE = "";

    int length = 0;
    for (int i = 0; i < kWarmUpRequests; ++i) {
        length = runOnce(request);
        if (length < 0) {
            std::fprintf(stderr, "%s: the script failed\n", script.c_str());
            return 1;
        }
    }

    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuMicroseconds();
    long requests = 0;
    double elapsed = 0;
    do {
        runOnce(request);
        ++requests;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < seconds);
    const double cpu = cpuMicroseconds() - cpuStart;

    std::printf("%ld\t%.1f\t%.1f\t%d\n", requests, elapsed * 1e6 / requests, cpu / requests, length);
    return 0;
}
