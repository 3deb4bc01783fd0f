// With opcache.enable_file_override the cache answers file_exists(),
// is_file() and is_readable() for a script it holds without asking the file
// system: an autoloader that checks each class file before including it then
// makes no system call per class. The cache trusts what it holds for as long
// as it would run it without a check, which the folder watches make "since
// this request started", as for the scripts it includes.
//
// The guard lets the cache answer only for a full path (a relative one is
// looked up through the include path), while the watches vouch for the
// cache, and until the script itself calls a function that can remove a
// file or change who may read it: a script that deletes a file and looks
// for it gets the file system's answer. Everything else goes to the
// engine's own functions.
#include "file_checks.h"

#include <array>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "php.h"

#include "script_watch.h"

namespace {

struct FileCheck {
    const char* name;
    zif_handler engines; // asks the file system
    zif_handler caches;  // answers from the cache, if it holds the file
};

FileCheck fileChecks[] = {
    {"file_exists", nullptr, nullptr},
    {"is_file", nullptr, nullptr},
    {"is_readable", nullptr, nullptr},
};

// What can make a file the cache holds go away or become unreadable. Writes
// and new files cannot: a file the cache holds exists already, and stays
// one. Commands can do anything.
struct FileChange {
    const char* name;
    zif_handler original;
};

FileChange fileChanges[] = {
    {"unlink", nullptr},  {"rename", nullptr},  {"rmdir", nullptr},      {"chmod", nullptr},
    {"chown", nullptr},   {"chgrp", nullptr},   {"lchown", nullptr},     {"lchgrp", nullptr},
    {"exec", nullptr},    {"system", nullptr},  {"passthru", nullptr},   {"shell_exec", nullptr},
    {"popen", nullptr},   {"proc_open", nullptr},
};

bool scriptChangedFiles = false;

zend_internal_function* findFunction(const char* name)
{
    auto* function = static_cast<zend_function*>(zend_hash_str_find_ptr(CG(function_table), name, std::strlen(name)));
    return function != nullptr && function->type == ZEND_INTERNAL_FUNCTION ? &function->internal_function : nullptr;
}

// One argument, a full path without a NUL. Such a path is the cache's key
// for the file as written, steps like "/../" included, as it is for
// include and require; a relative one is looked up through the include path
// by the cache but not by the file system.
bool fullPath(zend_execute_data* execute_data)
{
    if (ZEND_CALL_NUM_ARGS(execute_data) != 1) {
        return false;
    }
    const zval* argument = ZEND_CALL_ARG(execute_data, 1);
    if (Z_TYPE_P(argument) != IS_STRING) {
        return false;
    }
    const char* path = Z_STRVAL_P(argument);
    const size_t length = Z_STRLEN_P(argument);
    return length > 0 && path[0] == '/' && std::strlen(path) == length;
}

template <std::size_t Index>
void guardedCheck(INTERNAL_FUNCTION_PARAMETERS)
{
    const FileCheck& check = fileChecks[Index];
    const bool cacheMayAnswer = !scriptChangedFiles && fullPath(execute_data) && watchesVouchForCache();
    (cacheMayAnswer ? check.caches : check.engines)(INTERNAL_FUNCTION_PARAM_PASSTHRU);
}

template <std::size_t Index>
void notedChange(INTERNAL_FUNCTION_PARAMETERS)
{
    scriptChangedFiles = true;
    fileChanges[Index].original(INTERNAL_FUNCTION_PARAM_PASSTHRU);
}

// One replacement for each entry of the tables above, each knowing its entry.
template <std::size_t... Index>
constexpr std::array<zif_handler, sizeof...(Index)> checkGuardsFor(std::index_sequence<Index...>)
{
    return {guardedCheck<Index>...};
}

template <std::size_t... Index>
constexpr std::array<zif_handler, sizeof...(Index)> changeNotesFor(std::index_sequence<Index...>)
{
    return {notedChange<Index>...};
}

const auto checkGuards = checkGuardsFor(std::make_index_sequence<std::extent_v<decltype(fileChecks)>>());
const auto changeNotes = changeNotesFor(std::make_index_sequence<std::extent_v<decltype(fileChanges)>>());

} // namespace

void recordFileChecks()
{
    for (FileCheck& check : fileChecks) {
        const zend_internal_function* function = findFunction(check.name);
        check.engines = function != nullptr ? function->handler : nullptr;
        check.caches = nullptr;
    }
}

void takeOverFileChecks(bool guard)
{
    bool guarded = false;
    for (std::size_t index = 0; index < std::size(fileChecks); ++index) {
        FileCheck& check = fileChecks[index];
        zend_internal_function* function = findFunction(check.name);
        if (function != nullptr && check.engines != nullptr && function->handler != check.engines) {
            check.caches = function->handler;
            function->handler = guard ? checkGuards[index] : check.engines;
            guarded = guard;
        }
    }
    if (!guarded) {
        return; // the cache answers nothing itself: no change needs noting
    }
    for (std::size_t index = 0; index < std::size(fileChanges); ++index) {
        zend_internal_function* function = findFunction(fileChanges[index].name);
        if (function != nullptr) {
            fileChanges[index].original = function->handler;
            function->handler = changeNotes[index];
        }
    }
}

void beginFileChecks()
{
    scriptChangedFiles = false;
}
