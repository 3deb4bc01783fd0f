/*
 * Runs the program under test as a child process, as a shell runs a job. It is started with
 * posix_spawn in a new process group, with standard input from /dev/null and standard output and
 * error written to files in m_folder. Its environment has no display variables and a given HOME.
 * Output, Errors, Port and WaitForOutput reread those files on each call. WaitForOutput only peeks
 * at whether the child ended. ExitStatus reaps the child and sets m_reaped, and the destructor
 * kills the group only while the child is still unreaped.
 */
#include "program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace
{
// kOutputWait bounds WaitForOutput; kPollStep is the sleep between polls in WaitForOutput and
// ExitStatus.
const auto kOutputWait = std::chrono::seconds(30);
const auto kPollStep = std::chrono::milliseconds(10);

// A file that cannot be opened reads as "".
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The test's environment without a display, with HOME at `home`.
std::vector<std::string> Environment(const std::string& home)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
    {
        const std::string text = *entry;
        // The name runs up to the first '='. An entry without '=' is its whole text, because find
        // returns npos and substr then takes everything.
        const std::string name = text.substr(0, text.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "XAUTHORITY" &&
            name != "HOME")
            environment.push_back(text);
    }
    // HOME was dropped from the copied entries above, so exactly one HOME entry reaches the child.
    environment.push_back("HOME=" + home);
    return environment;
}

// The pointers point into `texts`' own buffers, so `texts` must outlive them and must not change.
// The trailing null ends the array as exec requires.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}
} // namespace

ProgramRun::ProgramRun(const std::string& home, const std::vector<std::string>& arguments,
                       const std::string& program)
{
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = Environment(home);
    std::vector<char*> argumentPointers = Pointers(argv);
    std::vector<char*> environmentPointers = Pointers(environment);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The file actions run in the child before exec. O_TRUNC empties out and err for each run.
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, (m_folder.Path() + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, (m_folder.Path() + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group id of 0 makes the child lead a group whose id is its own pid. This is why
    // kill(-m_pid, ...) reaches the child and everything it started.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // argv[0] is both the name the child sees and the path spawned. posix_spawn does no PATH
    // search. It returns an error number instead of setting errno, hence strerror(failed).
    const int failed = posix_spawn(&m_pid, argv[0].c_str(), &files, &attributes,
                                   argumentPointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        throw std::runtime_error(argv[0] + ": " + std::strerror(failed));
}

ProgramRun::~ProgramRun()
{
    // After reaping, the pid may belong to another process, so the kill is skipped. Otherwise the
    // whole group is killed and waitpid then collects the child.
    if (!m_reaped)
    {
        kill(-m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

std::string ProgramRun::Output() const
{
    return ReadFile(m_folder.Path() + "/out");
}

std::string ProgramRun::Errors() const
{
    return ReadFile(m_folder.Path() + "/err");
}

bool ProgramRun::WaitForOutput(const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + kOutputWait;
    while (Output().find(text) == std::string::npos)
    {
        // Looked at, not reaped: ExitStatus reaps it.
        siginfo_t ended{};
        // With WNOHANG, waitid returns 0 and leaves si_pid at 0 while the child still runs.
        // Zeroing `ended` and comparing si_pid is therefore what tells an ended child apart.
        const bool gone = m_reaped || (waitid(P_PID, static_cast<id_t>(m_pid), &ended,
                                              WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                       ended.si_pid == m_pid);
        if (gone || std::chrono::steady_clock::now() >= deadline)
            return Output().find(text) != std::string::npos;
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

int ProgramRun::Port() const
{
    static const std::regex serving("Serving .* at http://localhost:([0-9]+)/ ");
    std::smatch found;
    const std::string output = Output();
    return std::regex_search(output, found, serving) ? std::stoi(found[1]) : 0;
}

void ProgramRun::Signal(int signal) const
{
    kill(m_pid, signal);
}

void ProgramRun::SignalGroup(int signal) const
{
    kill(-m_pid, signal);
}

std::optional<int> ProgramRun::ExitStatus(std::chrono::seconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int status = 0;
    while (!m_reaped)
    {
        // This returns 0 while the child runs. Once it returns m_pid, `status` holds the child's
        // ending.
        const pid_t ended = waitpid(m_pid, &status, WNOHANG);
        if (ended == m_pid)
        {
            m_reaped = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(kPollStep);
    }
    // A child ended by a signal yields nothing, the same as a child that did not end in time.
    if (!WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status);
}
