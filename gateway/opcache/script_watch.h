// Saved edits reach the opcode cache through folder watches instead of a
// modification time check of every file on every request. Internal to the
// library; called with the one request that runs.
#ifndef QUORVEL_SCRIPT_WATCH_H
#define QUORVEL_SCRIPT_WATCH_H

// The watch queue, opened with the engine and closed at its end.
void openScriptWatch();
void closeScriptWatch();

// After the engine's request start, before the script runs: hands the files
// changed since the last request to the cache and, while the watches can be
// trusted, turns the cache's per-file checks off for this request.
void beginWatchedRequest();

// Before the engine's request end: turns the checks back on and watches the
// folders of the files this request ran.
void endWatchedRequest();

// While a script runs: true when the watches stand in for the cache's checks
// in this request, so that the cache holds what the files held when the
// request started.
bool watchesVouchForCache();

#endif // QUORVEL_SCRIPT_WATCH_H
