// The public graph header compiled as C: its identifiers, for the C++ tests to compare.
#include <krvid10n.h>
#include <krvid10n_graph.h>

const GUID* interfaceIdFromC(void) {
    return &IID_IKoraMovie;
}

const GUID* classIdFromC(void) {
    return &CLSID_GraphExtension;
}
