/*
 * Reads process snapshots from /proc. ProcessTable parses the stat file of every numeric entry,
 * LiveDescendants and LiveChildren filter one such snapshot, and StillRuns reads a single stat
 * file. Each call takes a fresh reading, so a process can start or end between the reading and the
 * use of its result.
 */
#include "process_table.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace
{
// Reads /proc/<pid>/stat: "pid (name) state parent ...". The name may hold
// spaces and parentheses, so it ends at the last ')'.
bool ReadEntry(pid_t pid, ProcessEntry& entry)
{
    // A missing stat file gives an empty string, which has no '(' and so returns false.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t open = stat.find('(');
    // Example: for "12 (a) b) S 1 ..." the name comes out as "a) b" and the rest as " S 1 ...".
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    // After the name come the one-character state and then the parent's pid, both read as
    // whitespace-separated fields.
    std::istringstream rest(stat.substr(close + 1));
    long parent = 0;
    if (!(rest >> entry.state >> parent))
        return false;
    entry.pid = pid;
    entry.parent = static_cast<pid_t>(parent);
    entry.name = stat.substr(open + 1, close - open - 1);
    return true;
}
} // namespace

std::vector<ProcessEntry> ProcessTable()
{
    std::vector<ProcessEntry> table;
    std::error_code ignored;
    for (const auto& item : std::filesystem::directory_iterator("/proc", ignored))
    {
        const std::string name = item.path().filename().string();
        char* end = nullptr;
        // Entries such as "self" leave end on a letter and are skipped. pid > 0 rules out "0" and
        // negative numbers.
        const long pid = std::strtol(name.c_str(), &end, 10);
        ProcessEntry entry;
        // A process may end between the listing and the read.
        if (*end == '\0' && pid > 0 && ReadEntry(static_cast<pid_t>(pid), entry))
            table.push_back(entry);
    }
    return table;
}

std::vector<ProcessEntry> LiveDescendants(pid_t root)
{
    const std::vector<ProcessEntry> table = ProcessTable();
    std::vector<ProcessEntry> found;
    // Walks the tree depth-first with an explicit stack. A zombie child is never pushed, so the
    // walk also skips any processes below it.
    std::vector<pid_t> parents{root};
    while (!parents.empty())
    {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const ProcessEntry& entry : table)
            if (entry.parent == parent && entry.state != 'Z')
            {
                found.push_back(entry);
                parents.push_back(entry.pid);
            }
    }
    return found;
}

std::set<pid_t> LiveChildren(pid_t parent, const std::string& name)
{
    std::set<pid_t> children;
    for (const ProcessEntry& entry : ProcessTable())
        if (entry.parent == parent && entry.state != 'Z' && (name.empty() || entry.name == name))
            children.insert(entry.pid);
    return children;
}

bool StillRuns(pid_t pid)
{
    ProcessEntry entry;
    // A reaped process has no stat file, so ReadEntry fails and this returns false.
    return ReadEntry(pid, entry) && entry.state != 'Z';
}
