// The parts that make scripts run faster with the opcode cache (OPcache),
// each called at the engine's stages and each switched off on its own by
// an INI entry of this library (read once, at module start):
//
//   zepi.borrowed_name         the cache is shown an interface name it runs for
//   zepi.script_watch          folder watches instead of the cache's file checks
//   zepi.file_checks           file_exists() and the like answered by the cache
//   zepi.kept_signal_handlers  the engine's signal handlers stay installed
//
// Internal to the library.
#ifndef QUORVEL_CACHE_PARTS_H
#define QUORVEL_CACHE_PARTS_H

#include "php.h"

// Module start of this library's module, before the cache's own start:
// registers the switches and does what must happen before the cache starts.
zend_result startCacheParts(int moduleNumber);

// After the engine's module start, also when it failed.
void cachePartsAfterEngineStart(bool started);

// After the engine's request start, before the script runs.
void cachePartsAtRequestStart();

// Before the engine's request end.
void cachePartsAtRequestEnd();

// Module end.
void endCacheParts();

#endif // QUORVEL_CACHE_PARTS_H
