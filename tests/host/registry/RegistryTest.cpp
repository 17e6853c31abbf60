// The in-memory registry: keys, values, sizes, errors and the classes view.
#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <host/registry.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test works below a key of its own under HKEY_CURRENT_USER.
class Registry : public ::testing::Test {
  protected:
    // The key is named after the running test, so tests are kept apart by name. TearDown closes
    // the handle but leaves the key and its contents in place.
    void SetUp() override {
        path_ = std::string("Tests\\") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, path_.c_str(), &root), ERROR_SUCCESS);
    }
    void TearDown() override { RegCloseKey(root); }

    // Asks for the length first with no buffer, then fetches the text into one byte more for the
    // closing zero, which the resize cuts off again. The tree must not change between the two
    // calls. A missing key gives an empty string.
    std::string dump(HKEY from, const char* path) {
        DWORD length = HostRegistryDump(from, path, nullptr, 0);
        std::string text(length + 1, '\0');
        HostRegistryDump(from, path, text.data(), length + 1);
        text.resize(length);
        return text;
    }

    // Stays open for the whole test; most paths below are relative to it.
    HKEY root = nullptr;
    // Kept so that a test can open the same key again from HKEY_CURRENT_USER with other rights.
    std::string path_;
};

// The stored size includes the closing zero, so "Both" takes 5 bytes. The size checks further down
// count on this.
LONG setString(HKEY key, const char* name, const char* text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(strlen(text) + 1));
}

// Any failure, including a value that does not fit in 256 bytes, gives "<error>", which keeps it
// apart from a value that is really empty.
std::string readString(HKEY key, const char* name) {
    char buffer[256] = {};
    DWORD size = sizeof(buffer), type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
        ERROR_SUCCESS)
        return "<error>";
    return buffer;
}

// Creates two levels with one call, then reaches the same key in other spellings. The disposition
// tells the creating call from the one that merely opened.
TEST_F(Registry, KeysAndValuesRoundTripWithNamesInAnyCase) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(root, "Outer\\Inner", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(setString(key, "Model", "Both"), ERROR_SUCCESS);
    DWORD number = 42;
    ASSERT_EQ(RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), 4),
              ERROR_SUCCESS);
    RegCloseKey(key);

    HKEY again = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, "OUTER\\inner", 0, nullptr, 0, KEY_READ, nullptr, &again,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(readString(again, "MODEL"), "Both");
    // The size goes in as the room available, here the 4 bytes of a DWORD.
    DWORD type = 0, read = 0, size = sizeof(read);
    ASSERT_EQ(
        RegQueryValueExA(again, "count", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(read, 42u);
    RegCloseKey(again);

    // Setting a value under another case of its name replaces it and keeps the first spelling.
    ASSERT_EQ(RegOpenKeyA(root, "outer\\INNER", &key), ERROR_SUCCESS);
    ASSERT_EQ(setString(key, "MODEL", "Apartment"), ERROR_SUCCESS);
    RegCloseKey(key);
    // The dump keeps the order in which values were first set, as Model comes before Count, and
    // replacing Model does not move it. Keys keep their first spelling too. 42 appears as eight
    // hex digits, 0000002a.
    EXPECT_EQ(dump(root, "Outer"),
              "[Outer]\n[Outer\\Inner]\n\"Model\"=\"Apartment\"\n\"Count\"=dword:0000002a\n");
}

// The short functions work on the default value of a subkey named by path, so no handle to that
// subkey is needed.
TEST_F(Registry, DefaultValuesThroughTheShortFunctions) {
    // Creates both Made and OnTheWay. The length passed is 0, yet the whole text is stored, so it
    // is taken from the string itself.
    ASSERT_EQ(RegSetValueA(root, "Made\\OnTheWay", REG_SZ, "text", 0), ERROR_SUCCESS);
    char buffer[16] = {};
    LONG size = sizeof(buffer);
    ASSERT_EQ(RegQueryValueA(root, "made\\ontheway", buffer, &size), ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "text");
    // Four letters and the closing zero.
    EXPECT_EQ(size, 5);
    // A key without a default value reads as an empty string.
    size = sizeof(buffer);
    ASSERT_EQ(RegQueryValueA(root, "Made", buffer, &size), ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(size, 1);
    // The short setter takes no type but REG_SZ.
    EXPECT_EQ(RegSetValueA(root, "Made", REG_DWORD, "text", 0), ERROR_INVALID_PARAMETER);
}

// Follows one ten-letter string, 11 bytes with its zero, through the calls that report sizes.
// Sizes go in as room and come out as a result, so each must be set again before the next call.
TEST_F(Registry, SizeQueriesAndBuffersTooSmall) {
    ASSERT_EQ(setString(root, "Long", "0123456789"), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // A null data pointer asks only for type and size, and that succeeds.
    ASSERT_EQ(RegQueryValueExA(root, "Long", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

    char small[4] = {'x', 'x', 'x', 'x'};
    size = sizeof(small);
    EXPECT_EQ(RegQueryValueExA(root, "Long", nullptr, &type, reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    // On failure the size becomes the room needed, not the room given.
    EXPECT_EQ(size, 11u);

    LONG shortSize = 4;
    ASSERT_EQ(RegSetValueA(root, "Sub", REG_SZ, "0123456789", 0), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueA(root, "Sub", small, &shortSize), ERROR_MORE_DATA);
    EXPECT_EQ(shortSize, 11);

    char name[4];
    DWORD nameSize = sizeof(name);  // "Sub" needs 4 with its zero: fits exactly
    EXPECT_EQ(RegEnumKeyExA(root, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "Sub");
    // For names the size returned on success leaves out the closing zero, unlike the sizes of
    // string data: 4 went in and 3 comes out.
    EXPECT_EQ(nameSize, 3u);
    // One less than needed: the three letters would fit, but not their zero.
    nameSize = 3;
    EXPECT_EQ(RegEnumKeyExA(root, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);

    // Eight bytes are enough for "Long", so the failure below can only come from the data buffer,
    // which is four bytes against 11.
    char valueName[8];
    DWORD valueNameSize = sizeof(valueName);
    size = sizeof(small);
    EXPECT_EQ(RegEnumValueA(root, 0, valueName, &valueNameSize, nullptr, &type,
                            reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 11u);
    valueNameSize = 4;  // "Long" needs 5
    EXPECT_EQ(RegEnumValueA(root, 0, valueName, &valueNameSize, nullptr, &type, nullptr, nullptr),
              ERROR_MORE_DATA);
}

TEST_F(Registry, EnumerationGoesInNameOrderAndEnds) {
    // Created out of order, so the sorted result below cannot come from the order of creation.
    for (const char* name : {"delta", "Alpha", "charlie", "Bravo"}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyA(root, name, &key), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    std::vector<std::string> seen;
    char name[32];
    DWORD size = sizeof(name);
    // The size is reset on every step because the call overwrites it. Left at 5 after "Alpha", it
    // would be too small for "Bravo", which needs 6, and the loop would stop early.
    for (DWORD i = 0;
         RegEnumKeyExA(root, i, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, size = sizeof(name))
        seen.push_back(name);
    EXPECT_EQ(seen, (std::vector<std::string>{"Alpha", "Bravo", "charlie", "delta"}));
    size = sizeof(name);
    // Four keys have the indexes 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(RegEnumKeyExA(root, 4, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    DWORD valueSize = sizeof(name);
    // Subkeys are not counted as values: this key has four subkeys and no value, so index 0 is
    // already past the end.
    EXPECT_EQ(RegEnumValueA(root, 0, name, &valueSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
}

// Deletion is not recursive, so the tree has to be taken down from the leaves: Grandchild first,
// then Child.
TEST_F(Registry, DeletingAKeyWithSubkeysIsRefused) {
    HKEY child = nullptr, grandchild = nullptr;
    ASSERT_EQ(RegCreateKeyA(root, "Parent\\Child", &child), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyA(child, "Grandchild", &grandchild), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(root, "Parent\\Child"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(root, "Parent"), ERROR_ACCESS_DENIED);
    // The path is relative to the handle given, and case does not matter here either.
    ASSERT_EQ(RegDeleteKeyA(child, "GRANDCHILD"), ERROR_SUCCESS);
    // A handle left open on a deleted key answers that the key is gone.
    EXPECT_EQ(setString(grandchild, "v", "x"), ERROR_KEY_DELETED);
    HKEY below = nullptr;
    EXPECT_EQ(RegCreateKeyA(grandchild, "Below", &below), ERROR_KEY_DELETED);
    // The handle itself is still valid after its key is gone, and must still be closed.
    EXPECT_EQ(RegCloseKey(grandchild), ERROR_SUCCESS);
    // Works while the handle child is still open: open handles do not hold back a deletion,
    // subkeys do.
    ASSERT_EQ(RegDeleteKeyA(root, "Parent\\Child"), ERROR_SUCCESS);
    // By path a deleted key is simply not found; ERROR_KEY_DELETED is the answer only through an
    // old handle.
    EXPECT_EQ(RegDeleteKeyA(root, "Parent\\Child"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(child);
    // The roots and the classes key behind HKEY_CLASSES_ROOT stay.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Classes"), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, ValuesAreDeletedByName) {
    ASSERT_EQ(setString(root, "Gone", "x"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(root, "GONE"), ERROR_SUCCESS);
    // With every output pointer null the query only tests whether the value exists.
    EXPECT_EQ(RegQueryValueExA(root, "Gone", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(root, "Gone"), ERROR_FILE_NOT_FOUND);
}

// Writes through one root and reads through the other, in both directions. These keys lie outside
// the test's own key, so they use a name of their own, ViewTest.
TEST_F(Registry, ClassesRootIsAViewOfTheMachineClasses) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "ViewTest\\FromClasses", &key), ERROR_SUCCESS);
    // A null name means the default value; the read further down uses an empty name for the same
    // value.
    ASSERT_EQ(setString(key, nullptr, "seen"), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\classes\\viewtest\\fromclasses", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(readString(key, ""), "seen");
    RegCloseKey(key);

    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Classes\\ViewTest\\FromMachine", &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The dump writes the default value as @ and lists subkeys in name order, with paths relative
    // to the root asked for.
    EXPECT_EQ(dump(HKEY_CLASSES_ROOT, "ViewTest"),
              "[ViewTest]\n[ViewTest\\FromClasses]\n@=\"seen\"\n[ViewTest\\FromMachine]\n");
    // Deleting through the view removes the key itself, so the machine path no longer finds it.
    ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "ViewTest\\FromMachine"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Classes\\ViewTest\\FromMachine", &key),
              ERROR_FILE_NOT_FOUND);
}

// Opens one key twice with different rights. The rights belong to the handle, not to the key, so
// the same call succeeds or fails depending on which handle it gets.
TEST_F(Registry, AccessAskedForIsEnforced) {
    HKEY reader = nullptr, writer = nullptr;
    ASSERT_EQ(setString(root, "v", "x"), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_READ, &reader), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_WRITE, &writer),
              ERROR_SUCCESS);
    EXPECT_EQ(setString(reader, "v", "y"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(reader, "v"), ERROR_ACCESS_DENIED);
    HKEY made = nullptr;
    EXPECT_EQ(RegCreateKeyA(reader, "New", &made), ERROR_ACCESS_DENIED);
    EXPECT_EQ(readString(reader, "v"), "x");
    // KEY_WRITE does not include the right to query, so even an existence test is refused.
    EXPECT_EQ(RegQueryValueExA(writer, "v", nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegCreateKeyA(writer, "New", &made), ERROR_SUCCESS);
    RegCloseKey(made);
    // An existing key opens through a handle that may not create keys.
    ASSERT_EQ(RegCreateKeyA(reader, "New", &made), ERROR_SUCCESS);
    RegCloseKey(made);
    HKEY all = nullptr;
    // The new handle can write although it was opened through a read-only one: rights are not
    // limited by the parent handle.
    ASSERT_EQ(RegOpenKeyExA(reader, "New", 0, MAXIMUM_ALLOWED, &all), ERROR_SUCCESS);
    EXPECT_EQ(setString(all, "w", "z"), ERROR_SUCCESS);
    RegCloseKey(all);
    RegCloseKey(reader);
    RegCloseKey(writer);
}

// Passes three kinds of bad handle to the calls: one already closed, one made up and null. Missing
// keys and bad arguments on a good handle follow, each with an error code of its own.
TEST_F(Registry, BadHandlesAndMissingKeys) {
    HKEY closed = nullptr;
    ASSERT_EQ(RegCreateKeyA(root, "Closed", &closed), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    HKEY never = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x12345));
    char buffer[8];
    DWORD size = sizeof(buffer), type = 0;
    LONG longSize = sizeof(buffer);
    // No call in the loop may open a key, or the number of the closed handle might be given out
    // again and become valid.
    for (HKEY bad : {closed, never, static_cast<HKEY>(nullptr)}) {
        // Adds the handle's value to any failure message, to show which of the three was in use.
        SCOPED_TRACE(reinterpret_cast<ULONG_PTR>(bad));
        HKEY out = nullptr;
        EXPECT_EQ(RegCreateKeyA(bad, "x", &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCreateKeyExA(bad, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegOpenKeyA(bad, "x", &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegOpenKeyExA(bad, "x", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
        // None of the four failed calls above left a handle behind.
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(RegSetValueA(bad, nullptr, REG_SZ, "x", 0), ERROR_INVALID_HANDLE);
        EXPECT_EQ(setString(bad, "x", "x"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueA(bad, nullptr, buffer, &longSize), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueExA(bad, "x", nullptr, &type, nullptr, &size), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumKeyExA(bad, 0, buffer, &size, nullptr, nullptr, nullptr, nullptr),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumValueA(bad, 0, buffer, &size, nullptr, nullptr, nullptr, nullptr),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteKeyA(bad, "x"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteValueA(bad, "x"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
    }
    // Starts from a non-null value to show that a failed open sets the result to null.
    HKEY out = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExA(root, "Missing\\Deeper", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(RegQueryValueA(root, "Missing", buffer, &longSize), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExA(root, "missing", nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyA(root, "x", nullptr), ERROR_INVALID_PARAMETER);
    // Null data is refused when the size says there are 4 bytes to read.
    EXPECT_EQ(RegSetValueExA(root, "x", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
    // A missing key has no error code here; its dump length is 0.
    EXPECT_EQ(HostRegistryDump(root, "Missing", buffer, sizeof(buffer)), 0u);
    // Closing a root is allowed.
    EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
}

TEST_F(Registry, DumpTruncatesToTheBufferAndTellsTheLength) {
    ASSERT_EQ(RegSetValueA(root, "K", REG_SZ, "value", 0), ERROR_SUCCESS);
    BYTE bytes[2] = {0xAB, 0x01};
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyA(root, "K", &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "Bin", 0, REG_BINARY, bytes, 2), ERROR_SUCCESS);
    RegCloseKey(key);
    // Binary data appears as hex(3), where 3 is the number of REG_BINARY, followed by lowercase
    // two-digit bytes: 0xAB, 0x01 become ab,01.
    const std::string whole = "[K]\n@=\"value\"\n\"Bin\"=hex(3):ab,01\n";
    EXPECT_EQ(dump(root, "K"), whole);
    char small[5];
    // The return value is the full length without the closing zero, however little fits. Five
    // bytes hold the four characters of the first line and the zero.
    EXPECT_EQ(HostRegistryDump(root, "K", small, sizeof(small)), whole.size());
    EXPECT_STREQ(small, "[K]\n");
}

// Threads creating, writing, reading, enumerating and deleting in one tree at once.
TEST_F(Registry, ManyThreadsAtOnce) {
    constexpr int threads = 6, rounds = 200;
    std::vector<std::thread> workers;
    // One slot per thread, so the counts need no lock. They are read only after the threads have
    // been joined.
    std::vector<int> failures(threads, 0);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                // Each thread writes only below its own T key and cycles through K0 to K6, so a
                // value just written must read back unchanged whatever the others do.
                std::string name = "Shared\\T" + std::to_string(t) + "\\K" + std::to_string(i % 7);
                HKEY key = nullptr;
                if (RegCreateKeyA(root, name.c_str(), &key) != ERROR_SUCCESS) {
                    ++failures[t];
                    continue;
                }
                std::string text = std::to_string(i);
                if (setString(key, "n", text.c_str()) != ERROR_SUCCESS) ++failures[t];
                if (readString(key, "n") != text) ++failures[t];
                RegCloseKey(key);
                HKEY shared = nullptr;
                // Shared must exist here, because this thread has just created a key below it and
                // never deletes it.
                if (RegOpenKeyExA(root, "Shared", 0, KEY_READ, &shared) == ERROR_SUCCESS) {
                    char sub[16];
                    DWORD size = sizeof(sub);
                    // The names are not checked; the loop is there to enumerate while other
                    // threads may be adding keys.
                    for (DWORD k = 0; RegEnumKeyExA(shared, k, sub, &size, nullptr, nullptr,
                                                    nullptr, nullptr) == ERROR_SUCCESS;
                         ++k, size = sizeof(sub)) {
                    }
                    RegCloseKey(shared);
                } else {
                    ++failures[t];
                }
                // In these rounds the name is K6, so it is deleted in the round that created it,
                // after its handle was closed.
                if (i % 7 == 6 && RegDeleteKeyA(root, name.c_str()) != ERROR_SUCCESS) ++failures[t];
            }
        });
    }
    for (auto& worker : workers) worker.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    // Each thread's tree ends with K0..K5: K6 was deleted last.
    std::string expected = "[Shared\\T0]\n";
    for (int k = 0; k < 6; ++k) {
        // With 200 rounds the last i is 199. For k = 4, (199 - 4) % 7 is 6, giving 193, and 193 %
        // 7 is 4; for k = 3 the remainder is 0, giving 199 itself.
        int last = (rounds - 1) - ((rounds - 1 - k) % 7);  // the last round that wrote Kk
        expected +=
            "[Shared\\T0\\K" + std::to_string(k) + "]\n\"n\"=\"" + std::to_string(last) + "\"\n";
    }
    // Only the tree of thread 0 is compared; the other threads run the same rounds under their own
    // names.
    EXPECT_EQ(dump(root, "Shared\\T0"), expected);
}

}  // namespace
