#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

// A process as /proc shows it.
struct ProcessEntry
{
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?'; // 'Z' for one that has ended and waits to be reaped
    std::string name; // the executable's name, cut to 15 bytes by the kernel
};

// Every process now running or waiting to be reaped.
std::vector<ProcessEntry> ProcessTable();

// The processes below `root` at any depth, not `root` itself; ended ones
// waiting to be reaped left out.
std::vector<ProcessEntry> LiveDescendants(pid_t root);

// The live children of `parent` (not their descendants) whose name is
// `name`, or of any name when it is "".
std::set<pid_t> LiveChildren(pid_t parent, const std::string& name = "");

// True while `pid` runs: it exists and has not ended. An ended process its
// parent has not reaped yet counts as gone: nothing of it runs any more.
bool StillRuns(pid_t pid);
