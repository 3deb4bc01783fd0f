// The INI entries the engine starts with over its INI files, and what the
// started engine tells of its settings and extensions. Internal to the
// library.
#ifndef QUORVEL_ENGINE_SETTINGS_H
#define QUORVEL_ENGINE_SETTINGS_H

// Before the engine starts, once: the library's own entries, then those the
// environment names under QUORVEL_PHP_INI_VARIABLE, which is then taken out
// of the environment so that no script or child sees it. The text lives as
// long as the library.
const char* startIniEntries();

#endif // QUORVEL_ENGINE_SETTINGS_H
