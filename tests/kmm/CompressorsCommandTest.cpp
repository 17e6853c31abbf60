// kmm compressors: the names a save can be given, per kind, as the codec managers have them.
#include <gtest/gtest.h>
#include <host/vcm.h>

#include <sstream>

#include "../host/vfw/ExternalTools.h"

namespace {

// Runs the built program as a process of its own, with its path as the first argument and the rest
// passed on unchanged.
vfwtest::RunResult kmm(const std::vector<std::string>& args) {
    std::vector<std::string> all = {KMM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return vfwtest::run(all);
}

// Drops the newlines but keeps blank lines. A last line without a newline counts like any other,
// and empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(KmmCompressors, VideoListIsTheCodecsThatCompress) {
    std::vector<std::string> expected = {"video compressors:"};
    ICINFO info{};
    // Walks the codecs by index until ICInfo fails, so the expected list follows the order of
    // enumeration, and kmm must print that same order.
    for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
        // A codec that will not open for compression, such as one that only decodes, is left out.
        if (HIC hic = ICOpen(ICTYPE_VIDEO, info.fccHandler, ICMODE_COMPRESS)) {
            ICClose(hic);
            std::string name;
            // Narrows each character to one byte, which keeps ASCII names intact.
            for (const WCHAR* c = info.szDescription; *c; ++c) name.push_back(char(*c));
            expected.push_back("  " + name);
        }
    }
    vfwtest::RunResult r = kmm({"compressors", "video"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out), expected);
}

TEST(KmmCompressors, BothKindsByDefaultAndWrongArgumentsGiveTheUsage) {
    vfwtest::RunResult both = kmm({"compressors"});
    ASSERT_EQ(both.status, 0) << both.err;
    const size_t video = both.out.find("video compressors:\n");
    const size_t audio = both.out.find("audio compressors:\n");
    ASSERT_NE(video, std::string::npos) << both.out;
    ASSERT_NE(audio, std::string::npos) << both.out;
    EXPECT_LT(video, audio);
    // The search starts at the audio heading, so a match among the video names cannot satisfy it.
    // The newlines around the name make it a whole line.
    EXPECT_NE(both.out.find("\n  IMA ADPCM\n", audio), std::string::npos) << both.out;

    vfwtest::RunResult audioOnly = kmm({"compressors", "audio"});
    ASSERT_EQ(audioOnly.status, 0);
    // Audio comes last, so the tail of the full output must equal the audio list alone, byte for
    // byte.
    EXPECT_EQ(audioOnly.out, both.out.substr(audio));

    // One unknown kind, and one kind too many.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"compressors", "pictures"}, {"compressors", "video", "audio"}}) {
        vfwtest::RunResult r = kmm(args);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_NE(r.err.find("usage: kmm compressors"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

}  // namespace
