// The video compressor filter: uncompressed RGB pictures (VIDEOINFOHEADER, BI_RGB of 16, 24 or
// 32 bits), or YUV ones (I420, IYUV, YV12, NV12, YUY2, UYVY) when the codec takes them, in, the
// pictures an installed video codec of the codec manager makes out (VIDEOINFOHEADER with the
// codec's BITMAPINFOHEADER, biCompression the codec's code, the subtype that code), one compressed
// frame per picture. Key frames are flagged as sync points; times and the other flags pass on; end
// of stream passes on after the last frame.
//
// One class serves every codec: the device enumerator's monikers bind it to theirs, and a filter
// made by its class id takes its codec from the state IPersistStream loads (until then it takes
// no input).
//
// Output pin:
// - IAMStreamConfig: GetFormat gives the output format (VFW_E_NOT_CONNECTED before the input is
//   connected); SetFormat takes a format of the codec's for the input's picture size, and its
//   VIDEOINFOHEADER dwBitRate becomes the codec's data rate (0: none); a connected output is
//   connected again with it. One capability (VIDEO_STREAM_CONFIG_CAPS): the input's size.
// - IAMVideoCompression: quality 0.0 to 1.0 (the codec's 0 to 10000; below 0 the codec's
//   default), the key frame rate (a key frame every n frames; 0 none forced after the first,
//   the codec's own choice; below 0 the codec's default), P frames per key frame (kept and
//   reported: the codecs have no such setting), GetInfo with the codec's defaults. The settings
//   reach the codec at the next run.
//
// Threads: as every compressor filter (CompressorFilter.h).
#pragma once

#include "filters/CompressorFilter.h"

#include <host/vcm.h>

class VideoCompressor final : public CompressorFilter {
  public:
    explicit VideoCompressor(IUnknown* outer);
    ~VideoCompressor() override;

    // Binds the filter to the codec with that handler code; E_FAIL when no installed codec
    // compresses under it.
    HRESULT useCodec(DWORD handler);

    HRESULT checkInputType(const AM_MEDIA_TYPE* type) override;
    HRESULT checkOutputType(const AM_MEDIA_TYPE* type) override;
    HRESULT outputType(int position, MediaTypeRecord* type) override;
    HRESULT decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements) override;
    HRESULT beginStreaming() override;
    void endStreaming() override;
    HRESULT compress(IMediaSample* sample) override;
    HRESULT drain() override;
    void discard() override;

    HRESULT setFormat(const AM_MEDIA_TYPE* type) override;
    HRESULT capabilities(int* count, int* size) override;
    HRESULT streamCaps(int index, MediaTypeRecord* type, BYTE* caps) override;

    bool compressesVideo() const override { return true; }
    HRESULT keyFrameRate(LONG* value, bool set) override;
    HRESULT pFramesPerKeyFrame(LONG* value, bool set) override;
    HRESULT quality(double* value, bool set) override;
    HRESULT info(LPWSTR version, int* versionBytes, LPWSTR description, int* descriptionBytes,
                 LONG* keyRate, LONG* pFrames, double* quality, LONG* caps) override;

    void saveState(std::vector<BYTE>& out) override;
    HRESULT loadState(const BYTE* data, size_t size) override;
    size_t stateSize() const override;

    const AMOVIESETUP_FILTER* setupData() override;
    static const AMOVIESETUP_FILTER kSetup;

  private:
    // The compressed format (header and what follows it) for the connected input.
    bool compressedFormat(std::vector<BYTE>& out);
    LONG defaultKeyRate();
    LONG defaultQuality();

    // Under the filter's lock.
    DWORD handler_ = 0;
    HIC query_ = nullptr;  // for questions; streaming opens an instance of its own
    ICINFO info_{};
    LONG quality_ = -1;  // 0..10000, or -1: the codec's default
    LONG keyRate_ = -1;  // -1: the codec's default
    LONG pFrames_ = -1;
    DWORD bitRate_ = 0;  // bits per second the output format asks for, 0: none

    // Under the streaming lock.
    struct Sequence {
        HIC hic = nullptr;
        std::vector<BYTE> input;   // BITMAPINFOHEADER of the pictures
        std::vector<BYTE> output;  // the compressed format; biSizeImage set per frame
        DWORD room = 0;
        DWORD frameSize = 0;
        LONG quality = -1;
        LONG keyRate = 0;
        LONG frame = 0;
        DWORD imageBytes = 0;
        bool begun = false;
    } seq_;
};

// A new compressor bound to the codec with that handler, through iid.
HRESULT createVideoCompressorFor(DWORD handler, REFIID iid, void** out);
