// The request's server variables: which of the caller's, the header lines'
// and the extra ones a script sees under each name, in $_SERVER, through
// getenv() and in the engine's request information. Internal to the
// library.
#ifndef QUORVEL_REQUEST_VARIABLES_H
#define QUORVEL_REQUEST_VARIABLES_H

#include <string_view>

#include "php.h"

#include "request_state.h"

// Value of the variable `name`, the whole name compared without regard to
// case: an extra variable, else a header variable, else a given one, else
// "" for a name of ExtRequest's members; null when there is none.
const char* findVariable(const RequestState& request, std::string_view name);

// Registers the request's variables in `into`: the members of ExtRequest in
// their order (each given, header or extra variable of exactly that name
// standing in), then the other header, given and extra variables in that
// order, then PHP_SELF.
void RegisterRequestVariables(const RequestState& request, zval* into);

// Request start: fills the engine's request information from the request.
void fillRequestInfo(const RequestState& request);

// Request end: releases what fillRequestInfo allocated, if the engine has
// not done so.
void releaseRequestInfo();

#endif // QUORVEL_REQUEST_VARIABLES_H
