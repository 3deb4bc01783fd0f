// What every process of the engine needs to act on any watch event, in
// memory made before the processes are forked: the watched folders and the
// files scripts ran, by path, and the folders by watch descriptor, behind
// one lock that all processes share. Internal to the library.
#ifndef QUORVEL_WATCH_TABLE_H
#define QUORVEL_WATCH_TABLE_H

#include <cstdint>
#include <string_view>

namespace watch_table {

enum Kind : std::uint32_t {
    kFolder = 1, // watched for its entries
    kAbove = 2,  // watched for its own move or removal
    kFile = 4,   // a file scripts ran, by the path they named it by
};

// Maps the table; false when it cannot be made.
bool create();
void destroy();

// The table's lock, across processes. Locking returns false when a process
// died holding it: the table may be half changed, so it was emptied and
// counted as a loss of track (see generation()).
bool lock();
void unlock();

// Under the lock from here on.
bool has(std::string_view path, Kind kind);
// False when the table is full.
bool add(std::string_view path, Kind kind, int watch = -1);
// The path of a watched folder, or false for a descriptor not in the table.
bool folderOf(int watch, std::string_view& path, std::uint32_t& kinds);

// Empties the table and counts a loss of track.
void startOver();
// Counts the losses of track, so that each process learns of one at its
// next request.
std::uint64_t generation();

// False for good once watching is not possible.
bool possible();
void giveUp();

} // namespace watch_table

#endif // QUORVEL_WATCH_TABLE_H
