#pragma once

// Raises this program's soft limit of open descriptors to its hard limit.
// Every connection holds one, and the usual soft limit (1024) is soon
// reached by kept-alive connections; the hard limit is what the system
// grants. The processes it starts inherit it.
void RaiseDescriptorLimit();
