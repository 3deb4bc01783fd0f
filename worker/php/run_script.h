#pragma once

#include <functional>
#include <memory>
#include <string>

#include "php/script_messages.h"
#include "php/script_pool.h"
#include "pool/channel_reader.h"

struct ConnectionNames;
struct Request;

// What one script run is given besides the request.
struct ScriptCall
{
    const Request& request;
    const std::string& docRoot;
    const std::string& filePath;   // the script's file
    const std::string& scriptName; // the path that named it
    const std::string& pathInfo;
    const ConnectionNames& names;
    // The request's body is the script's input.
    bool withBody;
};

enum class ScriptRun
{
    Ran,
    Failed,     // the engine could not start it, or it ended with an error
    OutOfMemory
};

// A script running in a process of the pool: its output as the process
// hands it on, then how the run ended. The process serves the next run once
// this one has been read to its end; a run let go before (its client gone)
// lets go of its process too.
class ScriptOutput
{
public:
    enum class Arrival
    {
        Output, // `piece` holds output the script wrote
        End,    // the script ended: `piece` holds the output not handed on
                // before (all of it when nothing was), Result() and
                // TakeMessages() tell how it went
        Died    // the process ended before the script did: TakeMessages()
                // tells how
    };

    ScriptOutput(std::shared_ptr<ScriptPool> pool, ScriptPool::Process process);
    ~ScriptOutput();
    ScriptOutput(const ScriptOutput&) = delete;
    ScriptOutput& operator=(const ScriptOutput&) = delete;

    // Waits for what comes next; not called again after End or Died.
    Arrival Next(std::string& piece);
    ScriptRun Result() const { return m_result; }
    // What the engine logged during the run and why it failed, if it did.
    ScriptMessages TakeMessages() { return std::move(m_messages); }

private:
    std::shared_ptr<ScriptPool> m_pool;
    ScriptPool::Process m_process;
    pool::ChannelReader m_reader;
    bool m_holding = true;
    ScriptRun m_result = ScriptRun::Failed;
    ScriptMessages m_messages;
};

// How handing a script to the pool went.
struct ScriptStart
{
    enum Kind
    {
        Running,    // `output` follows the run
        ClientGone, // the client left before a process was free: not run
        NoProcess   // the pool serves no more: `why` says why
    };
    Kind kind = NoProcess;
    std::unique_ptr<ScriptOutput> output;
    std::string why;
};

// Hands the script to the next free process of `pool` (waiting for one
// first come first served) with the request's server variables, every
// header line of the request and the body, unless `clientGone` says the
// client left meanwhile.
ScriptStart RunScript(const std::shared_ptr<ScriptPool>& pool, const ScriptCall& call,
                      const std::function<bool()>& clientGone);
