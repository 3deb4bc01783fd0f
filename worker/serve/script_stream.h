#pragma once

#include <memory>
#include <string>

#include "http/response.h"
#include "php/run_script.h"

// The body of a streamed script answer: the start of the body that came with
// the head, then the script's output as its process hands it on. When the
// run ends, its messages (and why it failed, or how its process ended) go to
// the answer's messages, for the log after the body.
class ScriptBodySource : public BodySource
{
public:
    ScriptBodySource(std::unique_ptr<ScriptOutput> output, std::string bodyStart,
                     std::shared_ptr<ScriptMessages> messages);

    Piece Next(std::string& piece) override;

private:
    std::unique_ptr<ScriptOutput> m_output;
    std::string m_bodyStart;
    bool m_startTaken = false;
    // The run has ended; its last output may still have been due.
    bool m_ended = false;
    std::shared_ptr<ScriptMessages> m_messages;
};
