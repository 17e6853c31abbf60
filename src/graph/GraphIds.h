// Identifiers of the library's graph services: they are public, with the interface they name.
#pragma once

#include <krvid10n_graph.h>
