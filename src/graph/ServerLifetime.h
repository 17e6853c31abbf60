// What keeps the library's COM server in memory: its live objects and its factory locks.
#pragma once

namespace kmm::graph {

// Any thread.
void objectCreated();
void objectDestroyed();
void serverLocked(bool lock);
// True when no object lives and no lock is held.
bool serverIdle();

}  // namespace kmm::graph
