#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "temp_folder.h"

// The program run as a shell runs a job: in a process group of its own, its
// standard output and error kept in files, with HOME at `home` and no
// display at all (no DISPLAY, WAYLAND_DISPLAY or XAUTHORITY). The build's
// program unless another `program` is given.
class ProgramRun
{
public:
    ProgramRun(const std::string& home, const std::vector<std::string>& arguments,
               const std::string& program = QUORVEL_TEST_PROGRAM);
    // Kills what is left of the run.
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    pid_t Pid() const { return m_pid; }
    std::string Output() const;
    std::string Errors() const;
    // Waits (bounded) until standard output holds `text`; false when it
    // did not come, or the program ended first.
    bool WaitForOutput(const std::string& text);
    // The port of the "Serving ... at http://localhost:PORT/" line; 0 when
    // there is none.
    int Port() const;
    // To the program alone, as `kill` does; or to its whole group, as a
    // terminal's Ctrl-C does.
    void Signal(int signal) const;
    void SignalGroup(int signal) const;
    // Waits (bounded) for the program's end: its exit status, or nothing
    // when it did not end in time or ended by a signal.
    std::optional<int> ExitStatus(std::chrono::seconds wait = std::chrono::seconds(30));

private:
    TempFolder m_folder; // its standard output and error
    pid_t m_pid = -1;
    bool m_reaped = false;
};
