// The request's server variables: the table of the record's names, lookup
// by name, and the engine's request information built from them. Internal
// to the library.
#ifndef QUORVEL_REQUEST_VARIABLES_H
#define QUORVEL_REQUEST_VARIABLES_H

#include <cstddef>

#include "request_state.h"

// Name of the variable in place `index` of RequestState::values.
const char* variableName(std::size_t index);

// Whether `name` is one of the table's names (exact, upper case).
bool isTableName(const char* name);

// Value of the variable `name`, the whole name compared without regard to
// case: an extra variable, else a header variable, else a table variable;
// null when there is none.
const char* findVariable(const RequestState& request, const char* name);

// Points the table places that header and extra variables of the same name
// stand in for at those variables' values (extra ones last, so they win).
void applyStandIns(RequestState& request);

// Request start: fills the engine's request information from the request.
void fillRequestInfo(const RequestState& request);

// Request end: releases what fillRequestInfo allocated, if the engine has
// not done so.
void releaseRequestInfo();

#endif // QUORVEL_REQUEST_VARIABLES_H
