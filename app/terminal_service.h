#pragma once

struct CommandLine;

// Serves from the terminal as `command` (a Serve) asks, taking what it
// leaves out from the stored settings, without a window or a display:
// prints the address to open and the log on standard output, a failure to
// start as one line on standard error, and stops on Ctrl-C or SIGTERM.
// Returns the program's exit status. The window library's base must be
// initialised (for the stored settings), its GUI need not be.
int ServeFromTerminal(const CommandLine& command);
