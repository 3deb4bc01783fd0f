#include "connection/request_handler.h"

#include <string_view>
#include <unordered_map>

#include "http/content_types.h"
#include "serve/file_answer.h"
#include "serve/file_reader.h"
#include "connection/file_sender.h"
#include "serve/small_file_cache.h"
#include "http/http_text.h"
#include "log/log_entries.h"
#include "http/request_paths.h"
#include "connection/worker_timeouts.h"

namespace
{
// Files up to this size may be read whole and sent in one write (see
// kZeroCopyFrom); larger ones always go out zero-copy, so no file has to
// fit in memory.
const std::uint64_t kMaxWholeFile = 4 * 1024 * 1024;

// From this size on, content goes from the file to the socket in the
// kernel (sendfile) rather than through a buffer of ours: for 1 MiB it
// costs about half the CPU time of a read and a write. Smaller files go
// with their head in a single write.
const std::uint64_t kZeroCopyFrom = 64 * 1024;

const char* const kNotFoundPrefix = "Not found: ";

std::string_view HeaderOf(const std::unordered_map<std::string, std::string>& headers,
                          const char* lowerCaseName)
{
    const auto found = headers.find(lowerCaseName);
    return found == headers.end() ? std::string_view() : std::string_view(found->second);
}

FileRequest FileRequestOf(std::uint16_t methodCode,
                          const std::unordered_map<std::string, std::string>& headers)
{
    FileRequest request;
    request.readOnly = methodCode == MethodGet || methodCode == MethodHead;
    request.conditions.ifMatch = HeaderOf(headers, "if-match");
    request.conditions.ifNoneMatch = HeaderOf(headers, "if-none-match");
    request.conditions.ifModifiedSince = HeaderOf(headers, "if-modified-since");
    request.conditions.ifUnmodifiedSince = HeaderOf(headers, "if-unmodified-since");
    request.conditions.ifRange = HeaderOf(headers, "if-range");
    request.range = HeaderOf(headers, "range");
    return request;
}
} // namespace

wxThread::ExitCode CRequestHandler::Route()
{
    if (!m_uri.empty() && m_uri.back() == '/')
        m_uri += m_defaultDoc;

    if (m_method == "GET")
    {
        m_methodCode = MethodGet;
    }
    else if (m_method == "HEAD")
    {
        m_methodCode = MethodHead;
    }
    else if (m_method == "POST")
    {
        m_methodCode = MethodPost;
    }
    else
    {
        return SendStatus(405, "Method Not Allowed");
    }

    m_pathInfo = CutPathInfo(m_uri, m_phpExt);
    const bool script = EndsWith(m_uri, m_phpExt);
    struct stat state;
    bool found = InsideDocRoot(m_uri);
    if (found)
    {
        m_filePath = m_docRoot + m_uri;
        found = FileReader::StatRegularFile(m_filePath, state);
    }
    if (m_methodCode == MethodPost)
    {
        // A client waiting for "100 Continue" hears the final answer before
        // it sends a body for nothing.
        if (!found && m_expectContinue)
            return SendStatus(404, kNotFoundPrefix + m_uri);
        switch (ReadBody())
        {
        case BodyResult::BadRequest:
            return RefuseAndClose(400, kBadRequest);
        case BodyResult::TooLarge:
            return RefuseAndClose(413, "Request Entity Too Large");
        case BodyResult::Ok:
            break;
        }
    }

    PostLog(BodyEntry(m_logLevel, m_body ? std::string_view(m_body.get(), m_contentLength)
                                         : std::string_view()));

    if (!found)
        return SendStatus(404, kNotFoundPrefix + m_uri);
    if (script)
        return SendPhp();
    return SendFile(state);
}

wxThread::ExitCode CRequestHandler::SendFile(const struct stat& state)
{
    const ContentTypes& types = ContentTypes::Get();
    std::string contentType = types.Lookup(FileNameExtension(m_filePath));
    if (contentType.empty())
        contentType = types.GetDefault();

    // Content is read into memory where it is small, or where it must be
    // seen to be logged (text at the fullest level, up to kMaxWholeFile). A
    // small file read before and unchanged since is not read again.
    const bool textLogged = m_logLevel >= LogFullContent && PassesTextTest(contentType);
    SmallFileCache& kept = SmallFileCache::Get();
    std::shared_ptr<const std::string> content = kept.Find(m_filePath, state);
    FileReader file;
    FileVersion version = VersionOf(state);
    if (!content)
    {
        if (!file.Open(m_filePath))
            return SendStatus(404, "Not Found");
        version = file.Version();
        if (file.Size() < kZeroCopyFrom || (textLogged && file.Size() <= kMaxWholeFile))
        {
            std::string read;
            if (!file.ReadAll(read, kMaxWholeFile))
                return SendStatus(500, "Server Error");
            // A file that reports no length (as those under /proc do) is as
            // long as what it gave.
            version.length = read.size();
            content = std::make_shared<const std::string>(std::move(read));
            kept.Offer(m_filePath, file.Descriptor(), file.State(), content);
        }
    }

    const FileAnswer answer = PlanFileAnswer(FileRequestOf(m_methodCode, m_headers),
                                             contentType, version);
    if (answer.status == 412)
        return SendStatus(412, "Precondition Failed");
    if (answer.status == 304 || answer.status == 416)
    {
        const std::string head = FinishHead(answer.head);
        const std::string sent = m_methodCode == MethodHead ? head : head + answer.text;
        SendBytes(sent);
        EndAnswer();
        PostLog(AnswerEntry(m_logLevel, LogStamp(), sent));
        return nullptr;
    }
    if (!content)
        return StreamFile(file, answer);

    const std::string head = FinishHead(answer.head);
    const std::string_view part =
        std::string_view(*content).substr(static_cast<std::size_t>(answer.offset),
                                         static_cast<std::size_t>(answer.length));
    PostLog(ResponseEntry(m_logLevel, LogStamp(), head, part, textLogged));
    SendBytes(head, m_methodCode == MethodHead ? std::string_view() : part);
    EndAnswer();
    return nullptr;
}

wxThread::ExitCode CRequestHandler::StreamFile(FileReader& file, const FileAnswer& answer)
{
    const std::string head = FinishHead(answer.head);
    // The content is never held whole, so it is never logged.
    PostLog(ResponseEntry(m_logLevel, LogStamp(), head, std::string_view(), false));
    if (m_methodCode == MethodHead || answer.length == 0 || m_socket < 0)
    {
        SendBytes(head);
        EndAnswer();
        return nullptr;
    }

    // A read error, a stalled peer or a file that shrank ends the answer
    // early: the head is out, so closing short of its length is all that is
    // left to say.
    const int socket = m_socket;
    {
        CorkedSocket corked(socket);
        if (SendBytes(head)
            && !SendFileRange(socket, file.Descriptor(), answer.offset, answer.length,
                              CurrentWorkerTimeouts().write))
            m_closeAfterAnswer = true;
    }
    EndAnswer();
    return nullptr;
}
