#include "serving_loop.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pool_channel.h"
#include "quorvel_php.h"
#include "run_deadlines.h"

namespace pool {

namespace {

// While idle, children that scripts left behind are looked for this often.
constexpr int kIdleReapMilliseconds = 1000;
// A request body at most this long keeps its buffer for the next one.
constexpr std::size_t kKeptBodyCapacity = 1024 * 1024;

static_assert(sizeof(ExtRequest) == kRecordValues * sizeof(const char*), "a job's record fills ExtRequest");

struct Run {
    int channel;
    RunDeadlines* deadlines;
    int slot;
    // The serving process: a process a script forked shares its channel,
    // and must not write on it.
    pid_t process;
};

int sendPiece(void* context, const char* bytes, int length)
{
    const auto* run = static_cast<const Run*>(context);
    if (getpid() != run->process) {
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
// for the children they started.
void reapFinishedChildren()
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// False when waiting failed.
bool awaitJob(int channel)
{
    pollfd wait{channel, POLLIN, 0};
    for (;;) {
        reapFinishedChildren();
        const int ready = poll(&wait, 1, kIdleReapMilliseconds);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

Outcome runJob(const Job& job)
{
    const char* values[kRecordValues];
    for (std::size_t i = 0; i < kRecordValues; ++i) {
        values[i] = job.record[i].c_str();
    }
    ExtRequest record;
    std::memcpy(&record, values, sizeof record);
    // Either may fail for want of memory; the script then runs without.
    extSetHeaders(job.headerLines.empty() ? nullptr : job.headerLines.c_str());
    for (const auto& [name, value] : job.variables) {
        extSetVariable(name.c_str(), value.c_str());
    }

    Outcome outcome;
    outcome.status = extExec(&record, job.hasBody ? job.body.data() : nullptr);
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

void ServeJobs(int channel, RunDeadlines& deadlines, int slot)
{
    Run run{channel, &deadlines, slot, getpid()};
    extSetOutputSink(sendPiece, &run);
    extSetTimeLimitListener(countFromNow, &run);
    Job job;
    std::string body;
    while (awaitJob(channel) && ReceiveJob(channel, job, body)) {
        const Outcome outcome = runJob(job);
        // The child of a script that forked returns here too: the serving
        // process alone answers, and the child ends.
        if (getpid() != run.process) {
            _exit(0);
        }
        deadlines.Idle(slot);
        // A program that went away mid-answer closed the channel: the
        // process ends and the keeper starts another.
        if (!SendEnd(channel, outcome)) {
            return;
        }
        if (body.capacity() > kKeptBodyCapacity) {
            std::string().swap(body);
        }
    }
}

} // namespace pool
