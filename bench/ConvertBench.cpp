// Movies from bitmap lists: 1,000 640 x 480 24-bit bitmaps converted by K_MMConvertFromBitmapList
// (the list copied, each bitmap made a DIB and written, the file made durable) against writing
// the same bytes to a file with write() and fsync(); and through the "Motion JPEG" compressor
// against libavcodec encoding the same frames from memory with the same settings (the codec
// entry's default quantiser, 4:2:2 JPEG, slice threads, libswscale's colour conversion). The
// last lines give the conversions' speed as a share of the references' (reference time /
// conversion time; targets at least 0.60 and 0.90).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <krkrn10n.h>
#include <krvid10n.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "RatioReport.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kFps = 25, kFrames = 1000;
constexpr size_t kRowBytes = size_t{kWidth} * 3;
constexpr size_t kFrameBytes = kRowBytes * kHeight;
// The MJPG entry's default quality (8500) as its quantiser: 31 - 29 * 8500 / 10000.
constexpr int kQuantiser = 7;

struct Pictures {
    std::string folder;
    KrBitmapList* list = nullptr;

    Pictures() {
        char pattern[] = "/tmp/bench-convert-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder = pattern;
        if (KrBitmapListCreate(&list) != KR_OK) return;
        KrBitmap b;
        KrBitmapInit(&b, 0, 0, 0);
        // Moving gradients with a moving square: smooth areas and edges, as real footage has.
        for (int f = 0; f < kFrames; ++f) {
            if (KrBitmapInit(&b, kWidth, kHeight, 24) != KR_OK) return;
            for (int y = 0; y < kHeight; ++y) {
                uint8_t* row = KrBitmapRow(&b, y);
                const int sq = (f * 3) % 400;
                for (int x = 0; x < kWidth; ++x) {
                    const bool square = x > 100 + sq && x < 260 + sq && y > 120 && y < 280;
                    row[x * 3] = static_cast<uint8_t>(square ? 240 : x / 3 + f);
                    row[x * 3 + 1] = static_cast<uint8_t>(square ? 30 : y / 2 + f * 2);
                    row[x * 3 + 2] = static_cast<uint8_t>(square ? 90 : (x + y) / 5);
                }
            }
            if (KrBitmapListAppend(list, &b) != KR_OK) return;
        }
        KrBitmapFree(&b);
    }
    ~Pictures() {
        if (list) KrBitmapListDestroy(list);
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    // The DIB rows of picture f, bottom-up as the movie stores them.
    static std::vector<uint8_t> bitsOf(const KrBitmapList* list, int f) {
        KrBitmap b;
        KrBitmapInit(&b, 0, 0, 0);
        std::vector<uint8_t> bits(kFrameBytes);
        if (KrBitmapListGetItem(list, f, &b) == KR_OK)
            for (int y = 0; y < kHeight; ++y)
                std::memcpy(&bits[static_cast<size_t>(kHeight - 1 - y) * kRowBytes],
                            KrBitmapRow(&b, y), kRowBytes);
        KrBitmapFree(&b);
        return bits;
    }
};

Pictures& pictures() {
    static Pictures p;
    return p;
}

void convert(benchmark::State& state, const char* compressor) {
    Pictures& p = pictures();
    int32_t count = 0;
    if (!p.list || KrBitmapListCount(p.list, &count) != KR_OK || count != kFrames) {
        state.SkipWithError("pictures missing");
        return;
    }
    const std::string target = p.folder + "/converted.avi";
    for (auto _ : state) {
        if (K_MMConvertFromBitmapList(nullptr, target.c_str(), kFps, 0, p.list, compressor) !=
            RC_OK) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    std::filesystem::remove(target);
}

void convertUncompressed(benchmark::State& state) {
    convert(state, nullptr);
}

void convertMjpeg(benchmark::State& state) {
    convert(state, "Motion JPEG");
}

// The same frame bytes written one frame at a time, taken from the list as the conversion
// takes them, and made durable as the AVI writer makes its file.
void writeSameBytes(benchmark::State& state) {
    Pictures& p = pictures();
    const std::string target = p.folder + "/raw.bin";
    for (auto _ : state) {
        int fd = ::open(target.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd < 0) {
            state.SkipWithError("cannot create");
            break;
        }
        for (int f = 0; f < kFrames; ++f) {
            KrBitmap b;
            KrBitmapInit(&b, 0, 0, 0);
            KrBitmapListGetItem(p.list, f, &b);
            if (::write(fd, b.bits, kFrameBytes) != static_cast<ssize_t>(kFrameBytes))
                state.SkipWithError("write failed");
            KrBitmapFree(&b);
        }
        ::fsync(fd);
        ::close(fd);
    }
    std::filesystem::remove(target);
}

void libavcodecMjpeg(benchmark::State& state) {
    Pictures& p = pictures();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    for (auto _ : state) {
        AVCodecContext* c = avcodec_alloc_context3(codec);
        c->width = kWidth;
        c->height = kHeight;
        c->pix_fmt = AV_PIX_FMT_YUVJ422P;
        c->time_base = AVRational{1, kFps};
        c->thread_type = FF_THREAD_SLICE;
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * kQuantiser;
        if (avcodec_open2(c, codec, nullptr) < 0) {
            state.SkipWithError("encoder failed");
            avcodec_free_context(&c);
            break;
        }
        SwsContext* sws =
            sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight, AV_PIX_FMT_YUVJ422P,
                           SWS_BICUBIC, nullptr, nullptr, nullptr);
        AVFrame* picture = av_frame_alloc();
        picture->width = kWidth;
        picture->height = kHeight;
        picture->format = c->pix_fmt;
        av_frame_get_buffer(picture, 0);
        AVPacket* packet = av_packet_alloc();
        int64_t bytes = 0;
        for (int f = 0; f < kFrames; ++f) {
            // Each picture fetched from the list, as the conversion fetches it.
            KrBitmap b;
            KrBitmapInit(&b, 0, 0, 0);
            KrBitmapListGetItem(p.list, f, &b);
            av_frame_make_writable(picture);
            const uint8_t* src[1] = {KrBitmapRow(&b, 0)};
            const int stride[1] = {static_cast<int>(KrBitmapRow(&b, 1) - KrBitmapRow(&b, 0))};
            sws_scale(sws, src, stride, 0, kHeight, picture->data, picture->linesize);
            KrBitmapFree(&b);
            picture->pts = f;
            picture->quality = c->global_quality;
            avcodec_send_frame(c, picture);
            while (avcodec_receive_packet(c, packet) == 0) {
                bytes += packet->size;
                av_packet_unref(packet);
            }
        }
        benchmark::DoNotOptimize(bytes);
        av_packet_free(&packet);
        av_frame_free(&picture);
        sws_freeContext(sws);
        avcodec_free_context(&c);
    }
}

BENCHMARK(convertUncompressed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(writeSameBytes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(convertMjpeg)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(libavcodecMjpeg)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(argc, argv, [](const benchsupport::BestTimes& times) {
        const std::string frames = std::to_string(kFrames) + " bitmaps of 640x480x24";
        benchsupport::printRatio(times, "write/convert uncompressed (speed)", "writeSameBytes",
                                 "convertUncompressed", benchsupport::Unit::Milliseconds,
                                 "target >= 0.60", frames);
        benchsupport::printRatio(times, "libavcodec/convert MJPEG (speed)", "libavcodecMjpeg",
                                 "convertMjpeg", benchsupport::Unit::Milliseconds, "target >= 0.90",
                                 frames);
    });
}
