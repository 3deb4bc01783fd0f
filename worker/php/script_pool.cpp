// TEMPORARY stand-in until the pool lands.
#include "php/script_pool.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

std::shared_ptr<ScriptPool> ScriptPool::Start(const std::string& program, int processes)
{
    if (access(program.c_str(), X_OK) != 0)
        throw std::runtime_error("cannot run " + program);
    auto pool = std::make_shared<ScriptPool>();
    pool->m_processes = processes;
    return pool;
}

std::string KeeperProgramPath()
{
    return "/proc/self/exe";
}

int DefaultScriptProcesses()
{
    return std::max(4, 2 * static_cast<int>(std::thread::hardware_concurrency()));
}
