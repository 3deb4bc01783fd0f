// The engine applies its interface's INI entries after php.ini and the
// files of its scan folder, as `php -d` does, so they win over both.
#include "engine_settings.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "php.h"
#include "zend_ini.h"

#include "quorvel_php.h"

namespace
{

// Xdebug, which Debian's package loads for every interface in its "develop"
// mode, slows every script down and caps recursion; its mode is fixed at
// the engine's start. Off unless the entries handed in turn it on (the
// processes that run scripts under the debugger).
constexpr const char kLibraryIniEntries[] = "xdebug.mode=off\n";

} // namespace

const char* startIniEntries()
{
    static std::string entries;
    entries = kLibraryIniEntries;
    if (const char* given = std::getenv(QUORVEL_PHP_INI_VARIABLE))
    {
        entries += given;
        entries += '\n';
        unsetenv(QUORVEL_PHP_INI_VARIABLE);
    }
    return entries.c_str();
}

const char* extExtensionVersion(const char* name)
{
    return name != nullptr ? zend_get_module_version(name) : nullptr;
}

const char* extIniValue(const char* name)
{
    if (name == nullptr)
    {
        return nullptr;
    }
    bool exists = false;
    const char* value = zend_ini_string_ex(name, std::strlen(name), 0, &exists);
    return exists ? value : nullptr;
}
