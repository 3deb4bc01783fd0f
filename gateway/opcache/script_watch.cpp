// Folder watches (inotify) that stand in for the opcode cache's check of
// every file's modification time on every request.
//
// With the library's defaults (opcache.validate_timestamps=1,
// opcache.revalidate_freq=0) the cache asks the file system about each file
// a request includes. Instead the folders of the files requests have run
// are watched; at the start of a request the files changed since the last
// one are invalidated in the cache, and while that request runs the cache
// checks a file only if it has not done so since the checks were last on.
// When the watches lose track (a removed file, lost events, a watched
// folder moved, removed or replaced) the cache is emptied, that request
// checks every file, and watching starts over. Where watching is not
// possible (no inotify, the watch limit, a file system whose changes may not
// reach inotify, a file that is not a plain path) the checks stay on for
// good, which is the behaviour without watching. Settings other than the
// defaults in php.ini are left exactly as they are.
//
// Watching is for one process alone. Processes forked after the engine
// started share the queue (an event one of them reads, the others never
// see) and the cache (which each would have to vouch for with watches of
// its own), so in a forked process the checks stay on; the cache's own
// check resolves each path again, and so also follows a symbolic link to
// its new target once the engine's path cache lets go of the old one.
#include "script_watch.h"

#include "local_file_system.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <unordered_set>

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

int watchQueue = -1;
// The process that opened the queue.
pid_t queueOwner = 0;
// False for good once watching is not possible here.
bool trusted = true;
// Set when the watches lost track of files the cache may hold.
bool cacheStale = false;
// Whether the watches stand in for the checks in the running request,
// whether its files are to be watched, and when it started.
bool checksOff = false;
bool watching = false;
std::time_t requestStart = 0;

std::unordered_set<std::string> folders;                // watched, by path
std::unordered_set<std::string> foldersAbove;           // watched for their move, by path
std::unordered_map<int, std::string> folderOfWatch;     // by watch descriptor
std::unordered_set<std::string> knownFiles;             // files requests have run
std::unordered_set<std::string> changedFiles;           // to invalidate at the next request start

void closeQueue()
{
    if (watchQueue >= 0) {
        close(watchQueue);
        watchQueue = -1;
    }
}

// A new queue at once, so that the library holds the same descriptors
// from one request to the next.
void dropWatches()
{
    closeQueue();
    if (trusted) {
        watchQueue = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    folders.clear();
    foldersAbove.clear();
    folderOfWatch.clear();
    knownFiles.clear();
    changedFiles.clear();
}

// The watches lost track (events lost, a watched folder moved, removed or
// replaced): the cache is emptied and watching starts over.
void startOver()
{
    dropWatches();
    cacheStale = true;
}

// Watching is not possible here: the checks stay on for good.
void giveUp()
{
    trusted = false;
    dropWatches();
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

void readEvents()
{
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t length = read(watchQueue, buffer, sizeof(buffer));
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length <= 0) {
            if (length < 0 && errno != EAGAIN) {
                giveUp();
            }
            return;
        }
        for (const char* next = buffer; next < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(next);
            next += sizeof(inotify_event) + event->len;
            if ((event->mask & kWatchLost) != 0) {
                startOver();
                return;
            }
            const auto folder = folderOfWatch.find(event->wd);
            if (folder == folderOfWatch.end() || event->len == 0) {
                continue;
            }
            std::string path = folder->second == "/" ? "/" : folder->second + "/";
            path += event->name;
            if (knownFiles.count(path) != 0) {
                changedFiles.insert(std::move(path));
            }
        }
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
        if (!foldersAbove.insert(path).second) {
            return true; // and so are the ones above it
        }
        const int watch = inotify_add_watch(watchQueue, path.c_str(), kAboveMask);
        if (watch < 0) {
            return false;
        }
        folderOfWatch.emplace(watch, path);
    }
    return true;
}

bool watchFolder(const std::string& path)
{
    if (folders.count(path) != 0) {
        return true;
    }
    if (!watchableFileSystem(path)) {
        return false;
    }
    const int watch = inotify_add_watch(watchQueue, path.c_str(), kWatchMask);
    if (watch < 0 || !watchFoldersAbove(path)) {
        return false;
    }
    folders.insert(path);
    folderOfWatch.emplace(watch, path);
    return true;
}

// Watches the folder of a file the request ran, the first time it is seen.
// The cache compiled it before the watch was there: one that changed since
// the request started is invalidated at the next request start.
bool watchFile(const std::string& path)
{
    if (path.empty() || path[0] != '/') {
        return false; // a stream wrapper's path, not a file's
    }
    if (knownFiles.count(path) != 0) {
        return true;
    }
    if (!watchFolder(parentOf(path))) {
        return false;
    }
    knownFiles.insert(path);
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || info.st_mtime >= requestStart || info.st_ctime >= requestStart) {
        changedFiles.insert(path);
    }
    return true;
}

} // namespace

void beginWatchedRequest()
{
    checksOff = false;
    watching = false;
    if (!trusted || !cacheChecksEveryRequest()) {
        return;
    }
    if (watchQueue < 0 || getpid() != queueOwner) {
        giveUp();
        return;
    }
    readEvents();
    if (!trusted || watchQueue < 0) {
        giveUp();
        return;
    }
    watching = true;
    requestStart = std::time(nullptr);

    // A removed file cannot be invalidated by its path: the cache is
    // emptied instead.
    for (const std::string& path : changedFiles) {
        if (access(path.c_str(), F_OK) == 0) {
            callCache("opcache_invalidate", &path);
        } else {
            cacheStale = true;
        }
    }
    changedFiles.clear();
    // The cache empties itself at the next request start; this request
    // still checks every file, as without watching.
    if (cacheStale) {
        callCache("opcache_reset", nullptr);
        knownFiles.clear();
        cacheStale = false;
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
    if (watchQueue < 0) {
        giveUp();
        return;
    }
    zend_string* path;
    ZEND_HASH_MAP_FOREACH_STR_KEY(&EG(included_files), path) {
        if (path != nullptr && !watchFile(std::string(ZSTR_VAL(path), ZSTR_LEN(path)))) {
            giveUp();
            return;
        }
    } ZEND_HASH_FOREACH_END();
}

bool watchesVouchForCache()
{
    return checksOff && watchQueue >= 0;
}

void openScriptWatch()
{
    watchQueue = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    queueOwner = getpid();
}

void closeScriptWatch()
{
    closeQueue();
}
