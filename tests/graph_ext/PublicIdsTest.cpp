// The identifiers C and C++ callers see are the same and are the ones the library registers.
#include <gtest/gtest.h>
#include <host/registry.h>
#include <krvid10n.h>
#include <krvid10n_graph.h>

extern "C" const GUID* interfaceIdFromC(void);
extern "C" const GUID* classIdFromC(void);

namespace {

TEST(PublicIds, CAndCppAgree) {
    EXPECT_TRUE(IsEqualGUID(*interfaceIdFromC(), IID_IKoraMovie));
    EXPECT_TRUE(IsEqualGUID(*classIdFromC(), CLSID_GraphExtension));
    EXPECT_FALSE(IsEqualGUID(IID_IKoraMovie, CLSID_GraphExtension));
}

// The filter graph finds the distributor of the interface id under the interface's key.
TEST(PublicIds, TheInterfaceKeyNamesTheClassAsItsDistributor) {
    char text[64] = {};
    LONG size = sizeof text;
    ASSERT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT,
                             "Interface\\{3B7D4C62-A91E-4F08-8C5D-2E6F1A9B7D43}\\Distributor", text,
                             &size),
              ERROR_SUCCESS);
    EXPECT_STRCASEEQ(text, "{3B7D4C61-A91E-4F08-8C5D-2E6F1A9B7D43}");
}

}  // namespace
