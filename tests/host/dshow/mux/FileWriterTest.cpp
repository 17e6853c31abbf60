// The file writer: a file at the target only once a run ended complete, nothing left beside it
// otherwise, and its name through IFileSinkFilter and IPersistStream.
#include "MuxTestSupport.h"

#include <gtest/gtest.h>

using namespace muxtest;

namespace {

// Checks on disk what a run leaves behind and then drives the writer's own interfaces without a
// graph. The graph tests push a few tiny frames through MuxGraph, which names the target before it
// connects the pins, and then compare the folder's contents with what the outcome allows. A run
// cut short is waited for by joining the source's thread, a complete one by its completion code.
// The interface tests create a bare filter, since a name can be set, saved and loaded while
// nothing is connected. Times are in units of 100 ns, so kSecond is one second.
constexpr REFERENCE_TIME kSecond = 10000000;

TEST(FileWriter, ARunStoppedBeforeTheEndLeavesNoFile) {
    testmovie::ScratchFile out("writer-stopped.avi");
    StreamSource source({videoPlan(16, 16, 50, kSecond / 10)});
    // The source stops after some frames without end of stream, as one that fails does.
    source.stopEarlyAfter(5);
    // Declared after the source, so the graph is destroyed first and gives up its references while
    // the source still exists.
    MuxGraph g(out.path);
    g.add(source, 1);
    // This is what Run returned, not a completion code: without end of stream the graph never
    // completes, and g.run() would sit out its timeout.
    EXPECT_EQ(S_OK, g.runUntilDelivered(source));
    EXPECT_FALSE(exists(out.path));
    // The match is by name prefix, so a working file called after the target plus a suffix would
    // be found here too.
    EXPECT_TRUE(filesBeside(out.path).empty());
}

TEST(FileWriter, AFileAlreadyAtTheTargetStaysUntilACompleteOneReplacesIt) {
    testmovie::ScratchFile out("writer-replace.avi");
    {
        FILE* f = std::fopen(out.c_str(), "wb");
        std::fputs("earlier", f);
        std::fclose(f);
    }
    {
        // The inner scope tears down the first graph, and its hold on the target, before the file
        // is read and a second writer takes the same name.
        StreamSource source({videoPlan(16, 16, 10, kSecond / 10)});
        source.stopEarlyAfter(3);
        MuxGraph g(out.path);
        g.add(source, 1);
        EXPECT_EQ(S_OK, g.runUntilDelivered(source));
    }
    EXPECT_EQ("earlier", readFile(out.path));
    StreamSource source({videoPlan(16, 16, 10, kSecond / 10)});
    MuxGraph g(out.path);
    g.add(source, 1);
    ASSERT_EQ(EC_COMPLETE, g.run());
    EXPECT_EQ("RIFF", readFile(out.path).substr(0, 4));
    // Exactly one name may match, the bare target: this also catches a working file left over from
    // the stopped run.
    EXPECT_EQ(std::vector<std::string>{out.path.substr(out.path.rfind('/') + 1)},
              filesBeside(out.path));
}

TEST(FileWriter, AFolderThatDoesNotExistFailsTheRunWithItsCode) {
    const std::string target = testmovie::scratchPath("no-such-folder") + "/out.avi";
    StreamSource source({videoPlan(16, 16, 2, kSecond)});
    MuxGraph g(target);
    g.add(source, 1);
    auto control = query<IMediaControl>(g.graph.get(), IID_IMediaControl);
    // The failure has to come out of Run itself, before anything is delivered, so no event is
    // waited for.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), control->Run());
    // A failed Run may have left some filters started; Stop brings them back before the graph
    // goes.
    control->Stop();
    EXPECT_FALSE(exists(target));
}

TEST(FileWriter, TakesItsNameWhileStoppedAndGivesItBack) {
    auto writer = createFilter(CLSID_FileWriter);
    auto sink = query<IFileSinkFilter>(writer.get(), IID_IFileSinkFilter);
    ASSERT_TRUE(sink);
    LPOLESTR name = nullptr;
    AM_MEDIA_TYPE type{};
    // With no name set the call fails and leaves the pointer null, so there is nothing to free
    // yet.
    EXPECT_EQ(E_FAIL, sink->GetCurFile(&name, &type));
    EXPECT_EQ(nullptr, name);
    EXPECT_EQ(E_POINTER, sink->SetFileName(nullptr, nullptr));
    EXPECT_EQ(E_INVALIDARG, sink->SetFileName(u"", nullptr));
    AM_MEDIA_TYPE avi{};
    avi.majortype = MEDIATYPE_Stream;
    avi.subtype = MEDIASUBTYPE_Avi;
    ASSERT_EQ(S_OK, sink->SetFileName(u"/tmp/one.avi", &avi));
    ASSERT_EQ(S_OK, sink->GetCurFile(&name, &type));
    EXPECT_EQ(std::u16string(u"/tmp/one.avi"), std::u16string(name));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_Avi, type.subtype));
    // GetCurFile hands out a copy allocated with CoTaskMemAlloc, which the caller owns; name is
    // reused for the fresh writer below.
    CoTaskMemFree(name);

    // The name travels through IPersistStream into a fresh writer.
    auto persist = query<IPersistStream>(writer.get(), IID_IPersistStream);
    ASSERT_TRUE(persist);
    EXPECT_EQ(S_OK, persist->IsDirty());
    Ref<IStream> saved;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, saved.put()));
    // TRUE asks Save to clear the dirty flag, which is why IsDirty turns from S_OK to S_FALSE.
    ASSERT_EQ(S_OK, persist->Save(saved.get(), TRUE));
    EXPECT_EQ(S_FALSE, persist->IsDirty());
    CLSID id{};
    persist->GetClassID(&id);
    EXPECT_TRUE(IsEqualGUID(CLSID_FileWriter, id));
    auto fresh = createFilter(CLSID_FileWriter);
    LARGE_INTEGER zero{};
    // Save left the position at the end of the record; without the rewind Load would find nothing
    // to read.
    saved->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(S_OK, query<IPersistStream>(fresh.get(), IID_IPersistStream)->Load(saved.get()));
    ASSERT_EQ(S_OK,
              query<IFileSinkFilter>(fresh.get(), IID_IFileSinkFilter)->GetCurFile(&name, nullptr));
    EXPECT_EQ(std::u16string(u"/tmp/one.avi"), std::u16string(name));
    CoTaskMemFree(name);
}

// Records cut short or claiming more than they hold are refused, the name left as it was.
TEST(FileWriter, RefusesADamagedNameRecord) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The lengths are given explicitly because a string built from the bare literal would end at
    // its first zero byte. The third record, for example, claims a length of 0x10 but has only two
    // bytes after it.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"foreign magic", std::string("KRAM\1\0\0\0", 8)},
        {"length past the end", std::string("KRFN\x10\0\0\0a\0", 10)},
        {"huge length", std::string("KRFN\xff\xff\xff\x7f", 8)},
        {"terminator inside", std::string("KRFN\2\0\0\0a\0\0\0", 12)},
    };
    for (const Case& c : cases) {
        // A new writer for each case, so a name kept from an earlier case cannot hide one that was
        // lost.
        auto writer = createFilter(CLSID_FileWriter);
        query<IFileSinkFilter>(writer.get(), IID_IFileSinkFilter)
            ->SetFileName(u"/tmp/kept.avi", nullptr);
        Ref<IStream> stream;
        CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
        stream->Write(c.bytes.data(), static_cast<ULONG>(c.bytes.size()), nullptr);
        LARGE_INTEGER zero{};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        EXPECT_EQ(VFW_E_INVALID_FILE_FORMAT,
                  query<IPersistStream>(writer.get(), IID_IPersistStream)->Load(stream.get()))
            << c.what;
        LPOLESTR name = nullptr;
        query<IFileSinkFilter>(writer.get(), IID_IFileSinkFilter)->GetCurFile(&name, nullptr);
        EXPECT_EQ(std::u16string(u"/tmp/kept.avi"), std::u16string(name)) << c.what;
        CoTaskMemFree(name);
    }
}

}  // namespace
