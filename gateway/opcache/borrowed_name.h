// The opcode cache decides once, in its own start, whether it runs, and
// only for interface names it lists. Internal to the library.
#ifndef QUORVEL_BORROWED_NAME_H
#define QUORVEL_BORROWED_NAME_H

// Module start of this library's module: the engine is shown a name the
// cache accepts, until the engine's post-start step (which the cache runs
// before its own, and so before a preload script) gives the interface its
// own name back.
void lendCacheAName();

// After the engine's module start, also when it failed before its
// post-start step: the interface has its own name.
void takeBackOwnName();

#endif // QUORVEL_BORROWED_NAME_H
