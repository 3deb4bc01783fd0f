#include "request_handler.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "content_types.h"
#include "file_reader.h"
#include "http_text.h"
#include "log_entries.h"
#include "request_paths.h"

namespace
{
// Files up to this size are read whole and sent in one write; larger ones
// are streamed, so no file has to fit in memory.
const std::uint64_t kMaxWholeFile = 4 * 1024 * 1024;
// Piece size of a streamed file.
const std::size_t kFileChunk = 64 * 1024;

const char* const kNotFoundPrefix = "Not found: ";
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
    bool found = InsideDocRoot(m_uri);
    if (found)
    {
        m_filePath = m_docRoot + m_uri;
        found = FileReader::IsRegularFile(m_filePath);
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
    if (EndsWith(m_uri, m_phpExt))
        return SendPhp();
    return SendFile();
}

wxThread::ExitCode CRequestHandler::SendFile()
{
    const ContentTypes& types = ContentTypes::Get();
    std::string contentType = types.Lookup(FileNameExtension(m_filePath));
    if (contentType.empty())
        contentType = types.GetDefault();

    FileReader file;
    if (!file.Open(m_filePath))
        return SendStatus(404, "Not Found");
    if (file.Size() > kMaxWholeFile)
        return StreamFile(file, contentType);

    std::string content;
    if (!file.ReadAll(content, kMaxWholeFile))
        return SendStatus(500, "Server Error");

    const std::string head = FinishHead(FileResponseHead(contentType, content.size()));
    PostLog(ResponseEntry(m_logLevel, LogStamp(), head, content,
                          PassesTextTest(contentType)));
    SendBytes(head, m_methodCode == MethodHead ? std::string_view() : content);
    EndAnswer();
    return nullptr;
}

wxThread::ExitCode CRequestHandler::StreamFile(FileReader& file, const std::string& contentType)
{
    const std::string head = FinishHead(FileResponseHead(contentType, file.Size()));
    bool peerReading = SendBytes(head);
    // The content is never held whole, so it is never logged.
    PostLog(ResponseEntry(m_logLevel, LogStamp(), head,
                          std::string_view(), false));

    if (m_methodCode != MethodHead)
    {
        std::unique_ptr<char[]> chunk(new char[kFileChunk]);
        std::uint64_t left = file.Size();
        // A read error or a file that shrank ends the answer early: the head
        // is out, so closing short of its length is all that is left to say.
        while (peerReading && left > 0)
        {
            const ssize_t got = file.Read(chunk.get(), static_cast<std::size_t>(
                                                           std::min<std::uint64_t>(kFileChunk, left)));
            if (got <= 0)
                break;
            peerReading = SendBytes(std::string_view(chunk.get(), static_cast<std::size_t>(got)));
            left -= static_cast<std::uint64_t>(got);
        }
        // Short of the length the head announced: only a close tells.
        if (left > 0)
            m_closeAfterAnswer = true;
    }
    EndAnswer();
    return nullptr;
}
