#pragma once

struct NextConnection;

// Serves the requests of the accepted connection one after another until it
// closes, with what it was accepted with: each request is read into a fresh
// value, routed, answered and logged. The connection's socket is taken over
// and closed on return, whatever happens.
void Converse(const NextConnection& accepted);
