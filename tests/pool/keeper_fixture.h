// The pool keeper driven as the program drives it: started with posix_spawn
// and a control socket on descriptor 3, its processes taken from the
// ProcessReady notes, jobs sent on their channels.
#ifndef QUORVEL_TESTS_KEEPER_FIXTURE_H
#define QUORVEL_TESTS_KEEPER_FIXTURE_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "pool/pool_channel.h"
#include "temp_folder.h"

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// A serving process as the program sees it.
struct ServingProcess
{
    pid_t pid = 0;
    int channel = -1; // owned by the Keeper
};

// What came back for a job.
struct Answer
{
    struct Piece
    {
        std::string bytes;
        Milliseconds after; // since the job was sent
    };
    std::vector<Piece> pieces;
    bool ended = false; // an End frame came; otherwise the channel closed first
    pool::Outcome outcome;
    Milliseconds after{0}; // when the End or the close came

    // Every byte of output, the pieces' and the End's.
    std::string output() const;
};

class Keeper
{
public:
    // Starts the keeper with `processes` processes and waits until all are
    // ready. The INI folder's files are read after the engine's own.
    Keeper(int processes, const std::string& iniFolder);
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    pid_t pid() const { return pid_; }
    const std::vector<ServingProcess>& processes() const { return processes_; }

    // The next note, or false when none came in time (or the socket ended).
    bool nextNote(pool::ControlNote& note, Milliseconds timeout);
    // Waits for the ProcessEnded note of `pid` and the ProcessReady note of
    // its replacement, which takes its place in processes(). Fills
    // `waitStatus`; false when either did not come in time.
    bool awaitReplacement(pid_t pid, int& waitStatus, Milliseconds timeout);
    // The same in two steps: the ProcessEnded note of `pid`, then the
    // ProcessReady note of its replacement.
    bool awaitEnd(pid_t pid, pool::ControlNote& ended, Milliseconds timeout);
    bool awaitReady(pid_t replaced, Milliseconds timeout);

    // Closes the program's end of a process's channel, as the program does
    // when a client leaves in the middle of an answer.
    void abandon(pid_t pid);

    // Closes the control socket (as the program does at its end) and waits
    // for the keeper to exit; false if it did not within `timeout`.
    bool closeControl(Milliseconds timeout);

private:
    // The first note `wanted` accepts within `timeout`; the notes read
    // before it are kept for later.
    bool takeNote(const std::function<bool(const pool::ControlNote&)>& wanted,
                  pool::ControlNote& note, Milliseconds timeout);
    bool takeReady(pool::ControlNote& note, Milliseconds timeout);

    pid_t pid_ = -1;
    int control_ = -1;
    std::vector<ServingProcess> processes_;
    std::vector<pool::ControlNote> early_; // notes read while waiting for others
};

// Starts `keeper` as a child of the calling process, with `control` as its
// descriptor 3 (closed in the caller afterwards) and the INI folder.
pid_t SpawnKeeper(int control, int processes, const std::string& iniFolder);

// A folder with the tests' INI file: errors shown in the output, the
// engine's path cache kept for a second.
TempFolder& TestIniFolder();

// A GET of the script at `path` in the document root `root`. It holds the
// texts that the channel's job views.
class ScriptJob
{
public:
    ScriptJob(std::string path, std::string root);
    // Valid while this object lives.
    pool::Job asJob() const;

private:
    std::string path_;
    std::string root_;
};

// Sends the job and reads the answer until its End or the channel's close.
Answer RunJob(int channel, const ScriptJob& job);

// Whether a process with this pid runs (a zombie has ended, though it is
// not yet reaped).
bool ProcessAlive(pid_t pid);
// Waits until none of `pids` runs; false if some still does at `timeout`.
bool AwaitGone(const std::vector<pid_t>& pids, Milliseconds timeout);
// Waits until none of `pids` exists at all, not even as a zombie: they were
// reaped.
bool AwaitReaped(const std::vector<pid_t>& pids, Milliseconds timeout);

#endif // QUORVEL_TESTS_KEEPER_FIXTURE_H
