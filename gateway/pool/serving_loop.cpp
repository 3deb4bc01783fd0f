#include "serving_loop.h"

#include <chrono>
#include <string>
#include <vector>

#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "finished_runs.h"
#include "pool_channel.h"
#include "quorvel_php.h"
#include "run_deadlines.h"

namespace pool {

namespace {

// Children that scripts left behind are looked for this often, idle or not.
constexpr std::chrono::seconds kReapInterval{1};
// A job's frame (its variables, header lines and body) at most this long
// keeps its buffer for the next one.
constexpr std::size_t kKeptFrameCapacity = 1024 * 1024;

struct Run {
    int channel;
    RunDeadlines* deadlines;
    int slot;
};

// Set by fork's own handlers, so that no run pays a system call to learn
// them: a process that a script forked shares the channel and must not
// write on it; and after a fork there may be a child to reap.
bool inForkedChild = false;
bool forkedSinceReaping = false;

void noteForkInParent()
{
    forkedSinceReaping = true;
}

void noteForkInChild()
{
    inForkedChild = true;
}

int sendPiece(void* context, const char* bytes, int length)
{
    const auto* run = static_cast<const Run*>(context);
    if (inForkedChild) {
        return -1;
    }
    return SendOutput(run->channel, bytes, static_cast<std::size_t>(length)) ? 0 : -1;
}

void countFromNow(void* context, int seconds)
{
    const auto* run = static_cast<const Run*>(context);
    run->deadlines->LimitFromNow(run->slot, seconds);
}

// Children of finished scripts that nobody waited for (a process opened
// with proc_open and never closed, a command started in the background).
// Only between runs: while a script runs, the engine's own functions wait
// for the children they started. Right after a run that forked, and at
// least once a second for children started without fork.
class Reaper {
public:
    void AfterRun()
    {
        if (forkedSinceReaping || Clock::now() >= next_) {
            Reap();
        }
    }
    void Reap()
    {
        forkedSinceReaping = false;
        next_ = Clock::now() + kReapInterval;
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point next_ = Clock::now() + kReapInterval;
};

// The next job's first bytes, reaping while idle; false when the program
// closed the channel or waiting failed.
bool awaitJob(ChannelReader& reader, Reaper& reaper)
{
    for (;;) {
        switch (reader.Await()) {
        case ChannelReader::Wait::Data:
            return true;
        case ChannelReader::Wait::TimedOut:
            reaper.Reap();
            break;
        case ChannelReader::Wait::Closed:
            return false;
        }
    }
}

// `given` is the job's variables as the library takes them, kept from one
// job to the next so that its room is made once.
Outcome runJob(const Job& job, std::vector<ExtVariable>& given)
{
    // The job's texts end in NULs where they lie.
    given.clear();
    for (const Variable& variable : job.variables) {
        given.push_back({variable.name.data(), variable.value.data()});
    }
    // It may fail for want of memory; the script then runs without them.
    extSetHeaders(job.headerLines.empty() ? nullptr : job.headerLines.data());

    Outcome outcome;
    outcome.status = extExecVariables(given.data(), static_cast<int>(given.size()),
                                      job.hasBody ? job.body.data() : nullptr);
    const int length = extGetResponseLength();
    if (const char* output = extGetResponse(); output != nullptr && length > 0) {
        outcome.output.assign(output, static_cast<std::size_t>(length));
    }
    int messagesLength = 0;
    if (const char* messages = extGetMessages(&messagesLength, &outcome.notKept); messages != nullptr) {
        outcome.messages.assign(messages, static_cast<std::size_t>(messagesLength));
    }
    if (const char* failure = extGetFailure(); failure != nullptr) {
        outcome.failed = true;
        outcome.failure = failure;
    }
    extDone();
    return outcome;
}

} // namespace

void ServeJobs(int channel, RunDeadlines& deadlines, FinishedRuns& runs, int slot)
{
    Run run{channel, &deadlines, slot};
    extSetOutputSink(sendPiece, &run);
    extSetTimeLimitListener(countFromNow, &run);
    extStayInScriptFolders(1);
    pthread_atfork(nullptr, noteForkInParent, noteForkInChild);
    // The wait for a job wakes this often to reap, instead of a poll before
    // every read.
    const timeval reapInterval{static_cast<time_t>(kReapInterval.count()), 0};
    setsockopt(channel, SOL_SOCKET, SO_RCVTIMEO, &reapInterval, sizeof reapInterval);
    ChannelReader reader(channel);
    Reaper reaper;
    Job job;
    std::string frame;
    std::vector<ExtVariable> given;
    while (awaitJob(reader, reaper) && ReceiveJob(reader, job, frame)) {
        const Outcome outcome = runJob(job, given);
        // The child of a script that forked returns here too: the serving
        // process alone answers, and the child ends.
        if (inForkedChild) {
            _exit(0);
        }
        deadlines.Idle(slot);
        runs.Finished(slot);
        // A program that went away mid-answer closed the channel: the
        // process ends and the keeper starts another.
        if (!SendEnd(channel, outcome)) {
            return;
        }
        reaper.AfterRun();
        if (frame.capacity() > kKeptFrameCapacity) {
            std::string().swap(frame);
        }
    }
}

} // namespace pool
