#include "script_folder.h"

#include <climits>
#include <cstring>
#include <unistd.h>

#include "php.h"
#include "SAPI.h"

namespace {

// Set by the one caller before its requests.
bool staying = false;

// As the engine does it: the folder is what comes before the last slash,
// the root's being "/"; a path without one moves nowhere.
std::size_t folderLength(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        return 0;
    }
    return slash == path ? 1 : static_cast<std::size_t>(slash - path);
}

} // namespace

void stayInScriptFolders(bool stay)
{
    staying = stay;
}

void enterScriptFolder(const char* scriptPath)
{
    SG(options) &= ~SAPI_OPTION_NO_CHDIR;
    if (!staying || scriptPath == nullptr) {
        return;
    }
    const std::size_t length = folderLength(scriptPath);
    char folder[PATH_MAX];
    if (length == 0 || length >= sizeof folder) {
        return; // the engine's own moves
    }
    SG(options) |= SAPI_OPTION_NO_CHDIR;
    if (getcwd(folder, sizeof folder) != nullptr && std::strlen(folder) == length
        && std::memcmp(folder, scriptPath, length) == 0) {
        return;
    }
    std::memcpy(folder, scriptPath, length);
    folder[length] = '\0';
    // A folder that cannot be entered leaves the script where the process
    // is, as the engine does.
    php_ignore_value(chdir(folder));
}
