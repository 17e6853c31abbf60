// What the loader knows about the attach of a module, for LoadLibraryA.
#pragma once

#include <host/types.h>

namespace host {

// True when the module's entry refused its latest process attach.
bool attachRefused(HMODULE module);

}  // namespace host
