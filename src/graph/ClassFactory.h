// The class factory DllGetClassObject hands out for a template.
#pragma once

#include "graph/FactoryTemplate.h"

namespace kmm::graph {

// Returns a new factory with one reference, or null when out of memory.
IClassFactory* makeClassFactory(const FactoryTemplate& factoryTemplate);

}  // namespace kmm::graph
