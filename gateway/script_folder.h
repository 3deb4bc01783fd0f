// Which working folder a script starts in, and where the process stays
// after it.
//
// The engine moves into the script's folder before it runs and back to the
// caller's folder after it: a getcwd and two chdir calls a request. A
// process that serves scripts and nothing else may stay where the script
// left it instead; a script whose folder the process is in already then
// starts without a move. The folder is read at each start, so a script
// that moved (its own chdir()) or a folder that was removed or renamed
// meanwhile still gets its own folder.
#pragma once

// Off by default: the engine's own moves, back to the caller's folder.
void stayInScriptFolders(bool stay);

// Before the primary script runs, with the path the engine opened it by.
void enterScriptFolder(const char* scriptPath);
