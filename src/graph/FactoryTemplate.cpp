// The factory template table: the graph extension is the one class this library serves.
#include "graph/FactoryTemplate.h"

#include "graph/GraphExtension.h"
#include "graph/GraphIds.h"

namespace kmm::graph {

const FactoryTemplate factoryTemplates[] = {
    {u"NIMBARO MULTIMEDIA ID", &CLSID_GraphExtension, &GraphExtension::CreateInstance, nullptr,
     nullptr},
};
const int32_t factoryTemplateCount =
    static_cast<int32_t>(sizeof(factoryTemplates) / sizeof(factoryTemplates[0]));

const FactoryTemplate* findTemplate(REFCLSID classId) {
    for (int32_t i = 0; i < factoryTemplateCount; ++i)
        if (IsEqualCLSID(*factoryTemplates[i].classId, classId)) return &factoryTemplates[i];
    return nullptr;
}

}  // namespace kmm::graph
