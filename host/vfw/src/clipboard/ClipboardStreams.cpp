// Streams from a clipboard picture or sound.
#include "clipboard/ClipboardStreams.h"

#include <host/mmreg.h>
#include <host/mmsystem.h>

#include <cstring>
#include <new>
#include <vector>

#include "frames/DibLayout.h"
#include "streams/MemoryStream.h"

namespace host::vfw {
namespace {

// Handler code given to the video stream of a picture, whose single frame is uncompressed.
constexpr DWORD kDibHandler = mmioFOURCC('D', 'I', 'B', ' ');

// Copied byte by byte because a field inside clipboard data need not be aligned for a 32-bit read.
// The value is taken in the machine's byte order.
uint32_t read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The picture as AVI files keep uncompressed frames: a 40-byte header, bottom-up rows, the
// size of the bits stated and, at 8 bits or fewer, a full colour table.
HRESULT normalisePicture(const uint8_t* data, size_t size, std::vector<uint8_t>& format,
                         std::vector<uint8_t>& bits) {
    // The header must be there in full before it is copied out. An empty buffer also ends here,
    // before data is read.
    if (size < sizeof(BITMAPINFOHEADER)) return AVIERR_BADFORMAT;
    BITMAPINFOHEADER h;
    std::memcpy(&h, data, sizeof h);
    // These tests come before the layout arithmetic, which works with the width, height and depth
    // that the header states.
    if (!dib::plausible(h)) return AVIERR_BADFORMAT;
    if (!dib::isRgb(h)) return AVIERR_UNSUPPORTED;
    // The source header may be longer than 40 bytes. With a 108-byte header the table is read from
    // offset 108 but written at offset 40 of the new format.
    const size_t tableOffset = h.biSize;
    const size_t bitsOffset = dib::formatBytes(h);
    const size_t image = dib::imageBytes(h);
    // bitsOffset is tested first, so the subtraction cannot wrap. Adding the two sizes instead
    // could overflow and let a huge image pass.
    if (bitsOffset > size || image > size - bitsOffset) return AVIERR_BADFORMAT;

    const uint32_t present = dib::colourEntries(h);
    // The full table for the depth: 16 entries at 4 bits, 256 at 8, none above 8.
    const uint32_t entries = h.biBitCount <= 8 ? 1u << h.biBitCount : 0;
    const int32_t rows = dib::rowCount(h);
    const size_t stride = dib::rowBytes(h.biWidth, h.biBitCount);
    BITMAPINFOHEADER out = h;
    out.biSize = sizeof out;
    // The row count replaces a height that may be negative, which marks the result as bottom-up;
    // the copy below puts the rows in that order.
    out.biHeight = rows;
    out.biPlanes = 1;
    out.biSizeImage = static_cast<DWORD>(image);
    out.biClrUsed = entries;
    out.biClrImportant = 0;
    // Colours the source lacks stay zero, that is black. An 8-bit picture with 10 colours gets 40
    // + 1024 bytes, of which 10 entries are copied and 246 stay zero. A source table longer than
    // the full one is cut to fit.
    format.assign(sizeof out + entries * sizeof(RGBQUAD), 0);
    std::memcpy(format.data(), &out, sizeof out);
    if (entries)
        std::memcpy(format.data() + sizeof out, data + tableOffset,
                    std::min(present, entries) * sizeof(RGBQUAD));

    bits.resize(image);
    const uint8_t* src = data + bitsOffset;
    // A positive height means that the rows are already bottom-up, so one copy will do.
    if (h.biHeight > 0) {
        std::memcpy(bits.data(), src, image);
    } else {
        // Top-down rows are written in reverse. Of 3 rows, source row 0 goes to row 2, row 1 stays
        // and row 2 goes to row 0.
        for (int32_t r = 0; r < rows; ++r)
            std::memcpy(bits.data() + static_cast<size_t>(rows - 1 - r) * stride, src + r * stride,
                        stride);
    }
    return AVIERR_OK;
}

// The pointers lead into the buffer that was searched and own nothing, so that buffer must outlive
// them. A null pointer also means that the chunk has not been found yet.
struct WaveParts {
    const uint8_t* format = nullptr;
    size_t formatSize = 0;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
};

// The 'fmt ' and 'data' chunks of a RIFF WAVE; a data chunk cut short keeps what is there.
bool findWaveParts(const uint8_t* p, size_t size, WaveParts& parts) {
    // The size test stands first, since the reads after it need 12 bytes.
    if (size < 12 || read32(p) != FOURCC_RIFF || read32(p + 8) != mmioFOURCC('W', 'A', 'V', 'E'))
        return false;
    // The RIFF size leaves out its own 8 header bytes: a stated 36 ends the walk at 44. Bytes in
    // the buffer beyond that are ignored, and a stated size larger than the buffer is cut to it.
    size_t end = std::min<size_t>(size, size_t{read32(p + 4)} + 8);
    for (size_t at = 12; at + 8 <= end;) {
        const uint32_t id = read32(p + at);
        const size_t chunk = read32(p + at + 4);
        const size_t body = at + 8;
        // The loop condition guarantees body <= end, so the subtraction cannot wrap.
        const size_t available = std::min(chunk, end - body);
        // The first chunk of each kind counts; later ones are skipped like unknown chunks.
        if (id == mmioFOURCC('f', 'm', 't', ' ') && !parts.format) {
            // Half a format record cannot be interpreted, so this fails where a short data chunk
            // would not.
            if (available < chunk) return false;
            parts.format = p + body;
            parts.formatSize = chunk;
        } else if (id == mmioFOURCC('d', 'a', 't', 'a') && !parts.data) {
            parts.data = p + body;
            parts.dataSize = available;
        }
        // A chunk that was cut short reaches the end of the walk, so there is no next header to
        // look for.
        if (available < chunk) break;
        // Chunks start at even distances: a 5-byte chunk at 12 has its body at 20, and the next
        // header is at 20 + 5 + 1 = 26.
        at = body + chunk + (chunk & 1);
    }
    return parts.format && parts.data;
}

}  // namespace

HRESULT streamFromPackedDib(const uint8_t* data, size_t size, ComRef<IAVIStream>& stream) {
    try {
        std::vector<uint8_t> format, bits;
        HRESULT hr = normalisePicture(data, size, format, bits);
        if (FAILED(hr)) return hr;
        // Points into format, so it must not be used once format has been moved into the stream.
        const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(format.data());
        AVISTREAMINFOW info{};
        info.fccType = streamtypeVIDEO;
        info.fccHandler = kDibHandler;
        // Rate over scale gives 15 frames per second, so the one frame lasts a fifteenth of a
        // second.
        info.dwScale = 1;
        info.dwRate = kPictureFrameRate;
        info.dwSuggestedBufferSize = h->biSizeImage;
        info.dwQuality = 0xFFFFFFFFu;
        info.rcFrame = RECT{0, 0, h->biWidth, h->biHeight};
        std::vector<std::vector<uint8_t>> frames;
        frames.push_back(std::move(bits));
        stream = MemoryStream::make(info, std::move(format), std::move(frames));
        return stream ? AVIERR_OK : AVIERR_MEMORY;
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
}

HRESULT streamFromRiffWave(const uint8_t* data, size_t size, ComRef<IAVIStream>& stream) {
    WaveParts parts;
    // A format record shorter than the 16 bytes of PCMWAVEFORMAT lacks fields that are read below.
    if (!data || !findWaveParts(data, size, parts) || parts.formatSize < sizeof(PCMWAVEFORMAT))
        return AVIERR_BADFORMAT;
    // Zeroed first, so that a 16-byte record leaves cbSize at 0. Of a longer record just the
    // WAVEFORMATEX part is copied here, while the stream's format keeps the rest.
    WAVEFORMATEX w{};
    std::memcpy(&w, parts.format, std::min(parts.formatSize, sizeof w));
    // nBlockAlign is a divisor below, and a sound without channels or a sample rate has no
    // meaningful length.
    if (w.nChannels == 0 || w.nSamplesPerSec == 0 || w.nBlockAlign == 0) return AVIERR_BADFORMAT;
    try {
        // A 16-byte PCM record grows the cbSize that WAVEFORMATEX readers expect.
        std::vector<uint8_t> format(parts.format, parts.format + parts.formatSize);
        if (format.size() < sizeof(WAVEFORMATEX)) format.resize(sizeof(WAVEFORMATEX), 0);
        AVISTREAMINFOW info{};
        info.fccType = streamtypeAUDIO;
        // PCM counts its samples by the sample rate; other formats by their bytes per second.
        const bool pcm = w.wFormatTag == WAVE_FORMAT_PCM;
        // For PCM at 44100 Hz this gives 44100 / 1. For another format with 8000 bytes per second
        // in blocks of 400 it gives 8000 / 400, or 20 blocks per second.
        info.dwScale = pcm ? 1 : w.nBlockAlign;
        info.dwRate = pcm ? w.nSamplesPerSec : w.nAvgBytesPerSec;
        // Just the other formats can fail here, as a PCM rate of zero was refused above.
        if (info.dwRate == 0) return AVIERR_BADFORMAT;
        info.dwSampleSize = w.nBlockAlign;
        info.dwQuality = 0xFFFFFFFFu;
        // An incomplete block at the end is dropped: 10 bytes in blocks of 4 keep 8.
        const size_t whole = parts.dataSize - parts.dataSize % w.nBlockAlign;
        // A second of sound, but never more than the sound holds: the header's rate is whatever
        // its writer put there, and readers size their buffers from this.
        info.dwSuggestedBufferSize = static_cast<DWORD>(std::min<size_t>(w.nAvgBytesPerSec, whole));
        std::vector<std::vector<uint8_t>> samples;
        // The whole sound is one buffer, in contrast to the picture's buffer per frame;
        // dwSampleSize tells how it divides into blocks.
        samples.emplace_back(parts.data, parts.data + whole);
        stream = MemoryStream::make(info, std::move(format), std::move(samples));
        return stream ? AVIERR_OK : AVIERR_MEMORY;
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
}

}  // namespace host::vfw
