// The engine-facing half of the gateway: the server interface module record
// with its callbacks, the "cgi" module with its INI switches, the variable
// table and the request setup. Internal to the library.
#ifndef QUORVEL_GATEWAY_MODULE_H
#define QUORVEL_GATEWAY_MODULE_H

#include <cstddef>
#include <cstdint>

#include "php.h"
#include "SAPI.h"

// Number of variables a request carries (the members of ExtRequest).
constexpr std::size_t kVariableCount = 22;

// The variables' names, in the order of the members of ExtRequest.
extern const char* const varNames[kVariableCount];

// Process-wide state of the request that is running. Only one request runs
// in the library at a time (the caller serialises extExec ... extDone), so
// none of it is locked.
extern const char* varValues[kVariableCount]; // the record's 22 value pointers
extern char* responseBuffer;                  // output so far; grown by realloc, owned here
extern std::uint32_t responseLength;          // bytes in responseBuffer
extern const char* postData;                  // the caller's POST bytes, or null
extern std::uint32_t postOffset;              // POST bytes handed to the engine so far

// The module record the engine is started with.
extern sapi_module_struct gatewayModule;

// Value of the first variable whose name, compared without regard to case,
// begins `name`; null when none does.
const char* findVariable(const char* name);

// Fills the engine's request information from varValues.
void setupRequest();

// Releases what setupRequest allocated, if the engine has not done so.
void releaseRequest();

// Whether "cgi.check_shebang_line" is on for the calling thread's context.
bool shebangLineCheckEnabled();

#endif // QUORVEL_GATEWAY_MODULE_H
