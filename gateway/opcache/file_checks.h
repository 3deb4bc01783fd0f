// file_exists(), is_file() and is_readable() answered by the opcode cache
// only while the folder watches vouch for what it holds. Internal to the
// library.
#ifndef QUORVEL_FILE_CHECKS_H
#define QUORVEL_FILE_CHECKS_H

// At this library's module start, before the cache replaces the functions.
void recordFileChecks();

// After the engine's start, where the cache has replaced the checks: with
// `guard`, puts the guard in its place and notes the functions by which a
// script can remove files or change who may read them; without, puts the
// engine's own function back, so that the file system always answers.
void takeOverFileChecks(bool guard);

// At each request start: the script has changed nothing yet.
void beginFileChecks();

#endif // QUORVEL_FILE_CHECKS_H
