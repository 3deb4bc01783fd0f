// The engine-facing half of the gateway: the server interface module record
// with its callbacks, the "cgi" module with its INI switches, the variable
// table and the request setup. Internal to the library.
#ifndef QUORVEL_GATEWAY_MODULE_H
#define QUORVEL_GATEWAY_MODULE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "php.h"
#include "SAPI.h"

#include "header_variables.h"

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
// Variables from the header lines of extSetHeaders, until extDone. Those
// named like a record member stand in for it in varValues while the request
// runs.
extern std::vector<HeaderVariable> headerVariables;

// The module record the engine is started with.
extern sapi_module_struct gatewayModule;

// Value of the variable `name`, compared without regard to case: a header
// variable of that exact name, or else the first table variable whose name
// begins `name`; null when there is none.
const char* findVariable(const char* name);

// Whether `name` is one of the table's names (exact, upper case).
bool isTableName(const char* name);

// Points the table members that header variables stand in for at those
// variables' values.
void applyHeaderVariables();

// Fills the engine's request information from varValues.
void setupRequest();

// Releases what setupRequest allocated, if the engine has not done so.
void releaseRequest();

// Whether "cgi.check_shebang_line" is on for the calling thread's context.
bool shebangLineCheckEnabled();

#endif // QUORVEL_GATEWAY_MODULE_H
