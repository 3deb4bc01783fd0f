/*
 * Hands out the body start that came with the head exactly once, then relays pieces from the
 * script output. When the run ends or its process dies, its messages are moved into the shared
 * messages object before End or Broken is returned.
 */
#include "serve/script_stream.h"

ScriptBodySource::ScriptBodySource(std::unique_ptr<ScriptOutput> output, std::string bodyStart,
                                   std::shared_ptr<ScriptMessages> messages)
    : m_output(std::move(output)), m_bodyStart(std::move(bodyStart)),
      m_messages(std::move(messages))
{
}

BodySource::Piece ScriptBodySource::Next(std::string& piece)
{
    if (!m_startTaken)
    {
        m_startTaken = true;
        piece.swap(m_bodyStart);
        // The swap leaves the caller's old buffer here; resetting it frees that memory.
        m_bodyStart = std::string();
        return Piece::More;
    }
    if (m_ended)
    {
        piece.clear();
        return Piece::End;
    }
    switch (m_output->Next(piece))
    {
    case ScriptOutput::Arrival::Output:
        return Piece::More;
    case ScriptOutput::Arrival::End:
        m_ended = true;
        *m_messages = m_output->TakeMessages();
        // A last piece that comes with End is returned as More; the next call then sees m_ended
        // and returns End.
        return piece.empty() ? Piece::End : Piece::More;
    case ScriptOutput::Arrival::Died:
        break;
    }
    *m_messages = m_output->TakeMessages();
    return Piece::Broken;
}
