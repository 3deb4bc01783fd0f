/*
 * Starts the pool keeper as a child with posix_spawn, giving it one end of a SOCK_SEQPACKET
 * control socket on pool::kControlDescriptor and a PHP_INI_SCAN_DIR that adds the tests' INI
 * folder. Keeper reads ProcessReady notes to learn each serving process's pid and channel. Notes
 * read while waiting for a different one are parked in early_, and nextNote hands those out first,
 * so waits can be mixed without losing notes. RunJob sends a ScriptJob on a channel and collects
 * timed output pieces until End or close. The /proc helpers tell a process that has ended apart
 * from one that has been reaped.
 */
#include "keeper_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

// The tests' INI file: errors in the output rather than on standard error,
// and the engine's path cache kept for a second, so that a re-pointed link
// reaches scripts soon.
constexpr const char* kTestIni = "display_errors = 1\n"
                                 "html_errors = 0\n"
                                 "log_errors = 0\n"
                                 "error_reporting = E_ALL\n"
                                 "realpath_cache_ttl = 1\n";

// No test waits longer for an answer than this.
constexpr int kAnswerTimeoutSeconds = 40;
// The constructor allows this much for each ProcessReady note separately, not for the whole start.
constexpr Milliseconds kStartTimeout{20000};

// Above the descriptors posix_spawn's actions may touch: dup2 onto the same
// number would leave close-on-exec set.
constexpr int kFirstHighDescriptor = 10;

// Elapsed time, truncated to whole milliseconds.
Milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<Milliseconds>(Clock::now() - start);
}

} // namespace

// Pieces are joined in arrival order, and the End frame's own output goes last.
std::string Answer::output() const
{
    std::string all;
    for (const Piece& piece : pieces)
    {
        all += piece.bytes;
    }
    return all + outcome.output;
}

TempFolder& TestIniFolder()
{
    // Function-local statics: the folder is made once per process, and the file is written only on
    // the first call.
    static TempFolder folder;
    static const bool written = !folder.Write("99-pool-tests.ini", kTestIni).empty();
    (void)written;
    return folder;
}

pid_t SpawnKeeper(int control, int processes, const std::string& iniFolder)
{
    // Moves the end to a descriptor of at least 10, so the dup2 below targets a different number
    // and the child's copy loses close-on-exec. The high copy itself still closes at exec.
    const int high = fcntl(control, F_DUPFD_CLOEXEC, kFirstHighDescriptor);
    close(control);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        // Drops any inherited PHP_INI_SCAN_DIR, so the one appended below is the only one. 17 is
        // the length of the prefix.
        if (std::strncmp(*entry, "PHP_INI_SCAN_DIR=", 17) != 0)
        {
            environment.emplace_back(*entry);
        }
    }
    // A leading separator keeps the engine's own folder in the search.
    environment.push_back("PHP_INI_SCAN_DIR=:" + iniFolder);
    // envp points into the strings of environment, which must stay unchanged until posix_spawn
    // returns.
    std::vector<char*> envp;
    for (std::string& entry : environment)
    {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = QUORVEL_KEEPER_PROGRAM;
    std::string option = "--processes";
    std::string count = std::to_string(processes);
    char* argv[] = {program.data(), option.data(), count.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, high, pool::kControlDescriptor);
    pid_t pid = -1;
    // posix_spawn returns an error number rather than setting errno. Only zero means the child
    // started.
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy is closed whether or not the spawn worked, so only the keeper holds this
    // end.
    close(high);
    return failed == 0 ? pid : -1;
}

Keeper::Keeper(int processes, const std::string& iniFolder)
{
    int ends[2];
    // SEQPACKET keeps each note a separate message. CLOEXEC keeps the test's end out of spawned
    // programs.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
    {
        throw std::runtime_error("no control socket");
    }
    control_ = ends[0];
    pid_ = SpawnKeeper(ends[1], processes, iniFolder);
    if (pid_ < 0)
    {
        throw std::runtime_error("cannot start the keeper");
    }
    // Collects one ProcessReady note per process, so processes_ follows the order of readiness.
    // Other notes read meanwhile stay in early_.
    while (static_cast<int>(processes_.size()) < processes)
    {
        pool::ControlNote ready;
        if (!takeReady(ready, kStartTimeout))
        {
            throw std::runtime_error("the keeper's processes did not all get ready");
        }
        processes_.push_back({ready.pid, ready.channel});
    }
}

// Channels close first. Closing the control socket then tells the keeper to end; if it is still
// running after 10 s, it is killed and reaped.
Keeper::~Keeper()
{
    for (const ServingProcess& process : processes_)
    {
        if (process.channel >= 0)
        {
            close(process.channel);
        }
    }
    if (control_ >= 0 && !closeControl(Milliseconds(10000)))
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Parked notes come first, oldest first. A zero timeout only checks the socket without waiting. A
// hang-up also wakes poll, and ReceiveNote then reports the end.
bool Keeper::nextNote(pool::ControlNote& note, Milliseconds timeout)
{
    if (!early_.empty())
    {
        note = early_.front();
        early_.erase(early_.begin());
        return true;
    }
    pollfd wait{control_, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(timeout.count())) <= 0)
    {
        return false;
    }
    return pool::ReceiveNote(control_, note);
}

// Rejected notes, including ones drained from early_, are put back at the front of early_ in the
// order read. Arrival order is kept with only the found note removed. With a zero timeout the loop
// never runs, so false comes back even if early_ holds a match.
bool Keeper::takeNote(const std::function<bool(const pool::ControlNote&)>& wanted,
                      pool::ControlNote& note, Milliseconds timeout)
{
    const Clock::time_point start = Clock::now();
    std::vector<pool::ControlNote> others;
    bool found = false;
    while (!found && since(start) < timeout)
    {
        pool::ControlNote next;
        // Only the time left is passed on, so all reads together stay within timeout.
        if (!nextNote(next, timeout - since(start)))
        {
            break;
        }
        found = wanted(next);
        if (found)
        {
            note = next;
        }
        else
        {
            others.push_back(next);
        }
    }
    early_.insert(early_.begin(), others.begin(), others.end());
    return found;
}

bool Keeper::takeReady(pool::ControlNote& note, Milliseconds timeout)
{
    return takeNote([](const pool::ControlNote& n) { return n.kind == pool::Note::ProcessReady; },
                    note, timeout);
}

// One timeout covers both waits. waitStatus is copied even when no end came, and then holds a
// default ControlNote's value.
bool Keeper::awaitReplacement(pid_t pid, int& waitStatus, Milliseconds timeout)
{
    const Clock::time_point start = Clock::now();
    pool::ControlNote ended;
    const bool endedSeen = awaitEnd(pid, ended, timeout);
    waitStatus = ended.waitStatus;
    // Short-circuits when no end came. If the end used up the time, the remaining budget is zero
    // or negative, and takeNote returns false at once.
    return endedSeen && awaitReady(pid, timeout - since(start));
}

bool Keeper::awaitEnd(pid_t pid, pool::ControlNote& ended, Milliseconds timeout)
{
    return takeNote(
        [pid](const pool::ControlNote& n) {
            return n.kind == pool::Note::ProcessEnded && n.pid == pid;
        },
        ended, timeout);
}

// Takes the next ProcessReady note whatever its pid. It replaces the entry of `replaced`, closing
// its old channel, or is appended when no entry has that pid.
bool Keeper::awaitReady(pid_t replaced, Milliseconds timeout)
{
    pool::ControlNote ready;
    if (!takeReady(ready, timeout))
    {
        return false;
    }
    for (ServingProcess& process : processes_)
    {
        if (process.pid == replaced)
        {
            if (process.channel >= 0)
            {
                close(process.channel);
            }
            process = {ready.pid, ready.channel};
            return true;
        }
    }
    processes_.push_back({ready.pid, ready.channel});
    return true;
}

void Keeper::abandon(pid_t pid)
{
    for (ServingProcess& process : processes_)
    {
        if (process.pid == pid && process.channel >= 0)
        {
            // Set to -1 so the destructor and awaitReady do not close the number again.
            close(process.channel);
            process.channel = -1;
        }
    }
}

bool Keeper::closeControl(Milliseconds timeout)
{
    close(control_);
    control_ = -1;
    const Clock::time_point start = Clock::now();
    while (since(start) < timeout)
    {
        // Polls every 20 ms without blocking. ECHILD means the keeper was already reaped, which
        // also counts as exited.
        const pid_t ended = waitpid(pid_, nullptr, WNOHANG);
        if (ended == pid_ || (ended < 0 && errno == ECHILD))
        {
            return true;
        }
        std::this_thread::sleep_for(Milliseconds(20));
    }
    return false;
}

ScriptJob::ScriptJob(std::string path, std::string root)
    : path_(std::move(path)), root_(std::move(root))
{
}

pool::Job ScriptJob::asJob() const
{
    pool::Job job;
    // Fixed CGI variables for a GET of /script.php. Only DOCUMENT_ROOT, SCRIPT_FILENAME and
    // PATH_TRANSLATED come from this object.
    job.variables = {
        {"SPECIAL", "QuorvelPlus"},       {"DOCUMENT_ROOT", root_},
        {"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"},
        {"REQUEST_URI", "/script.php"},   {"SCRIPT_FILENAME", path_},
        {"SCRIPT_NAME", "/script.php"},   {"PATH_TRANSLATED", path_},
        {"SERVER_NAME", "localhost"},     {"SERVER_PORT", "8080"},
        {"SERVER_PROTOCOL", "HTTP/1.1"},  {"SERVER_SOFTWARE", "pool-tests"},
        {"REMOTE_ADDR", "127.0.0.1"},     {"REMOTE_PORT", "50000"},
    };
    job.headerLines = "Host: localhost\r\nUser-Agent: pool-tests\r\nConnection: keep-alive\r\n";
    return job;
}

Answer RunJob(int channel, const ScriptJob& job)
{
    const timeval limit{kAnswerTimeoutSeconds, 0};
    // Bounds each blocking read on the channel at 40 s. The option stays set on the channel after
    // the call.
    setsockopt(channel, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    Answer answer;
    const Clock::time_point start = Clock::now();
    if (!pool::SendJob(channel, job.asJob()))
    {
        // A failed send returns an answer with no pieces, ended false and after zero.
        return answer;
    }
    pool::ChannelReader reader(channel);
    for (;;)
    {
        // An answer that stops coming for the time-out is not ended.
        if (reader.Await() != pool::ChannelReader::Wait::Data)
        {
            answer.after = since(start);
            return answer;
        }
        std::string piece;
        const pool::Arrival arrival = pool::ReceiveAnswer(reader, piece, answer.outcome);
        answer.after = since(start);
        if (arrival != pool::Arrival::Output)
        {
            // Any arrival other than Output ends the read. Only End counts as ended.
            answer.ended = arrival == pool::Arrival::End;
            return answer;
        }
        answer.pieces.push_back({std::move(piece), answer.after});
    }
}

// A missing stat file means the process is gone or already reaped.
bool ProcessAlive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
    {
        return false;
    }
    // "pid (name) S ...": the state follows the name's closing parenthesis.
    const std::size_t nameEnd = line.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] != 'Z';
}

namespace
{

bool processExists(pid_t pid)
{
    // The /proc entry stays until the process is reaped, so a zombie still exists here.
    return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
}

// An empty list succeeds at once. Every pass checks before it looks at the clock, so even a zero
// timeout gets one check.
bool awaitNone(const std::vector<pid_t>& pids, bool (*present)(pid_t), Milliseconds timeout)
{
    const Clock::time_point start = Clock::now();
    for (;;)
    {
        bool any = false;
        for (const pid_t pid : pids)
        {
            any = any || present(pid);
        }
        if (!any)
        {
            return true;
        }
        if (since(start) >= timeout)
        {
            return false;
        }
        std::this_thread::sleep_for(Milliseconds(20));
    }
}

} // namespace

bool AwaitGone(const std::vector<pid_t>& pids, Milliseconds timeout)
{
    // A zombie counts as gone here but not in AwaitReaped.
    return awaitNone(pids, ProcessAlive, timeout);
}

bool AwaitReaped(const std::vector<pid_t>& pids, Milliseconds timeout)
{
    return awaitNone(pids, processExists, timeout);
}
