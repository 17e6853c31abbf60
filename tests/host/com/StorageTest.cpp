// Storage files: written, committed, reopened and read back; transactions that are given up;
// element operations; and the errors of names, modes and missing files.
#include <host/storage.h>

#include <thread>
#include <vector>

#include "StorageFiles.h"

namespace {

using namespace storage_test;

// A class id that makeSample sets on "Sub", so that a test can find it again after reopening the
// file.
DEFINE_GUID(CLSID_StorageProbe, 0x7e57a9e0, 0x1234, 0x4abc, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86,
            0x87, 0x88);

// Direct mode: without STGM_TRANSACTED the document is written when its last object is released.
constexpr DWORD kCreate = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
// Here only Commit changes the file; a release without it drops the changes.
constexpr DWORD kCreateTransacted = kCreate | STGM_TRANSACTED;
constexpr DWORD kRead = STGM_READ | STGM_SHARE_DENY_WRITE;
// No STGM_CREATE, because StgOpenStorage refuses that flag with STG_E_INVALIDFLAG.
constexpr DWORD kEdit = STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED;

class StorageTest : public ScratchFolder {
  protected:
    // Returns null after a failure, which EXPECT records without stopping the test, so callers
    // assert on the pointer before using it. They also own the reference and must release it.
    IStorage* create(const char* name, DWORD mode) {
        IStorage* storage = nullptr;
        EXPECT_EQ(StgCreateDocfile(widePath(name).c_str(), mode, 0, &storage), S_OK);
        return storage;
    }
    IStorage* open(const char* name, DWORD mode) {
        IStorage* storage = nullptr;
        EXPECT_EQ(StgOpenStorage(widePath(name).c_str(), nullptr, mode, nullptr, 0, &storage),
                  S_OK);
        return storage;
    }
    // A committed file: "Data" = "hello", and "Sub" holding "Inner" = a longer text.
    void makeSample(const char* name) {
        IStorage* root = create(name, kCreateTransacted);
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(writeStream(root, u"Data", "hello"), S_OK);
        IStorage* sub = nullptr;
        ASSERT_EQ(root->CreateStorage(u"Sub", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE,
                                      0, 0, &sub),
                  S_OK);
        // 303 bytes, with a different ending so that a lost or misplaced tail shows up.
        ASSERT_EQ(writeStream(sub, u"Inner", std::string(300, 'i') + "end"), S_OK);
        ASSERT_EQ(sub->SetClass(CLSID_StorageProbe), S_OK);
        sub->Release();
        // The root is transacted: without this commit the stream, the sub-storage and its class id
        // would all be dropped by the release below.
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
        root->Release();
    }
};

TEST_F(StorageTest, WrittenCommittedReopenedAndReadBack) {
    makeSample("doc.stg");
    EXPECT_EQ(StgIsStorageFile(widePath("doc.stg").c_str()), S_OK);

    IStorage* root = open("doc.stg", kRead);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(readStream(root, u"Data"), "hello");
    IStorage* sub = nullptr;
    // Elements are opened with the same read-only, deny-write mode as the file itself.
    ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, kRead, nullptr, 0, &sub), S_OK);
    EXPECT_EQ(readStream(sub, u"Inner"), std::string(300, 'i') + "end");
    STATSTG stat{};
    ASSERT_EQ(sub->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.type, DWORD(STGTY_STORAGE));
    // The class id was set before the commit, so this shows that it is kept in the file and not
    // only in memory.
    EXPECT_TRUE(IsEqualCLSID(stat.clsid, CLSID_StorageProbe));
    EXPECT_EQ(std::u16string(stat.pwcsName), u"Sub");
    // Stat allocates the name and the caller frees it. The same STATSTG is then filled again for
    // the root, which would otherwise lose the first pointer.
    CoTaskMemFree(stat.pwcsName);
    sub->Release();

    // The root is named by its file.
    ASSERT_EQ(root->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(std::u16string(stat.pwcsName), widePath("doc.stg"));
    CoTaskMemFree(stat.pwcsName);
    root->Release();
}

TEST_F(StorageTest, EnumerationListsEveryElementWithTypeAndSize) {
    makeSample("doc.stg");
    IStorage* root = open("doc.stg", kRead);
    ASSERT_NE(root, nullptr);
    IEnumSTATSTG* elements = nullptr;
    ASSERT_EQ(root->EnumElements(0, nullptr, 0, &elements), S_OK);
    STATSTG got[3] = {};
    ULONG fetched = 0;
    // Asking for more than is left gives S_FALSE and still hands over what there is, so the count
    // and not the result tells how many slots are filled.
    EXPECT_EQ(elements->Next(3, got, &fetched), S_FALSE);  // only two are there
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(std::u16string(got[0].pwcsName), u"Data");
    EXPECT_EQ(got[0].type, DWORD(STGTY_STREAM));
    // The five bytes of "hello".
    EXPECT_EQ(got[0].cbSize.QuadPart, 5u);
    EXPECT_EQ(std::u16string(got[1].pwcsName), u"Sub");
    EXPECT_EQ(got[1].type, DWORD(STGTY_STORAGE));
    // Only the fetched slots carry names that need freeing.
    for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(got[i].pwcsName);

    EXPECT_EQ(elements->Reset(), S_OK);
    // Passes over "Data", leaving "Sub" as the next element for both this enumerator and its
    // clone.
    EXPECT_EQ(elements->Skip(1), S_OK);
    IEnumSTATSTG* clone = nullptr;
    ASSERT_EQ(elements->Clone(&clone), S_OK);
    ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);  // the clone goes on from where it was
    EXPECT_EQ(std::u16string(got[0].pwcsName), u"Sub");
    CoTaskMemFree(got[0].pwcsName);
    // The clone has used up its one remaining element. The original has not moved, as each keeps
    // its own position.
    EXPECT_EQ(clone->Next(1, got, nullptr), S_FALSE);
    // Without a count pointer the caller could not learn of a partial result, so null is allowed
    // only when asking for one element.
    EXPECT_EQ(elements->Next(2, got, nullptr), STG_E_INVALIDPARAMETER);  // two need a count
    clone->Release();
    elements->Release();
    root->Release();
}

// As a graph is saved: a direct storage, one stream, released without Commit.
TEST_F(StorageTest, DirectStorageIsWrittenWhenReleased) {
    IStorage* root = create("graph.grf", kCreate);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(StgIsStorageFile(widePath("graph.grf").c_str()), S_OK);  // exists at once
    ASSERT_EQ(writeStream(root, u"ActiveMovieGraph", "filters and pins"), S_OK);
    // No Commit before this: the release of the last object is what writes the stream to the file.
    root->Release();

    IStorage* again = open("graph.grf", kRead);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(readStream(again, u"ActiveMovieGraph"), "filters and pins");
    again->Release();
}

// The document lives while any of its objects does; a direct one is written when the last goes.
TEST_F(StorageTest, DirectStreamOutlivingItsStorageIsStillWritten) {
    IStorage* root = create("late.stg", kCreate);
    ASSERT_NE(root, nullptr);
    IStream* stream = nullptr;
    ASSERT_EQ(
        root->CreateStream(u"S", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE, 0, 0, &stream),
        S_OK);
    // The storage goes first, while the stream still keeps the document alive.
    root->Release();
    ASSERT_EQ(stream->Write("late", 4, nullptr), S_OK);
    // The last reference, so the document with "late" in it is written here.
    stream->Release();
    IStorage* again = open("late.stg", kRead);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(readStream(again, u"S"), "late");
    again->Release();
}

TEST_F(StorageTest, ReleaseWithoutCommitLeavesTheOldFile) {
    makeSample("doc.stg");
    // A snapshot of the raw bytes, so that even a rewrite with equal content but different bytes
    // would be noticed.
    const std::string before = fileBytes(path("doc.stg"));
    IStorage* root = open("doc.stg", kEdit);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(writeStream(root, u"Data", "changed"), S_OK);
    ASSERT_EQ(writeStream(root, u"New", "more"), S_OK);
    // With the replaced and the added stream above, this covers three kinds of change: overwrite,
    // add and remove.
    ASSERT_EQ(root->DestroyElement(u"Sub"), S_OK);
    // Transacted and not committed, so all three are discarded.
    root->Release();

    EXPECT_EQ(fileBytes(path("doc.stg")), before);
}

TEST_F(StorageTest, RevertDropsChangesAndInvalidatesWhatWasOpen) {
    makeSample("doc.stg");
    IStorage* root = open("doc.stg", kEdit);
    ASSERT_NE(root, nullptr);
    IStream* data = nullptr;
    ASSERT_EQ(root->OpenStream(u"Data", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &data),
              S_OK);
    // Makes the uncommitted content "HEllo"; after the revert it must read "hello" again.
    ASSERT_EQ(data->Write("HE", 2, nullptr), S_OK);
    ASSERT_EQ(root->Revert(), S_OK);

    char byte;
    // Streams opened before the revert stay allocated but refuse to work, so the pointer can still
    // be released below. Opening the stream again by name gives a usable one.
    EXPECT_EQ(data->Read(&byte, 1, nullptr), STG_E_REVERTED);
    EXPECT_EQ(data->Write("x", 1, nullptr), STG_E_REVERTED);
    data->Release();
    EXPECT_EQ(readStream(root, u"Data"), "hello");

    // A commit after the revert writes the document as it now is.
    ASSERT_EQ(writeStream(root, u"Data", "third"), S_OK);
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    root->Release();
    IStorage* again = open("doc.stg", kRead);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(readStream(again, u"Data"), "third");
    // "Sub" does hold "Inner", but a slash does not lead into a sub-storage: elements are opened
    // one level at a time.
    EXPECT_EQ(readStream(again, u"Sub/Inner"), "<error>");  // not a name
    again->Release();
}

TEST_F(StorageTest, TransactedCreateReplacesAnOldFileOnlyAtCommit) {
    makeSample("doc.stg");
    const std::string before = fileBytes(path("doc.stg"));
    // STGM_CREATE permits replacing the existing file, yet in transacted mode this leaves it on
    // disk as it is.
    IStorage* root = create("doc.stg", kCreateTransacted);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(writeStream(root, u"Other", "x"), S_OK);
    // The new document already has a stream, but only in memory.
    EXPECT_EQ(fileBytes(path("doc.stg")), before);
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    root->Release();
    IStorage* again = open("doc.stg", kRead);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(readStream(again, u"Other"), "x");
    // The new document started empty; nothing of the old file is merged into it.
    EXPECT_EQ(readStream(again, u"Data"), "<error>");
    again->Release();
}

TEST_F(StorageTest, CommitLeavesNoTemporaryFileBehind) {
    makeSample("doc.stg");
    IStorage* root = open("doc.stg", kEdit);
    ASSERT_NE(root, nullptr);
    // Commits three times from one open storage, with contents of 1, 2 and 3 characters, so a
    // leftover from any of the rounds would be found.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(writeStream(root, u"Data", std::string(i + 1, 'z')), S_OK);
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    root->Release();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
        names.push_back(entry.path().filename().string());
    // The whole folder is compared, so a stray file under any name fails this.
    EXPECT_EQ(names, std::vector<std::string>{"doc.stg"});
}

TEST_F(StorageTest, NamesCompareWithoutCaseAndElementsRenameAndGo) {
    makeSample("doc.stg");
    IStorage* root = open("doc.stg", kEdit);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(readStream(root, u"DATA"), "hello");
    // The new name differs from "Sub" only in case and still collides with it.
    EXPECT_EQ(root->RenameElement(u"data", u"sub"), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(root->RenameElement(u"Missing", u"Other"), STG_E_FILENOTFOUND);
    ASSERT_EQ(root->RenameElement(u"Data", u"Greeting"), S_OK);
    EXPECT_EQ(readStream(root, u"Greeting"), "hello");
    // Renaming leaves nothing under the old name, though the content moved along unchanged.
    EXPECT_EQ(readStream(root, u"Data"), "<error>");
    // Lookup ignores case when destroying too: the element is called "Greeting".
    ASSERT_EQ(root->DestroyElement(u"greeting"), S_OK);
    EXPECT_EQ(root->DestroyElement(u"Greeting"), STG_E_FILENOTFOUND);
    root->Release();
}

TEST_F(StorageTest, CopyToAndMoveElementToAnotherFile) {
    makeSample("from.stg");
    IStorage* from = open("from.stg", kEdit);
    IStorage* to = create("to.stg", kCreateTransacted);
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    // Gives the target a stream of the same name first, to show that CopyTo replaces it instead of
    // failing.
    ASSERT_EQ(writeStream(to, u"Data", "replaced by the copy"), S_OK);
    ASSERT_EQ(from->CopyTo(0, nullptr, nullptr, to), S_OK);
    EXPECT_EQ(readStream(to, u"Data"), "hello");
    // STGMOVE_MOVE copies the element under its new name and then takes it out of the source.
    ASSERT_EQ(from->MoveElementTo(u"Data", to, u"Moved", STGMOVE_MOVE), S_OK);
    EXPECT_EQ(readStream(to, u"Moved"), "hello");
    EXPECT_EQ(readStream(from, u"Data"), "<error>");
    // Only the target is committed. The source is transacted too, so its lost "Data" is not
    // written back to from.stg.
    ASSERT_EQ(to->Commit(STGC_DEFAULT), S_OK);
    to->Release();
    from->Release();

    IStorage* again = open("to.stg", kRead);
    ASSERT_NE(again, nullptr);
    IStorage* sub = nullptr;
    ASSERT_EQ(again->OpenStorage(u"Sub", nullptr, kRead, nullptr, 0, &sub), S_OK);
    // The copy went down into "Sub" as well, and its content survived the commit.
    EXPECT_EQ(readStream(sub, u"Inner"), std::string(300, 'i') + "end");
    sub->Release();
    again->Release();
}

TEST_F(StorageTest, MovingAStorageIntoItselfIsRefused) {
    makeSample("doc.stg");
    IStorage* root = open("doc.stg", kEdit);
    ASSERT_NE(root, nullptr);
    IStorage* sub = nullptr;
    ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, kEdit, nullptr, 0, &sub), S_OK);
    // Moving "Sub" below itself would cut it off from the root, so it is refused before anything
    // changes.
    EXPECT_EQ(root->MoveElementTo(u"Sub", sub, u"Again", STGMOVE_MOVE), STG_E_ACCESSDENIED);
    // Copying a storage into its own child takes what was there before the copy.
    ASSERT_EQ(root->CopyTo(0, nullptr, nullptr, sub), S_OK);
    // "Data" lies in the root, so finding it in "Sub" shows that the root's content arrived there.
    EXPECT_EQ(readStream(sub, u"Data"), "hello");
    sub->Release();
    root->Release();
}

TEST_F(StorageTest, StreamSeeksResizesClonesAndStats) {
    IStorage* root = create("s.stg", kCreateTransacted);
    ASSERT_NE(root, nullptr);
    IStream* s = nullptr;
    ASSERT_EQ(
        root->CreateStream(u"S", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0, &s),
        S_OK);
    LARGE_INTEGER at;
    at.QuadPart = 4;
    ULARGE_INTEGER now;
    // The stream is still empty, so this goes four bytes beyond its end. The seek is allowed and
    // does not change the size by itself.
    ASSERT_EQ(s->Seek(at, STREAM_SEEK_SET, &now), S_OK);
    ASSERT_EQ(s->Write("ab", 2, nullptr), S_OK);  // past the end: the gap reads as zeros
    STATSTG stat{};
    ASSERT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.pwcsName, nullptr);
    // Four bytes of gap and two written.
    EXPECT_EQ(stat.cbSize.QuadPart, 6u);
    EXPECT_EQ(stat.type, DWORD(STGTY_STREAM));
    // The length 6 is given because a plain C string would end at the first zero. The stream can
    // be read through a second object while s is still open.
    EXPECT_EQ(readStream(root, u"S"), std::string("\0\0\0\0ab", 6));

    at.QuadPart = -1;
    ASSERT_EQ(s->Seek(at, STREAM_SEEK_END, &now), S_OK);
    // One before the end of 6 bytes.
    EXPECT_EQ(now.QuadPart, 5u);
    at.QuadPart = -6;
    // From position 5 this would lead to -1.
    EXPECT_EQ(s->Seek(at, STREAM_SEEK_CUR, &now), STG_E_INVALIDFUNCTION);  // before the start
    at.QuadPart = INT64_MAX;
    // 6 + INT64_MAX does not fit in a signed 64-bit number, so the sum must be checked before it
    // is used.
    EXPECT_EQ(s->Seek(at, STREAM_SEEK_END, &now), STG_E_INVALIDFUNCTION);  // overflows
    // 7 is none of the three origins: set, current and end.
    EXPECT_EQ(s->Seek(at, 7, &now), STG_E_INVALIDFUNCTION);

    IStream* clone = nullptr;
    at.QuadPart = 4;
    // Puts the position on "ab" again before cloning. A null last argument is fine when the new
    // position is not wanted.
    ASSERT_EQ(s->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Clone(&clone), S_OK);
    char two[2];
    ULONG got = 0;
    ASSERT_EQ(clone->Read(two, 2, &got), S_OK);
    // From here the two positions are separate, but the bytes are shared.
    EXPECT_EQ(std::string(two, got), "ab");  // at the position the original had
    ULARGE_INTEGER size;
    size.QuadPart = 2;
    // Shortened through the original; the clone must see the new size of 2.
    ASSERT_EQ(s->SetSize(size), S_OK);
    ASSERT_EQ(clone->Stat(&stat, STATFLAG_NONAME), S_OK);  // the same element
    EXPECT_EQ(stat.cbSize.QuadPart, 2u);
    clone->Release();
    s->Release();
    root->Release();
}

struct ModeCase {
    const char* what;
    DWORD mode;
    HRESULT expected;
};

// The access values are 0 to 2, so 3 is invalid, and 0x50 lies beyond the last sharing mode, 0x40.
// STGM_CONVERT is a known flag but is refused all the same. The last row shows that a sharing mode
// other than exclusive is accepted.
TEST_F(StorageTest, CreateRefusesModesWithoutWriteAccessAndUnknownFlags) {
    const ModeCase cases[] = {
        {"read only", STGM_CREATE | STGM_READ | STGM_SHARE_EXCLUSIVE, STG_E_INVALIDFLAG},
        {"access 3", STGM_CREATE | 3, STG_E_INVALIDFLAG},
        {"share 0x50", STGM_CREATE | STGM_READWRITE | 0x50, STG_E_INVALIDFLAG},
        {"unknown bit", STGM_CREATE | STGM_READWRITE | 0x80000000u, STG_E_INVALIDFLAG},
        {"convert", STGM_CONVERT | STGM_READWRITE, STG_E_INVALIDFLAG},
        {"deny none", STGM_CREATE | STGM_READWRITE | STGM_SHARE_DENY_NONE, S_OK},
    };
    for (const ModeCase& c : cases) {
        // Starts from null in each round, so a pointer from an earlier case cannot pass for a new
        // one.
        IStorage* storage = nullptr;
        EXPECT_EQ(StgCreateDocfile(widePath("m.stg").c_str(), c.mode, 0, &storage), c.expected)
            << c.what;
        // An object is handed out exactly when the call succeeds.
        EXPECT_EQ(storage != nullptr, c.expected == S_OK) << c.what;
        if (storage) storage->Release();
    }
}

TEST_F(StorageTest, FilesThatAreMissingThereOrForeign) {
    // A made-up non-null value, never followed, which shows that a failed open sets the pointer to
    // null.
    IStorage* storage = reinterpret_cast<IStorage*>(1);
    EXPECT_EQ(StgOpenStorage(widePath("none.stg").c_str(), nullptr, kRead, nullptr, 0, &storage),
              STG_E_FILENOTFOUND);
    EXPECT_EQ(storage, nullptr);
    EXPECT_EQ(StgIsStorageFile(widePath("none.stg").c_str()), STG_E_FILENOTFOUND);
    // The folders above the file do not exist, which gets a different code from a missing file.
    EXPECT_EQ(StgCreateDocfile(widePath("no/such/folder.stg").c_str(), kCreate, 0, &storage),
              STG_E_PATHNOTFOUND);

    putFile(path("text.txt"), "just some text, long enough to hold a header and then some more.");
    EXPECT_EQ(StgIsStorageFile(widePath("text.txt").c_str()), S_FALSE);
    // This code means that the file exists but is not a storage file; StgIsStorageFile answers
    // S_FALSE for the same file.
    EXPECT_EQ(StgOpenStorage(widePath("text.txt").c_str(), nullptr, kRead, nullptr, 0, &storage),
              STG_E_FILEALREADYEXISTS);
    putFile(path("empty"), "");
    EXPECT_EQ(StgIsStorageFile(widePath("empty").c_str()), S_FALSE);
    EXPECT_EQ(StgOpenStorage(widePath("empty").c_str(), nullptr, kRead, nullptr, 0, &storage),
              STG_E_FILEALREADYEXISTS);

    makeSample("doc.stg");
    // Without STGM_CREATE an existing file is not replaced, even if it is a valid storage.
    EXPECT_EQ(StgCreateDocfile(widePath("doc.stg").c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                               0, &storage),
              STG_E_FILEALREADYEXISTS);
    // STGM_CREATE has no meaning for opening and is refused although the file is good.
    EXPECT_EQ(StgOpenStorage(widePath("doc.stg").c_str(), nullptr, kRead | STGM_CREATE, nullptr, 0,
                             &storage),
              STG_E_INVALIDFLAG);
    EXPECT_EQ(StgOpenStorage(folder().u16string().c_str(), nullptr, kRead, nullptr, 0, &storage),
              STG_E_ACCESSDENIED);  // a folder
    EXPECT_EQ(StgOpenStorage(nullptr, nullptr, kRead, nullptr, 0, &storage), STG_E_INVALIDNAME);
    // Without a place for the result there is nothing to open for, so this fails even with a good
    // file and mode.
    EXPECT_EQ(StgOpenStorage(widePath("doc.stg").c_str(), nullptr, kRead, nullptr, 0, nullptr),
              STG_E_INVALIDPOINTER);
    EXPECT_EQ(StgCreateDocfile(widePath("x.stg").c_str(), kCreate, 0, nullptr),
              STG_E_INVALIDPOINTER);
}

// A file that is not a storage file is refused by its header, however large it is: opening a
// movie by mistake must not read it all into memory first.
TEST_F(StorageTest, HugeForeignFileIsRefusedByItsHeader) {
    const std::string huge = path("huge.bin");
    putFile(huge, "RIFF....AVI LIST");
    // Extends the 16 bytes to 1 TiB, mostly a hole that takes no disk space. Reading it all before
    // checking the header would run out of memory or time.
    std::filesystem::resize_file(huge, uint64_t(1) << 40);  // sparse
    IStorage* storage = reinterpret_cast<IStorage*>(1);
    EXPECT_EQ(StgOpenStorage(wide(huge).c_str(), nullptr, kRead, nullptr, 0, &storage),
              STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(storage, nullptr);
    EXPECT_EQ(StgIsStorageFile(wide(huge).c_str()), S_FALSE);
}

TEST_F(StorageTest, ElementNamesAreChecked) {
    IStorage* root = create("n.stg", kCreateTransacted);
    ASSERT_NE(root, nullptr);
    const char16_t* bad[] = {u"",    u"a/b", u"a\\b",
                             u"a:b", u"a!b", u"12345678901234567890123456789012"};
    for (const char16_t* name : bad) {
        IStream* s = nullptr;
        EXPECT_EQ(root->CreateStream(name, STGM_CREATE | STGM_WRITE, 0, 0, &s), STG_E_INVALIDNAME)
            << std::string(name, name + std::char_traits<char16_t>::length(name));
        EXPECT_EQ(s, nullptr);
        IStorage* sub = nullptr;
        // Streams and storages follow the same name rules, so both kinds are tried with each bad
        // name.
        EXPECT_EQ(root->CreateStorage(name, STGM_CREATE | STGM_WRITE, 0, 0, &sub),
                  STG_E_INVALIDNAME);
    }
    IStream* s = nullptr;
    // Exactly 31 characters, the longest name accepted. STGM_CREATE is not needed because the name
    // is new.
    EXPECT_EQ(root->CreateStream(u"1234567890123456789012345678901", STGM_WRITE, 0, 0, &s), S_OK);
    if (s) s->Release();
    EXPECT_EQ(root->CreateStream(nullptr, STGM_WRITE, 0, 0, &s), STG_E_INVALIDPOINTER);
    EXPECT_EQ(root->CreateStream(u"x", STGM_WRITE, 0, 0, nullptr), STG_E_INVALIDPOINTER);
    root->Release();
}

TEST_F(StorageTest, ElementErrors) {
    makeSample("doc.stg");
    IStorage* root = open("doc.stg", kEdit);
    ASSERT_NE(root, nullptr);
    IStream* s = nullptr;
    IStorage* sub = nullptr;
    EXPECT_EQ(root->OpenStream(u"Missing", nullptr, STGM_READ, 0, &s), STG_E_FILENOTFOUND);
    // "Sub" exists but is a storage. Asking for the wrong kind is reported as not found, and the
    // same goes for "Data" opened as a storage below.
    EXPECT_EQ(root->OpenStream(u"Sub", nullptr, STGM_READ, 0, &s), STG_E_FILENOTFOUND);
    EXPECT_EQ(root->OpenStorage(u"Data", nullptr, STGM_READ, nullptr, 0, &sub), STG_E_FILENOTFOUND);
    // An existing name without STGM_CREATE is refused; writeStream passes the flag and so replaces
    // the stream.
    EXPECT_EQ(root->CreateStream(u"Data", STGM_WRITE, 0, 0, &s), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(root->OpenStream(u"Data", nullptr, STGM_READ | STGM_CREATE, 0, &s),
              STG_E_INVALIDFLAG);
    // Holds after all the failed calls above, so none of them left a stream to release.
    EXPECT_EQ(s, nullptr);

    // A stream opened for reading does not write, one opened for writing does not read.
    ASSERT_EQ(root->OpenStream(u"Data", nullptr, STGM_READ, 0, &s), S_OK);
    // Starts at 1 so that the check for 0 shows that the refused write resets the count.
    ULONG written = 1;
    EXPECT_EQ(s->Write("x", 1, &written), STG_E_ACCESSDENIED);
    EXPECT_EQ(written, 0u);
    ULARGE_INTEGER size{};
    // A size of 0 would empty the stream, so it needs write access just as Write does.
    EXPECT_EQ(s->SetSize(size), STG_E_ACCESSDENIED);
    s->Release();
    ASSERT_EQ(root->OpenStream(u"Data", nullptr, STGM_WRITE, 0, &s), S_OK);
    char byte;
    EXPECT_EQ(s->Read(&byte, 1, nullptr), STG_E_ACCESSDENIED);
    s->Release();

    // A destroyed element's open stream stops working.
    ASSERT_EQ(root->OpenStream(u"Data", nullptr, STGM_READ, 0, &s), S_OK);
    ASSERT_EQ(root->DestroyElement(u"Data"), S_OK);
    // The same code as after a revert: the object outlives its element and can only be released.
    EXPECT_EQ(s->Read(&byte, 1, nullptr), STG_E_REVERTED);
    s->Release();
    root->Release();
}

TEST_F(StorageTest, ReadOnlyStorageRefusesEveryChange) {
    makeSample("doc.stg");
    const std::string before = fileBytes(path("doc.stg"));
    IStorage* root = open("doc.stg", kRead);
    ASSERT_NE(root, nullptr);
    IStream* s = nullptr;
    IStorage* sub = nullptr;
    EXPECT_EQ(root->CreateStream(u"New", STGM_CREATE | STGM_WRITE, 0, 0, &s), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->CreateStorage(u"New", STGM_CREATE | STGM_WRITE, 0, 0, &sub),
              STG_E_ACCESSDENIED);
    // An element cannot be opened with more access than the storage it lies in.
    EXPECT_EQ(root->OpenStream(u"Data", nullptr, STGM_READWRITE, 0, &s), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->DestroyElement(u"Data"), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->RenameElement(u"Data", u"Other"), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->SetClass(CLSID_StorageProbe), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->SetStateBits(1, 1), STG_E_ACCESSDENIED);
    // Committing is no change in itself, so it succeeds on a read-only storage and leaves the file
    // alone.
    EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);  // nothing to write
    root->Release();
    EXPECT_EQ(fileBytes(path("doc.stg")), before);
}

TEST_F(StorageTest, TemporaryStorageWithoutANameGoesWhenReleased) {
    IStorage* root = nullptr;
    // With a null name the call picks the file itself.
    ASSERT_EQ(StgCreateDocfile(nullptr, kCreate, 0, &root), S_OK);
    STATSTG stat{};
    // Asking for the name is how the test learns where the file is.
    ASSERT_EQ(root->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    std::string where(stat.pwcsName,
                      stat.pwcsName + std::char_traits<char16_t>::length(stat.pwcsName));
    CoTaskMemFree(stat.pwcsName);
    // The file is there from the start, before anything is written to it.
    EXPECT_TRUE(std::filesystem::exists(where)) << where;
    ASSERT_EQ(writeStream(root, u"S", "scratch"), S_OK);
    root->Release();
    // In direct mode a named file would be written by this release; the unnamed one is deleted
    // instead.
    EXPECT_FALSE(std::filesystem::exists(where)) << where;
}

// Objects of one document may be used from several threads at once.
TEST_F(StorageTest, StreamsOfOneDocumentWrittenFromSeveralThreads) {
    IStorage* root = create("threads.stg", kCreateTransacted);
    ASSERT_NE(root, nullptr);
    constexpr int kThreads = 4, kWrites = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied, since the loop goes on changing it while the threads run. root is a plain
        // pointer without a reference of its own, valid because the threads are joined before it
        // is released.
        threads.emplace_back([root, t] {
            const char16_t name[] = {u'T', char16_t(u'0' + t), 0};
            IStream* s = nullptr;
            // A failure here is not reported at once; it shows up as a missing stream when the
            // file is read back.
            if (FAILED(root->CreateStream(name, STGM_CREATE | STGM_READWRITE, 0, 0, &s))) return;
            // Writes the first byte of the int, which holds t itself on a little-endian machine.
            for (int i = 0; i < kWrites; ++i) s->Write(&t, 1, nullptr);
            s->Release();
            // This commit may catch the other streams half written, or before they exist. It must
            // neither damage them nor stop their later writes.
            if (t == 0) root->Commit(STGC_DEFAULT);  // a commit while others write
        });
    }
    // Waits for all the writers, so that the commit below stores the complete streams.
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    root->Release();

    IStorage* again = open("threads.stg", kRead);
    ASSERT_NE(again, nullptr);
    for (int t = 0; t < kThreads; ++t) {
        const char16_t name[] = {u'T', char16_t(u'0' + t), 0};
        // Thread 2, for example, must leave 200 bytes of value 2. A smaller count would mean that
        // writes were lost between the threads or during the early commit.
        EXPECT_EQ(readStream(again, name), std::string(kWrites, char(t))) << t;
    }
    again->Release();
}

}  // namespace
