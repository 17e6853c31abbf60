// K_MMEnumCompressors through the public header: the names are the codec managers' encoders, a
// callback that stops gets no more, and bad arguments are refused.
#include <gtest/gtest.h>
#include <host/msacm.h>
#include <host/vcm.h>
#include <krvid10n.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Runs K_MMEnumCompressors with collect as the callback and compares the gathered names with what
// the tests read from the video and audio codec managers themselves. The address of a Collected
// travels as the integer user data, and its answer field steers the run: 1 asks for the next name,
// while the other values tried end it after the first. The record is a local of the test, so it
// must outlive the call.
struct Collected {
    std::vector<std::string> names;
    int answer = 1;  // what the callback returns
};

int collect(const char* name, uintptr_t userData) {
    auto* c = reinterpret_cast<Collected*>(userData);
    // The text is copied, so the name need not stay valid after the callback returns.
    c->names.emplace_back(name);
    return c->answer;
}

std::string narrow(const WCHAR* s) {
    std::string out;
    for (; *s; ++s) out.push_back(*s < 0x80 ? char(*s) : '?');
    return out;
}

TEST(CompressorEnum, VideoNamesAreTheDescriptionsOfCodecsThatCompress) {
    std::vector<std::string> expected;
    ICINFO info{};
    for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
        // ICInfo also lists codecs that only decompress; those fail to open in this mode and are
        // left out.
        if (HIC hic = ICOpen(ICTYPE_VIDEO, info.fccHandler, ICMODE_COMPRESS)) {
            ICClose(hic);
            expected.push_back(narrow(info.szDescription));
        }
    }
    Collected c;
    ASSERT_EQ(K_MMEnumCompressors(COMPRESSOR_VIDEO, collect, reinterpret_cast<uintptr_t>(&c)),
              RC_OK);
    EXPECT_EQ(c.names, expected);
    EXPECT_FALSE(c.names.empty());
}

TEST(CompressorEnum, AudioNamesAreCodecFormatTagsInTheManagersOrder) {
    std::vector<std::string> codecTags;
    for (DWORD i = 0;; ++i) {
        ACMFORMATTAGDETAILSA details{};
        details.cbStruct = sizeof details;
        details.dwFormatTagIndex = i;
        // No count is asked for: the first index the manager refuses ends the list.
        if (acmFormatTagDetailsA(nullptr, &details, ACM_FORMATTAGDETAILSF_INDEX) !=
            MMSYSERR_NOERROR)
            break;
        if (details.fdwSupport & ACMDRIVERDETAILS_SUPPORTF_CODEC)
            codecTags.push_back(details.szFormatTag);
    }
    Collected c;
    ASSERT_EQ(K_MMEnumCompressors(COMPRESSOR_AUDIO, collect, reinterpret_cast<uintptr_t>(&c)),
              RC_OK);
    ASSERT_FALSE(c.names.empty());
    // The position never moves back, so names may skip tags but not change order: with tags A, B,
    // C the names A, C pass and C, A fail.
    size_t next = 0;
    for (const std::string& name : c.names) {
        while (next < codecTags.size() && codecTags[next] != name) ++next;
        EXPECT_LT(next, codecTags.size()) << name << " is no codec tag, or out of order";
    }
    EXPECT_NE(std::find(c.names.begin(), c.names.end(), "IMA ADPCM"), c.names.end());
    EXPECT_EQ(std::find(c.names.begin(), c.names.end(), "PCM"), c.names.end());
}

TEST(CompressorEnum, CallbackAnsweringOtherThanOneGetsExactlyOneName) {
    for (int32_t kind : {COMPRESSOR_VIDEO, COMPRESSOR_AUDIO}) {
        // 2 and -1 are non-zero and still stop the run, so only 1 means "go on".
        for (int answer : {0, 2, -1}) {
            Collected c;
            c.answer = answer;
            EXPECT_EQ(K_MMEnumCompressors(kind, collect, reinterpret_cast<uintptr_t>(&c)), RC_OK);
            EXPECT_EQ(c.names.size(), 1u) << "kind " << kind << " answer " << answer;
        }
    }
}

TEST(CompressorEnum, BadKindOrNoCallbackIsRefused) {
    Collected c;
    for (int32_t kind : {-1, 2, 59}) {
        EXPECT_EQ(K_MMEnumCompressors(kind, collect, reinterpret_cast<uintptr_t>(&c)),
                  RC_INVALID_PARAM)
            << kind;
    }
    EXPECT_EQ(K_MMEnumCompressors(COMPRESSOR_VIDEO, nullptr, 0), RC_INVALID_PARAM);
    // Refused calls must not reach the callback, not even once.
    EXPECT_TRUE(c.names.empty());
}

}  // namespace
