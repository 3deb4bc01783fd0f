// The "cgi" engine module, started with the engine as this library's own:
// the INI switches of the interface, and the opcode cache's parts at module
// start and module end. Internal to the library.
#ifndef QUORVEL_CGI_MODULE_H
#define QUORVEL_CGI_MODULE_H

#include "php.h"

extern zend_module_entry cgiModuleEntry;

// The switches for the calling thread's engine context.
bool rfc2616HeadersEnabled();    // "cgi.rfc2616_headers"
bool nphEnabled();               // "cgi.nph"
bool shebangLineCheckEnabled();  // "cgi.check_shebang_line"

#endif // QUORVEL_CGI_MODULE_H
