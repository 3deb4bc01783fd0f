#pragma once

// TEMPORARY stand-in until the pool lands: the interface the window uses.

#include <memory>
#include <string>

#include "php/script_messages.h"

class ScriptPool
{
public:
    static std::shared_ptr<ScriptPool> Start(const std::string& program, int processes);
    int Processes() const { return m_processes; }
    ScriptMessages TakeEngineMessages() { return {}; }

private:
    int m_processes = 0;
};

std::string KeeperProgramPath();
int DefaultScriptProcesses();
