// Media types with damaged format blocks (cut short at every length, or with sizes and counts
// turned to extremes) offered to every decoder and converter: each is refused or taken without
// reading past the block, and a type taken streams without a crash (the address sanitizer build
// runs these).
#include "DecodeTestSupport.h"
#include "filters/AudioDecoder.h"
#include "filters/SampleConverter.h"
#include "filters/VideoDecoder.h"

#include <host/uuids.h>

#include <random>

using namespace decodetest;

namespace {

struct Source {
    const char* file;
    std::vector<std::string> args;
    host::demux::StreamKind kind;
};

const std::string kVideo = "testsrc=size=64x48:rate=25";
const std::string kTone = "sine=sample_rate=22050";

const Source kSources[] = {
    {"df_h264.mp4",
     {"-f", "lavfi", "-i", kVideo, "-frames:v", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
     host::demux::StreamKind::Video},
    {"df_mpeg2.mpg",
     {"-f", "lavfi", "-i", kVideo, "-frames:v", "3", "-c:v", "mpeg2video", "-f", "mpeg"},
     host::demux::StreamKind::Video},
    {"df_xvid.avi",
     {"-f", "lavfi", "-i", kVideo, "-frames:v", "3", "-c:v", "mpeg4", "-vtag", "XVID"},
     host::demux::StreamKind::Video},
    {"df_yuy2.avi",
     {"-f", "lavfi", "-i", kVideo, "-frames:v", "3", "-c:v", "rawvideo", "-pix_fmt", "yuyv422"},
     host::demux::StreamKind::Video},
    {"df_aac.mp4",
     {"-f", "lavfi", "-i", kTone, "-t", "0.2", "-c:a", "aac"},
     host::demux::StreamKind::Audio},
    {"df_ima.wav",
     {"-f", "lavfi", "-i", kTone, "-t", "0.2", "-c:a", "adpcm_ima_wav"},
     host::demux::StreamKind::Audio},
    {"df_s24.wav",
     {"-f", "lavfi", "-i", kTone, "-t", "0.2", "-ac", "6", "-c:a", "pcm_s24le"},
     host::demux::StreamKind::Audio},
};

const CLSID* const kFilters[] = {&CLSID_KrVideoDecoder, &CLSID_AVIDec, &CLSID_KrAudioDecoder,
                                 &CLSID_ACMWrapper,     &CLSID_Colour, &CLSID_KrSampleConverter};

// The type with its format block replaced by `block` (a copy of exactly that many bytes, so that
// the sanitizer sees any read past it).
void withBlock(const AM_MEDIA_TYPE& from, const std::vector<BYTE>& block, MediaTypeRecord* to) {
    to->assign(&from);
    if (to->pbFormat) CoTaskMemFree(to->pbFormat);
    to->pbFormat = nullptr;
    to->cbFormat = static_cast<ULONG>(block.size());
    if (!block.empty()) {
        to->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(block.size()));
        memcpy(to->pbFormat, block.data(), block.size());
    }
}

TEST(DamagedFormats, CutAndTurnedBlocksAreRefusedOrTakenSafely) {
    std::mt19937 random(11);
    for (const Source& s : kSources) {
        std::string file = makeFile(s.file, s.args);
        ASSERT_FALSE(file.empty()) << s.file;
        StreamPackets stream;
        ASSERT_TRUE(readStream(file, s.kind, &stream)) << s.file;
        const std::vector<BYTE> whole(stream.type.pbFormat,
                                      stream.type.pbFormat + stream.type.cbFormat);
        std::vector<std::vector<BYTE>> blocks;
        for (size_t cut = 0; cut < whole.size(); ++cut)
            blocks.emplace_back(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
        // Sizes and counts in the headers turned to extremes: every 32-bit field in turn.
        for (size_t at = 0; at + 4 <= whole.size(); at += 4) {
            for (uint32_t value : {0u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x10000u}) {
                std::vector<BYTE> b = whole;
                memcpy(b.data() + at, &value, 4);
                blocks.push_back(std::move(b));
            }
        }
        for (const CLSID* clsid : kFilters) {
            Ref<IBaseFilter> filter = createFilter(*clsid);
            ASSERT_TRUE(filter);
            Ref<IPin> in = pinOf(filter.get(), 0);
            size_t taken = 0;
            for (const std::vector<BYTE>& block : blocks) {
                MediaTypeRecord type;
                withBlock(stream.type, block, &type);
                if (in->QueryAccept(&type) != S_OK) continue;
                // One in eight of the types taken is streamed too, to keep the run short.
                if (taken++ % 8 != 0) continue;
                Chain chain(
                    &type, *clsid,
                    s.kind == host::demux::StreamKind::Video ? MEDIATYPE_Video : MEDIATYPE_Audio,
                    GUID_NULL);
                if (!chain.connected()) continue;
                chain.pause();
                for (size_t i = 0; i < stream.packets.size() && i < 4; ++i)
                    chain.source.send(stream.packets[i]);
                chain.source.endOfStream();
            }
        }
    }
}

}  // namespace
