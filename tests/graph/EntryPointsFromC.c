/* The COM entry points as a C program declares and calls them. */
#include <krvid10n.h>

static const CLSID unknownClass = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77}};
static const IID factoryInterface = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

HRESULT classObjectFromC(void** object) {
    return DllGetClassObject(&unknownClass, &factoryInterface, object);
}
