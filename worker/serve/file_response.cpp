#include "serve/file_response.h"

#include <memory>
#include <string_view>

#include "http/content_types.h"
#include "http/request.h"
#include "http/request_paths.h"
#include "log/log_entries.h"
#include "log/log_level.h"
#include "serve/file_answer.h"
#include "serve/file_reader.h"
#include "serve/route.h"
#include "serve/small_file_cache.h"

namespace
{
// Files up to this size may be read whole and sent in one write (see
// kZeroCopyFrom); larger ones always go out zero-copy, so no file has to
// fit in memory.
const std::uint64_t kMaxWholeFile = 4 * 1024 * 1024;

// From this size on, content goes from the file to the socket in the
// kernel (sendfile) rather than through a buffer of ours: for large files it
// costs far less CPU time than a read and a write. Smaller files go with
// their head in a single write.
const std::uint64_t kZeroCopyFrom = 64 * 1024;

FileRequest FileRequestOf(const Request& request)
{
    FileRequest file;
    file.readOnly = request.method == "GET" || request.method == "HEAD";
    file.conditions.ifMatch = request.Header("if-match");
    file.conditions.ifNoneMatch = request.Header("if-none-match");
    file.conditions.ifModifiedSince = request.Header("if-modified-since");
    file.conditions.ifUnmodifiedSince = request.Header("if-unmodified-since");
    file.conditions.ifRange = request.Header("if-range");
    file.range = request.Header("range");
    return file;
}
} // namespace

Response FileResponse(const RoutePlan& plan, const Request& request, int logLevel,
                      const ContentTypes& types, SmallFileCache& kept)
{
    std::string contentType = types.Lookup(FileNameExtension(plan.filePath));
    if (contentType.empty())
        contentType = types.GetDefault();

    // Content is read into memory where it is small, or where it must be
    // seen to be logged (text at the fullest level, up to kMaxWholeFile). A
    // small file read before and unchanged since is not read again.
    const bool textLogged = logLevel >= LogFullContent && PassesTextTest(contentType);
    std::shared_ptr<const std::string> content = kept.Find(plan.filePath, plan.state);
    std::shared_ptr<FileReader> file;
    FileVersion version = VersionOf(plan.state);
    if (!content)
    {
        file = std::make_shared<FileReader>();
        if (!file->Open(plan.filePath))
            return StatusResponse(404, "Not Found");
        version = file->Version();
        if (file->Size() < kZeroCopyFrom || (textLogged && file->Size() <= kMaxWholeFile))
        {
            std::string read;
            if (!file->ReadAll(read, kMaxWholeFile))
                return StatusResponse(500, "Server Error");
            // A file that reports no length (as those under /proc do) is as
            // long as what it gave.
            version.length = read.size();
            content = std::make_shared<const std::string>(std::move(read));
            kept.Offer(plan.filePath, file->Descriptor(), file->State(), content);
        }
    }

    FileAnswer answer = PlanFileAnswer(FileRequestOf(request), contentType, version);
    if (!answer.SendsContent())
        return std::move(answer.response);
    Response response = std::move(answer.response);
    response.carriesContent = true;
    if (content)
    {
        const std::string_view part = std::string_view(*content).substr(
            static_cast<std::size_t>(answer.offset), static_cast<std::size_t>(answer.length));
        response.body = SharedBytesBody(std::move(content), part);
        return response;
    }
    // The content is never held whole, so it is never logged.
    response.body.fileFd = file->Descriptor();
    response.body.fileOffset = answer.offset;
    response.body.fileLength = answer.length;
    response.body.owner = std::move(file);
    return response;
}
