// A fixed arena of paths with two open-addressed indexes, by path and by
// watch descriptor. Entries are never removed one by one: a loss of track
// empties all of it. A full table means watching is not possible.
#include "watch_table.h"

#include <sys/mman.h>

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace watch_table {
namespace {

// Up to 16384 entries in a 2 MiB arena; a slot array twice the entry count keeps every index at
// most half full. Because of that, each probe loop below always reaches an empty slot.
constexpr std::uint32_t kMaxEntries = 16384;
constexpr std::uint32_t kSlots = 2 * kMaxEntries; // a power of two
constexpr std::uint32_t kArenaBytes = 2u << 20;

// `watch` is -1 for an entry with no descriptor (a file). `kinds` ORs together the `Kind` bits it
// was added with. `offset` and `length` locate its unterminated path in the arena.
struct Entry {
    int watch;
    std::uint32_t kinds;
    std::uint32_t offset;
    std::uint32_t length;
};

// Lives in one shared anonymous mapping, so every process forked after `create` sees the same
// lock, counters and indexes.
struct Table {
    pthread_mutex_t mutex;
    std::uint64_t generation;
    bool possible;
    std::uint32_t entriesUsed;
    std::uint32_t arenaUsed;
    Entry entries[kMaxEntries];
    // Indexes hold index + 1, so the zero-filled mapping and `memset` mean every slot is empty.
    std::uint32_t byPath[kSlots];  // entry index + 1, 0 for none
    std::uint32_t byWatch[kSlots]; // entry index + 1, 0 for none
    char arena[kArenaBytes];
};

Table* table = nullptr;

std::uint32_t hashOf(std::string_view text)
{
    // 32-bit FNV-1a. Slots take its low 15 bits.
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return hash;
}

std::string_view pathOf(const Entry& entry)
{
    return std::string_view(table->arena + entry.offset, entry.length);
}

Entry* find(std::string_view path)
{
    for (std::uint32_t slot = hashOf(path) & (kSlots - 1); table->byPath[slot] != 0; slot = (slot + 1) & (kSlots - 1)) {
        Entry& entry = table->entries[table->byPath[slot] - 1];
        if (pathOf(entry) == path) {
            return &entry;
        }
    }
    return nullptr;
}

Entry* findWatch(int watch)
{
    // Descriptors are their own hash. Descriptor 5 starts at slot 5 and moves to 6 if slot 5
    // belongs to another descriptor.
    for (std::uint32_t slot = static_cast<std::uint32_t>(watch) & (kSlots - 1); table->byWatch[slot] != 0;
         slot = (slot + 1) & (kSlots - 1)) {
        Entry& entry = table->entries[table->byWatch[slot] - 1];
        if (entry.watch == watch) {
            return &entry;
        }
    }
    return nullptr;
}

void indexWatch(std::uint32_t index)
{
    std::uint32_t slot = static_cast<std::uint32_t>(table->entries[index].watch) & (kSlots - 1);
    while (table->byWatch[slot] != 0) {
        slot = (slot + 1) & (kSlots - 1);
    }
    table->byWatch[slot] = index + 1;
}

// Counters and indexes only: old entries stay in memory, are unreachable, and are overwritten by
// later adds. `generation` and `possible` are untouched.
void empty()
{
    table->entriesUsed = 0;
    table->arenaUsed = 0;
    std::memset(table->byPath, 0, sizeof(table->byPath));
    std::memset(table->byWatch, 0, sizeof(table->byWatch));
}

} // namespace

bool create()
{
    // Shared and anonymous, so it is zero-filled and inherited by forked processes.
    void* memory = mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return false;
    }
    table = new (memory) Table; // zero-filled by the mapping
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    // Process-shared and robust, so a process dying while holding the lock is reported to the next
    // locker instead of blocking it forever.
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    const bool made = pthread_mutex_init(&table->mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    if (!made) {
        destroy();
        return false;
    }
    table->possible = true;
    return true;
}

void destroy()
{
    if (table != nullptr) {
        munmap(table, sizeof(Table));
        table = nullptr;
    }
}

bool lock()
{
    int result;
    while ((result = pthread_mutex_lock(&table->mutex)) == EINTR) {
    }
    // The lock is held even when this returns false, so callers still unlock. The table is emptied
    // and the generation counted, because the dead holder may have left it half changed.
    if (result == EOWNERDEAD) {
        pthread_mutex_consistent(&table->mutex);
        startOver();
        return false;
    }
    return result == 0;
}

void unlock()
{
    pthread_mutex_unlock(&table->mutex);
}

bool has(std::string_view path, Kind kind)
{
    const Entry* entry = find(path);
    return entry != nullptr && (entry->kinds & kind) != 0;
}

bool add(std::string_view path, Kind kind, int watch)
{
    Entry* entry = find(path);
    if (entry == nullptr) {
        // A full table or arena fails the add, which callers treat as watching not possible.
        if (table->entriesUsed == kMaxEntries || kArenaBytes - table->arenaUsed < path.size()) {
            return false;
        }
        const std::uint32_t index = table->entriesUsed++;
        entry = &table->entries[index];
        *entry = Entry{-1, 0, table->arenaUsed, static_cast<std::uint32_t>(path.size())};
        std::memcpy(table->arena + table->arenaUsed, path.data(), path.size());
        table->arenaUsed += static_cast<std::uint32_t>(path.size());
        std::uint32_t slot = hashOf(path) & (kSlots - 1);
        while (table->byPath[slot] != 0) {
            slot = (slot + 1) & (kSlots - 1);
        }
        table->byPath[slot] = index + 1;
    }
    entry->kinds |= kind;
    if (watch >= 0 && entry->watch != watch) {
        // The same folder watched again by another descriptor: the one it
        // had before still names it.
        entry->watch = watch;
        // A descriptor already indexed, for this entry or another path of the same folder, keeps
        // its slot, so `findWatch` returns the first entry it was indexed for.
        if (findWatch(watch) == nullptr) {
            indexWatch(static_cast<std::uint32_t>(entry - table->entries));
        }
    }
    return true;
}

bool folderOf(int watch, std::string_view& path, std::uint32_t& kinds)
{
    const Entry* entry = findWatch(watch);
    if (entry == nullptr) {
        return false;
    }
    // The view points into the shared arena and stays valid only until the next `empty`.
    path = pathOf(*entry);
    kinds = entry->kinds;
    return true;
}

void startOver()
{
    empty();
    ++table->generation;
}

std::uint64_t generation()
{
    return table->generation;
}

bool possible()
{
    return table != nullptr && table->possible;
}

void giveUp()
{
    // Unlike `startOver`, the generation is not counted, and `possible` stays false until the
    // table is made again.
    table->possible = false;
    empty();
}

} // namespace watch_table
