// A frame reader (IGetFrame): decodes the frames of a video stream into packed DIBs of one
// format. On an editable stream each frame is decoded from its own source stream, from that
// source's key frame on, with a decoder per source.
#pragma once

#include <host/avifile.h>

#include <memory>
#include <mutex>
#include <vector>

#include "frames/DibFormat.h"
#include "frames/FrameDecoder.h"
#include "streams/ComRef.h"
#include "streams/SegmentSource.h"

namespace host::vfw {

class FrameReader final : public IGetFrame {
  public:
    // `wanted`: null for the stream's own format, AVIGETFRAMEF_BESTDISPLAYFMT for 32-bit RGB,
    // else the format to give. Null when no decoder can give it.
    static FrameReader* open(IAVIStream* stream, const BITMAPINFOHEADER* wanted);

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;

    STDMETHOD_(LPVOID, GetFrame)(LONG lPos) override;
    STDMETHOD(Begin)(LONG lStart, LONG lEnd, LONG lRate) override;
    STDMETHOD(End)() override;
    STDMETHOD(SetFormat)
    (LPBITMAPINFOHEADER lpbi, LPVOID lpBits, int x, int y, int dx, int dy) override;

  private:
    struct SourceDecoder {
        ComRef<IAVIStream> source;
        std::unique_ptr<FrameDecoder> decoder;
        LONG start = 0;             // the source's first sample
        LONG decoded = -1;          // the last sample a temporal decoder took
        LONG keyFed = -1;           // the last key frame it took
        LONG shown = -1;            // the display position of the last picture it gave
        bool reorders = false;      // it was seen to hold pictures back
        LONG runKey = -1;           // the key frame the current run started at
        bool runPrerolled = false;  // whether the group before it was taken as preroll
    };

    FrameReader() = default;
    ~FrameReader() = default;

    bool chooseFormat(const BITMAPINFOHEADER* wanted);
    bool useFormat(const VideoFormat& format, void* bits);
    // The bits of the picture handed out, made on first use.
    uint8_t* bits();
    SourceDecoder* decoderFor(IAVIStream* source, LONG pos);
    bool readSample(IAVIStream* source, LONG pos, LONG& size);
    bool decodeFrame(SourceDecoder& d, LONG pos);
    bool decodeTemporal(SourceDecoder& d, LONG pos);
    bool restartAt(SourceDecoder& d, LONG key);

    RefCount refs_;
    std::mutex mutex_;
    ComRef<IAVIStream> stream_;
    ComRef<ISegmentSource> segments_;
    VideoFormat format_;             // the output header and colour table
    std::vector<uint8_t> frame_;     // the packed DIB handed out
    uint8_t* callerBits_ = nullptr;  // the caller's buffer for the bits, if any
    size_t imageSize_ = 0;
    std::vector<std::unique_ptr<SourceDecoder>> decoders_;
    // The picture the bits hold now (source and position), so that asking again costs nothing.
    const SourceDecoder* paintedBy_ = nullptr;
    LONG paintedPos_ = -1;
    std::vector<uint8_t> sample_;
};

}  // namespace host::vfw
