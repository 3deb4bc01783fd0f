#pragma once

#include "http/response.h"

class ContentTypes;
class SmallFileCache;
struct Request;
struct RoutePlan;

// The answer to a request for an existing file (a File plan): its content
// whole or in part, a 304, 412 or 416, or a status answer when the file
// can no longer be read, its media type from `types`. Small files come
// from memory (`kept`) and go out with their head in one write; larger ones
// go from the file to the socket in the kernel.
Response FileResponse(const RoutePlan& plan, const Request& request, int logLevel,
                      const ContentTypes& types, SmallFileCache& kept);
