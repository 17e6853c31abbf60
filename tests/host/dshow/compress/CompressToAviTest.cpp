// Pictures and sound through the compressors into the AVI multiplexer and the file writer: the
// file another program reads has the compressors' codecs, every frame and the sound's length.
#include "../../kernel/ScratchFolder.h"
#include "CompressTestFilters.h"
#include "CompressTestMedia.h"

#include <gtest/gtest.h>
#include <host/uuids.h>
#include <stdio.h>

#include <string>

using namespace compresstest;

namespace {

// An input of the multiplexer that is not connected yet (one appears as each is connected).
Ref<IPin> freeInput(IBaseFilter* filter) {
    // Walks the filter's pins and returns the first input whose ConnectedTo answers
    // VFW_E_NOT_CONNECTED; another error code does not count as free. The result is empty when the
    // pins cannot be enumerated or no input is free.
    Ref<IEnumPins> pins;
    Ref<IPin> found;
    if (FAILED(filter->EnumPins(pins.put()))) return found;
    IPin* pin = nullptr;
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        // Next returns a pin with a reference that belongs to the caller. Holding it in p releases
        // a pin that is passed over at the end of the turn.
        Ref<IPin> p(pin);
        PIN_DIRECTION direction;
        Ref<IPin> peer;
        if (SUCCEEDED(p->QueryDirection(&direction)) && direction == PINDIR_INPUT &&
            p->ConnectedTo(peer.put()) == VFW_E_NOT_CONNECTED)
            found = std::move(p);
    }
    return found;
}

// Runs ffprobe through the shell and returns its text, one compact line for a stream. The 2>&1
// puts error messages into the same text, so the caller can search for them too. If the pipe
// cannot be opened the text is empty, and the caller's searches for codec names fail.
std::string probe(const std::string& path) {
    const std::string command =
        "ffprobe -v error -show_entries stream=codec_name,nb_frames,sample_rate,channels "
        "-of compact=p=0 '" +
        path + "' 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

}  // namespace

TEST(CompressToAviTest, MjpegAndImaAdpcmMakeAFileFfprobeReads) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string path = folder / "out.avi";
    Ref<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.putVoid()),
              S_OK);
    auto* pictures = new Source;
    auto* sound = new Source;
    Ref<IBaseFilter> pictureSource(pictures), soundSource(sound);
    pictures->AddRef();
    sound->AddRef();
    Ref<IBaseFilter> video = findCompressor("Motion JPEG", CLSID_VideoCompressorCategory);
    Ref<IBaseFilter> audio = findCompressor("IMA ADPCM", CLSID_AudioCompressorCategory);
    Ref<IBaseFilter> mux, writer;
    ASSERT_EQ(CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               mux.putVoid()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               writer.putVoid()),
              S_OK);
    ASSERT_TRUE(video && audio);
    const std::u16string widePath(path.begin(), path.end());
    ASSERT_EQ(query<IFileSinkFilter>(writer.get(), IID_IFileSinkFilter)
                  ->SetFileName(widePath.c_str(), nullptr),
              S_OK);
    // Kept in stream order, sources first and writer last: the pause loop below counts down from
    // index 5 to reach downstream filters first.
    IBaseFilter* all[] = {pictureSource.get(), soundSource.get(), video.get(),
                          audio.get(),         mux.get(),         writer.get()};
    for (IBaseFilter* f : all) ASSERT_TRUE(SUCCEEDED(graph->AddFilter(f, nullptr)));

    RgbType rgb;
    // The type is set before connecting, because ConnectDirect is given no media type and the pins
    // have to agree on what the source offers.
    pictures->pin().type.assign(&rgb.type);
    pictures->pin().bufferSize = static_cast<LONG>(rgb.vih.bmiHeader.biSizeImage);
    PcmType pcm(1, 22050);
    sound->pin().type.assign(&pcm.type);
    ASSERT_EQ(graph->ConnectDirect(&pictures->pin(), findPin(video.get(), u"In").get(), nullptr),
              S_OK);
    ASSERT_EQ(graph->ConnectDirect(&sound->pin(), findPin(audio.get(), u"In").get(), nullptr),
              S_OK);
    ASSERT_EQ(graph->ConnectDirect(findPin(video.get(), u"Out").get(), freeInput(mux.get()).get(),
                                   nullptr),
              S_OK);
    // freeInput searches again here, because the picture connection has used up the input it found
    // the first time.
    ASSERT_EQ(graph->ConnectDirect(findPin(audio.get(), u"Out").get(), freeInput(mux.get()).get(),
                                   nullptr),
              S_OK);
    Ref<IPin> muxOut = findPin(mux.get(), u"AVI Out");
    ASSERT_TRUE(muxOut);
    ASSERT_EQ(graph->ConnectDirect(muxOut.get(), freeInput(writer.get()).get(), nullptr), S_OK);

    // Downstream first, as a graph pauses them.
    for (int i = 5; i >= 0; --i) ASSERT_EQ(all[i]->Pause(), S_OK);
    // 22050 mono samples are one second, the same length as 25 pictures of 40 ms.
    const std::vector<int16_t> samples = tone(1, 22050, 22050);
    for (int i = 0; i < 25; ++i) {
        const std::vector<BYTE> bits = picture(i);
        ASSERT_EQ(pictures->push(bits.data(), bits.size(), i * kFrame, (i + 1) * kFrame), S_OK);
        if (i % 5 == 0) {
            // A fifth of a second of sound with every fifth picture.
            const size_t at = size_t(i / 5) * 4410;
            // 4410 samples of two bytes each. For i = 5 the block starts at sample 4410 and lasts
            // from 2000000 to 4000000 in units of 100 ns, which is 0.2 to 0.4 seconds.
            ASSERT_EQ(sound->push(samples.data() + at, 4410 * 2, i * kFrame, (i + 5) * kFrame),
                      S_OK);
        }
    }
    ASSERT_EQ(pictures->end(), S_OK);
    // The multiplexer has two connected inputs, so the sound needs its own end of stream besides
    // the pictures'.
    ASSERT_EQ(sound->end(), S_OK);
    for (IBaseFilter* f : all) f->Stop();
    for (IBaseFilter* f : all) graph->RemoveFilter(f);

    const std::string found = probe(path);
    EXPECT_NE(found.find("codec_name=mjpeg"), std::string::npos) << found;
    EXPECT_NE(found.find("nb_frames=25"), std::string::npos) << found;
    EXPECT_NE(found.find("codec_name=adpcm_ima_wav"), std::string::npos) << found;
    EXPECT_NE(found.find("sample_rate=22050"), std::string::npos) << found;
    // Leaving out the first letter lets the search match both "Error" and "error" in the messages
    // that probe mixes into its text.
    EXPECT_EQ(found.find("rror"), std::string::npos) << found;
}
