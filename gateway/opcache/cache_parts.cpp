/*
 * Runs the opcode-cache parts at the engine's stages. startCacheParts registers the four system
 * switches, lends the name and records the engine's file checks, all before the cache starts.
 * cachePartsAfterEngineStart takes the name back and installs the parts that need a started
 * engine.
 */
#include "cache_parts.h"

#include "borrowed_name.h"
#include "file_checks.h"
#include "kept_signal_handlers.h"
#include "script_watch.h"

namespace {

// All default to on, matching the "1" defaults of the entries; only onPartSwitch writes them.
struct PartSwitches {
    bool borrowedName = true;
    bool scriptWatch = true;
    bool fileChecks = true;
    bool keptSignalHandlers = true;
};

PartSwitches switches;

// System entries: set once, from the INI files, for the process.
ZEND_INI_MH(onPartSwitch)
{
    *static_cast<bool*>(mh_arg1) = zend_ini_parse_bool(new_value);
    return SUCCESS;
}

#define PART_SWITCH(name, member)                                                                  \
    ZEND_INI_ENTRY3_EX(name, "1", PHP_INI_SYSTEM, onPartSwitch, &switches.member, nullptr, nullptr, \
                       zend_ini_boolean_displayer_cb)

const zend_ini_entry_def kPartSwitchEntries[] = {
    PART_SWITCH("zepi.borrowed_name", borrowedName)
    PART_SWITCH("zepi.script_watch", scriptWatch)
    PART_SWITCH("zepi.file_checks", fileChecks)
    PART_SWITCH("zepi.kept_signal_handlers", keptSignalHandlers)
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0}};

} // namespace

zend_result startCacheParts(int moduleNumber)
{
    // Registration runs onPartSwitch for each entry, so the switches hold their INI values before
    // they are tested below.
    if (zend_register_ini_entries(kPartSwitchEntries, moduleNumber) == FAILURE) {
        return FAILURE;
    }
    if (switches.borrowedName) {
        lendCacheAName();
    }
    // Runs whatever the switch says, so the engine's own handlers are known before the cache
    // replaces them.
    recordFileChecks();
    return SUCCESS;
}

void cachePartsAfterEngineStart(bool started)
{
    // Comes first, so a failed start still gives the interface its own name back.
    takeBackOwnName();
    if (!started) {
        return;
    }
    takeOverFileChecks(switches.fileChecks);
    if (switches.scriptWatch) {
        openScriptWatch();
    }
}

void cachePartsAtRequestStart()
{
    if (switches.keptSignalHandlers) {
        keepSignalHandlers();
    }
    beginWatchedRequest();
    beginFileChecks();
}

void cachePartsAtRequestEnd()
{
    endWatchedRequest();
}

void endCacheParts()
{
    closeScriptWatch();
}
