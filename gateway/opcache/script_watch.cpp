// Folder watches (inotify) that stand in for the opcode cache's check of
// every file's modification time on every request.
//
// With the library's defaults (opcache.validate_timestamps=1,
// opcache.revalidate_freq=0) the cache asks the file system about each file
// a request includes. Instead the folder of each file a script includes is
// watched before the cache reads the file; at the start of a request the
// files changed since are invalidated in the cache, and while that request
// runs the cache checks a file only if it has not done so since the checks
// were last on. When the watches lose track (a removed file, a re-pointed
// link, lost events, a watched folder moved, removed or replaced, a process
// that died holding the watches' lock) the cache is emptied, the next
// request of every process checks every file, and watching starts over.
// Where watching is not possible (no inotify, the watch limit, a full
// table, a file system whose changes may not reach inotify, a file that is
// not a plain path) the checks stay on for good, which is the behaviour
// without watching. Settings other than the defaults in php.ini are left
// exactly as they are.
//
// Processes forked after the engine started share the queue, the cache and
// the table of what is watched; see watchQueue.
#include "script_watch.h"

#include "local_file_system.h"
#include "watch_table.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "php.h"
#include "zend_ini.h"

namespace {

// What a change to a watched folder's entries or to a file in it raises.
// Masks add up: a folder of scripts can be above another one too.
constexpr std::uint32_t kWatchMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                     IN_ONLYDIR | IN_MASK_ADD;
// The folders above: only their own move or removal, after which the path
// of a watched folder leads elsewhere.
constexpr std::uint32_t kAboveMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;
// Events after which a watch no longer tells everything about its folder.
constexpr std::uint32_t kWatchLost = IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT | IN_DELETE_SELF | IN_MOVE_SELF;

constexpr const char kRevalidateSetting[] = "opcache.revalidate_freq";
// While the watches stand in for the checks, a cached file is checked when
// a request first finds it after the checks were on, and then not for this
// many seconds (a year). Turning validate_timestamps off instead would cache
// files without their time, and the checks could never catch up on them.
constexpr const char kWatchedRevalidateSeconds[] = "31536000";

// One queue for every process forked after the engine started: what an
// event means (a file to invalidate in the shared cache, or the cache to
// empty) holds whichever process reads it, and the table that says what a
// descriptor watches is shared too (watch_table). Reading the queue at a
// request's start and adding watches run under the table's lock, so that
// when a request starts, every event raised before it has been acted on.
int watchQueue = -1;
// Whether the watches stand in for the checks in the running request,
// whether its files are to be watched, and when it started.
bool checksOff = false;
bool watching = false;
std::time_t requestStart = 0;

// What this process knows to be in the table already, so that a request
// that runs known files takes no lock for them. Valid for one generation.
std::uint64_t knownGeneration = 0;
std::unordered_set<std::string> knownFolders;
std::unordered_set<std::string> knownFiles;

// The cache's own compile, which every include goes through.
zend_op_array* (*cacheCompile)(zend_file_handle*, int) = nullptr;

// The watches lost track (events lost, a watched folder moved, removed or
// replaced, a file or a link removed or replaced): the cache is emptied,
// every process checks every file in its next request, and watching starts
// over.
void startOver()
{
    watch_table::startOver();
}

// Watching is not possible here: the checks stay on for good. Under the
// table's lock.
void giveUp()
{
    watch_table::giveUp();
}
zend_ini_entry* findSetting(const char* name)
{
    return static_cast<zend_ini_entry*>(zend_hash_str_find_ptr(EG(ini_directives), name, std::strlen(name)));
}

bool settingIs(const char* name, const char* value)
{
    const zend_ini_entry* entry = findSetting(name);
    return entry != nullptr && entry->value != nullptr && std::strcmp(ZSTR_VAL(entry->value), value) == 0;
}

bool settingOn(const char* name)
{
    const zend_ini_entry* entry = findSetting(name);
    return entry != nullptr && entry->value != nullptr && zend_ini_parse_bool(entry->value);
}

bool settingEmpty(const char* name)
{
    const zend_ini_entry* entry = findSetting(name);
    return entry == nullptr || entry->value == nullptr || ZSTR_LEN(entry->value) == 0;
}

bool functionExists(const char* name)
{
    return zend_hash_str_exists(CG(function_table), name, std::strlen(name));
}

// Only the mode that checks every file on every request is replaced; the
// cache's functions must be there to hand it the changes, without an API
// restriction that would refuse (and warn about) the calls, and without a
// file cache, which keeps scripts across a reset.
bool cacheChecksEveryRequest()
{
    return settingOn("opcache.enable") && settingOn("opcache.validate_timestamps") && settingIs(kRevalidateSetting, "0") &&
           settingEmpty("opcache.file_cache") && settingEmpty("opcache.restrict_api") &&
           functionExists("opcache_invalidate") && functionExists("opcache_reset");
}

// Sets how often the cache checks a file the way the engine applies a
// setting, without changing the setting's value as scripts read it.
void applyRevalidateSeconds(zend_string* value)
{
    zend_ini_entry* entry = findSetting(kRevalidateSetting);
    if (entry != nullptr && entry->on_modify != nullptr) {
        entry->on_modify(entry, value, entry->mh_arg1, entry->mh_arg2, entry->mh_arg3, ZEND_INI_STAGE_RUNTIME);
    }
}

// Calls one of the cache's functions: opcache_invalidate(path, true), or
// opcache_reset() without a path. True when it returned true.
bool callCache(const char* function, const std::string* path)
{
    zval name, result, arguments[2];
    ZVAL_STRING(&name, function);
    ZVAL_UNDEF(&result);
    uint32_t count = 0;
    if (path != nullptr) {
        ZVAL_STRINGL(&arguments[0], path->data(), path->size());
        ZVAL_TRUE(&arguments[1]);
        count = 2;
    }
    const bool called = call_user_function(nullptr, nullptr, &name, &result, count, arguments) == SUCCESS;
    const bool returnedTrue = called && Z_TYPE(result) == IS_TRUE;
    zval_ptr_dtor(&result);
    zval_ptr_dtor(&name);
    if (count > 0) {
        zval_ptr_dtor(&arguments[0]);
    }
    return returnedTrue;
}

// Empties the engine's path cache, as clearstatcache(true) does, so that
// links are followed anew.
void forgetResolvedPaths()
{
    zval name, result, clearPaths;
    ZVAL_STRING(&name, "clearstatcache");
    ZVAL_UNDEF(&result);
    ZVAL_TRUE(&clearPaths);
    call_user_function(nullptr, nullptr, &name, &result, 1, &clearPaths);
    zval_ptr_dtor(&result);
    zval_ptr_dtor(&name);
}

// A named file's path in a watched folder.
std::string pathIn(std::string_view folder, const char* name)
{
    std::string path(folder);
    if (path != "/") {
        path += '/';
    }
    return path + name;
}

bool isLink(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Reads the queue to its end and acts on what it holds: a changed file is
// invalidated in the cache; anything the cache cannot be told by a path (a
// removed file, a link to elsewhere, lost events, a watched folder moved)
// is a loss of track. Under the table's lock.
void readEvents()
{
    alignas(inotify_event) char buffer[16 * 1024];
    std::vector<std::string> changedFiles;
    bool lost = false;
    for (;;) {
        const ssize_t length = read(watchQueue, buffer, sizeof(buffer));
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length <= 0) {
            if (length < 0 && errno != EAGAIN) {
                giveUp();
                return;
            }
            break;
        }
        for (const char* next = buffer; next < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(next);
            next += sizeof(inotify_event) + event->len;
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                lost = true;
                continue;
            }
            std::string_view folder;
            std::uint32_t kinds = 0;
            if (!watch_table::folderOf(event->wd, folder, kinds)) {
                continue; // a watch from before the last loss of track
            }
            if ((event->mask & kWatchLost) != 0) {
                lost = true;
            } else if (event->len > 0) {
                std::string path = pathIn(folder, event->name);
                if (watch_table::has(path, watch_table::kFile)) {
                    changedFiles.push_back(std::move(path));
                }
            }
        }
    }
    for (const std::string& path : changedFiles) {
        if (lost) {
            break;
        }
        // The cache knows a file by the path its link led to: a link's
        // change, like a removal, cannot be told by the link's path.
        if (access(path.c_str(), F_OK) == 0 && !isLink(path)) {
            callCache("opcache_invalidate", &path);
        } else {
            lost = true;
        }
    }
    if (lost) {
        startOver();
        callCache("opcache_reset", nullptr);
    }
}

bool watchableFileSystem(const std::string& path)
{
    struct statfs info;
    return statfs(path.c_str(), &info) == 0 && IsLocalFileSystem(info);
}

// The parent folder of a full path ("/" for "/" itself).
std::string parentOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Moving or removing any folder above makes the watched folder's path lead
// elsewhere, without an event from its own watch.
bool watchFoldersAbove(std::string path)
{
    while (path != "/") {
        path = parentOf(path);
        if (watch_table::has(path, watch_table::kAbove)) {
            return true; // and so are the ones above it
        }
        const int watch = inotify_add_watch(watchQueue, path.c_str(), kAboveMask);
        if (watch < 0 || !watch_table::add(path, watch_table::kAbove, watch)) {
            return false;
        }
    }
    return true;
}

// Under the table's lock.
bool watchFolder(const std::string& path)
{
    if (watch_table::has(path, watch_table::kFolder)) {
        return true;
    }
    if (!watchableFileSystem(path)) {
        return false;
    }
    const int watch = inotify_add_watch(watchQueue, path.c_str(), kWatchMask);
    return watch >= 0 && watchFoldersAbove(path) && watch_table::add(path, watch_table::kFolder, watch);
}

// Watches the folder of a file, under the table's lock. `compiled`: the
// cache may have compiled the file before the watch was there, and one
// that changed since the request started is invalidated now.
bool watchFile(const std::string& path, bool compiled)
{
    if (watch_table::has(path, watch_table::kFile)) {
        return true;
    }
    if (!watchFolder(parentOf(path)) || !watch_table::add(path, watch_table::kFile)) {
        return false;
    }
    struct stat info;
    if (compiled && (stat(path.c_str(), &info) != 0 || info.st_mtime >= requestStart || info.st_ctime >= requestStart)) {
        if (access(path.c_str(), F_OK) == 0) {
            callCache("opcache_invalidate", &path);
        } else {
            callCache("opcache_reset", nullptr);
            startOver();
        }
    }
    return true;
}

// Watches the files not known here to be watched; false when watching is
// not possible. `compiled` as for watchFile.
bool watchFiles(const std::vector<std::string>& paths, bool compiled)
{
    std::vector<const std::string*> unknown;
    for (const std::string& path : paths) {
        if (knownFiles.count(path) == 0) {
            unknown.push_back(&path);
        }
    }
    if (unknown.empty()) {
        return true;
    }
    if (!watch_table::lock()) {
        callCache("opcache_reset", nullptr);
        watch_table::unlock();
        return true; // watching starts over at the next request
    }
    bool watched = watch_table::possible();
    for (const std::string* path : unknown) {
        if (!watched) {
            break;
        }
        watched = watchFile(*path, compiled);
    }
    if (!watched) {
        giveUp();
    }
    const bool current = watch_table::generation() == knownGeneration;
    watch_table::unlock();
    if (watched && current) {
        for (const std::string* path : unknown) {
            knownFiles.insert(*path);
        }
    }
    return watched;
}

// Every include: the folder of the file is watched before the cache reads
// it, so that a change after that raises an event, whichever process runs
// the file next. The file is known by the path the script named.
zend_op_array* compileWatched(zend_file_handle* file, int type)
{
    if (watching && file->filename != nullptr && ZSTR_LEN(file->filename) > 0 && ZSTR_VAL(file->filename)[0] == '/') {
        watchFiles({std::string(ZSTR_VAL(file->filename), ZSTR_LEN(file->filename))}, false);
    }
    return cacheCompile(file, type);
}

} // namespace

void beginWatchedRequest()
{
    checksOff = false;
    watching = false;
    if (watchQueue < 0 || !watch_table::possible() || !cacheChecksEveryRequest()) {
        return;
    }
    bool lostHere = !watch_table::lock();
    if (lostHere) {
        callCache("opcache_reset", nullptr);
    } else if (watch_table::possible()) {
        readEvents();
    }
    const bool possible = watch_table::possible();
    const std::uint64_t generation = watch_table::generation();
    watch_table::unlock();
    if (!possible) {
        return;
    }
    watching = true;
    requestStart = std::time(nullptr);
    // After a loss of track, seen here or by another process, this request
    // checks every file, as without watching, and follows links anew.
    if (generation != knownGeneration) {
        knownGeneration = generation;
        knownFiles.clear();
        forgetResolvedPaths();
        return;
    }
    zend_string* seconds = zend_string_init(kWatchedRevalidateSeconds, sizeof(kWatchedRevalidateSeconds) - 1, 0);
    applyRevalidateSeconds(seconds);
    zend_string_release(seconds);
    checksOff = true;
}

void endWatchedRequest()
{
    if (checksOff) {
        zend_ini_entry* entry = findSetting(kRevalidateSetting);
        if (entry != nullptr && entry->value != nullptr) {
            applyRevalidateSeconds(entry->value);
        }
        checksOff = false;
    }
    if (!watching) {
        return;
    }
    watching = false;
    // The files by the paths the cache resolved them to, which a script
    // named otherwise (relative, through the include path).
    std::vector<std::string> included;
    zend_string* path;
    ZEND_HASH_MAP_FOREACH_STR_KEY(&EG(included_files), path) {
        if (path == nullptr || ZSTR_LEN(path) == 0 || ZSTR_VAL(path)[0] != '/') {
            // A stream wrapper's path, not a file's.
            watch_table::lock();
            giveUp();
            watch_table::unlock();
            return;
        }
        included.emplace_back(ZSTR_VAL(path), ZSTR_LEN(path));
    } ZEND_HASH_FOREACH_END();
    watchFiles(included, true);
}

bool watchesVouchForCache()
{
    return checksOff && watchQueue >= 0;
}

void openScriptWatch()
{
    if (!watch_table::create()) {
        return;
    }
    watchQueue = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watchQueue < 0) {
        watch_table::giveUp();
        return;
    }
    cacheCompile = zend_compile_file;
    zend_compile_file = compileWatched;
}

void closeScriptWatch()
{
    if (cacheCompile != nullptr) {
        zend_compile_file = cacheCompile;
        cacheCompile = nullptr;
    }
    if (watchQueue >= 0) {
        close(watchQueue);
        watchQueue = -1;
    }
    watch_table::destroy();
}
