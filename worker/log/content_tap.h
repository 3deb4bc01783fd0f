#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/response.h"

// Passes the pieces of a streamed body on unchanged and keeps what the log
// shows of them: the start of the text before the first NUL, no more than
// the cut needs, and that text's length.
class ContentTap : public BodySource
{
public:
    explicit ContentTap(std::shared_ptr<BodySource> source);

    Piece Next(std::string& piece) override;
    // The stamped entry of the content that has passed (StreamedContentEntry).
    std::string Entry(std::string_view stamp) const;

private:
    std::shared_ptr<BodySource> m_source;
    std::string m_textStart;
    std::uint64_t m_textLength = 0;
    bool m_textEnded = false; // a NUL came
};
