/*
 * Runs a Video for Windows codec as a compressor filter. It keeps two codec handles apart:
 * useCodec opens one that answers questions about formats and defaults, and beginStreaming opens
 * another with the same handler for the running sequence. Output types are built from what the
 * codec answers for the connected input, so a codec must be chosen and the input connected first.
 * Quality and key frame rate are copied into the sequence when streaming begins, and the data rate
 * is read from the connected output type, so later changes do not touch a running sequence.
 * compress then delivers one output sample for each picture it encodes.
 */
#include "filters/VideoCompressor.h"

#include "base/FilterCreate.h"
#include "codec/DibFormats.h"
#include "frames/DibLayout.h"

#include <host/amvideo.h>
#include <host/avifile.h>
#include <host/comclass.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// This list serves registration; for a connection, checkInputType asks the codec itself.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
                                             {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
                                             {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB555},
                                             {&MEDIATYPE_Video, &MEDIASUBTYPE_I420},
                                             {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};
// The subtype is left open because it depends on the codec chosen later.
const AMOVIESETUP_MEDIATYPE kOutputType = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"In"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 5, kInputTypes},
    {const_cast<LPWSTR>(u"Out"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kOutputType}};

constexpr char kStateMagic[4] = {'K', 'R', 'V', 'C'};
constexpr uint32_t kStateVersion = 1;
constexpr size_t kStateFields = 7;  // magic, version, handler, quality, key rate, P frames, rate

// The result points into the type's own format block and lives no longer than it. The size test
// covers the fixed header only, not bytes a codec may put after it.
const VIDEOINFOHEADER* videoInfo(const AM_MEDIA_TYPE* type) {
    if (!IsEqualGUID(type->majortype, MEDIATYPE_Video) ||
        !IsEqualGUID(type->formattype, FORMAT_VideoInfo) || !type->pbFormat ||
        type->cbFormat < sizeof(VIDEOINFOHEADER))
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
}

// A negative biHeight marks a top-down picture. Comparing rows lets a top-down and a bottom-up
// header of the same size match.
LONG rowsOf(const BITMAPINFOHEADER& h) {
    return h.biHeight < 0 ? -h.biHeight : h.biHeight;
}

// The bytes of an uncompressed picture: RGB rows of whole 32-bit words, or the YUV layout's planes.
uint64_t imageBytes(const BITMAPINFOHEADER& h) {
    const auto yuv = host::vfw::dib::yuvLayout(h);
    if (yuv != host::vfw::dib::YuvLayout::None)
        return host::vfw::dib::yuvImageBytes(yuv, h.biWidth, rowsOf(h));
    // Five pixels at 24 bits are 120 bits; (120 + 31) / 32 gives 4 words, so a row takes 16 bytes.
    // The 64-bit type keeps large widths from wrapping.
    const uint64_t stride = (uint64_t(uint32_t(h.biWidth)) * h.biBitCount + 31) / 32 * 4;
    return stride * uint64_t(uint32_t(rowsOf(h)));
}

// An uncompressed 16-bit picture marked BI_RGB is 5-5-5 by definition. Depths that need a palette
// give null, and checkInputType refuses them.
const GUID* rgbSubtype(WORD bits) {
    switch (bits) {
        case 16:
            return &MEDIASUBTYPE_RGB555;
        case 24:
            return &MEDIASUBTYPE_RGB24;
        case 32:
            return &MEDIASUBTYPE_RGB32;
        default:
            return nullptr;
    }
}

// A wide string into a caller's buffer of *bytes bytes (cut to fit, always terminated), and the
// bytes the whole string needs back in *bytes.
void copyText(const std::u16string& text, LPWSTR buffer, int* bytes) {
    if (!bytes) return;
    const int needed = static_cast<int>((text.size() + 1) * sizeof(WCHAR));
    if (buffer && *bytes >= static_cast<int>(sizeof(WCHAR))) {
        // One unit is kept for the terminator: "AVI" into 6 bytes copies "AV" and a null, and
        // *bytes comes back as 8. With a null buffer only the size is reported.
        const size_t fits = std::min(text.size(), size_t(*bytes) / sizeof(WCHAR) - 1);
        text.copy(buffer, fits);
        buffer[fits] = 0;
    }
    *bytes = needed;
}

}  // namespace

// Never chosen by intelligent connection: a compressor is put in a graph by name.
const AMOVIESETUP_FILTER VideoCompressor::kSetup = {&CLSID_AVICo, u"AVI Compressor",
                                                    MERIT_DO_NOT_USE, 2, kPins};

VideoCompressor::VideoCompressor(IUnknown* outer) : CompressorFilter(outer, CLSID_AVICo) {}

VideoCompressor::~VideoCompressor() {
    // Compression has to end before its handle is closed. query_ is a separate handle and needs no
    // such step.
    if (seq_.begun) ICCompressEnd(seq_.hic);
    if (seq_.hic) ICClose(seq_.hic);
    if (query_) ICClose(query_);
}

const AMOVIESETUP_FILTER* VideoCompressor::setupData() {
    return &kSetup;
}

// Opens and questions the new codec before letting go of the old one, so a failure leaves query_,
// info_ and handler_ as they were.
HRESULT VideoCompressor::useCodec(DWORD handler) {
    // Below 65536 a handler would be taken as an index into the codec table.
    if (handler < 0x10000) return E_FAIL;
    HIC hic = ICOpen(ICTYPE_VIDEO, handler, ICMODE_COMPRESS);
    if (!hic) return E_FAIL;
    ICINFO info{};
    // ICGetInfo returns the number of bytes it filled in, so zero is the failure.
    if (ICGetInfo(hic, &info, sizeof info) == 0) {
        ICClose(hic);
        return E_FAIL;
    }
    if (query_) ICClose(query_);
    query_ = hic;
    info_ = info;
    handler_ = handler;
    return S_OK;
}

HRESULT VideoCompressor::checkInputType(const AM_MEDIA_TYPE* type) {
    const VIDEOINFOHEADER* vih = videoInfo(type);
    if (!query_ || !vih) return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER& h = vih->bmiHeader;
    const GUID* subtype = rgbSubtype(h.biBitCount);
    // The YUV layouts go to the codec as they are when it takes them.
    host::codec::DibPicture yuv;
    const bool isYuv = host::codec::dibPictureOf(type, &yuv) && !yuv.format->rgb &&
                       h.biSize >= sizeof(BITMAPINFOHEADER);
    // For RGB the subtype must agree with the bit count: a 24-bit header labelled RGB32 is
    // refused. The null test on subtype has to come before it is dereferenced.
    if (!isYuv &&
        (h.biSize < sizeof(BITMAPINFOHEADER) || h.biCompression != BI_RGB || h.biWidth <= 0 ||
         h.biHeight == 0 || !subtype || !IsEqualGUID(type->subtype, *subtype)))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The codec gets a copy cut down to the plain header, with biSize made to match, so it does
    // not look for bytes beyond it. The null output asks whether it can compress this input to any
    // format at all.
    BITMAPINFOHEADER header = h;
    header.biSize = sizeof header;
    return ICCompressQuery(query_, &header, nullptr) == ICERR_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Asks the codec for the size of its output format, then for the format itself. The result may be
// longer than BITMAPINFOHEADER, since a codec can append data of its own, so callers must carry
// the whole vector along.
bool VideoCompressor::compressedFormat(std::vector<BYTE>& out) {
    if (!input().isConnected() || !query_) return false;
    BITMAPINFOHEADER in = videoInfo(&input().connectionType())->bmiHeader;
    in.biSize = sizeof in;
    const LONG size = ICCompressGetFormatSize(query_, &in);
    // Codec errors are negative as a LONG, so this one test catches them as well as a size too
    // small for a header.
    if (size < static_cast<LONG>(sizeof(BITMAPINFOHEADER))) return false;
    out.assign(static_cast<size_t>(size), 0);
    return ICCompressGetFormat(query_, &in, reinterpret_cast<BITMAPINFOHEADER*>(out.data())) ==
           ICERR_OK;
}

// There is one type to offer, at position 0. Without a codec or a connected input the list is
// simply empty.
HRESULT VideoCompressor::outputType(int position, MediaTypeRecord* type) {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    std::vector<BYTE> format;
    if (!compressedFormat(format)) return VFW_S_NO_MORE_ITEMS;
    const AM_MEDIA_TYPE& input = this->input().connectionType();
    const VIDEOINFOHEADER* in = videoInfo(&input);
    // SIZE_PREHEADER is the offset of bmiHeader within VIDEOINFOHEADER, so the codec's header,
    // with its extra bytes, takes the place of the structure's own.
    std::vector<BYTE> block(SIZE_PREHEADER + format.size(), 0);
    VIDEOINFOHEADER vih{};
    vih.dwBitRate = bitRate_;
    vih.AvgTimePerFrame = in->AvgTimePerFrame;
    std::memcpy(block.data(), &vih, SIZE_PREHEADER);
    std::memcpy(block.data() + SIZE_PREHEADER, format.data(), format.size());
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(format.data());
    AM_MEDIA_TYPE out{};
    out.majortype = MEDIATYPE_Video;
    // The uncompressed entry copies the picture as it is.
    out.subtype =
        header->biCompression == BI_RGB ? input.subtype : compressorSubtype(header->biCompression);
    out.bFixedSizeSamples = header->biCompression == BI_RGB;
    out.bTemporalCompression = (info_.dwFlags & VIDCF_TEMPORAL) != 0;
    out.lSampleSize = header->biCompression == BI_RGB ? header->biSizeImage : 0;
    out.formattype = FORMAT_VideoInfo;
    out.cbFormat = static_cast<ULONG>(block.size());
    out.pbFormat = block.data();
    return type->assign(&out);
}

HRESULT VideoCompressor::checkOutputType(const AM_MEDIA_TYPE* type) {
    const VIDEOINFOHEADER* vih = videoInfo(type);
    std::vector<BYTE> format;
    if (!vih || !compressedFormat(format)) return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* ours = reinterpret_cast<const BITMAPINFOHEADER*>(format.data());
    const BITMAPINFOHEADER& theirs = vih->bmiHeader;
    // biSize must also fit in what the block holds after the fields before bmiHeader, because the
    // codec is handed this header below and trusts its stated size.
    if (theirs.biCompression != ours->biCompression || theirs.biWidth != ours->biWidth ||
        rowsOf(theirs) != rowsOf(*ours) || theirs.biSize < sizeof(BITMAPINFOHEADER) ||
        theirs.biSize > type->cbFormat - SIZE_PREHEADER)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Only the data rate SetFormat chose: a reconnection must not bring back the old one.
    if (vih->dwBitRate != bitRate_) return VFW_E_TYPE_NOT_ACCEPTED;
    // Agreement on size and compression is not enough: downstream's header may differ in other
    // fields, so the codec judges the exact pair.
    BITMAPINFOHEADER in = videoInfo(&input().connectionType())->bmiHeader;
    in.biSize = sizeof in;
    return ICCompressQuery(query_, &in, const_cast<BITMAPINFOHEADER*>(&theirs)) == ICERR_OK
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT VideoCompressor::decideBufferSize(IMemAllocator* allocator,
                                          ALLOCATOR_PROPERTIES* requirements) {
    const VIDEOINFOHEADER* out = videoInfo(&output().connectionType());
    if (!out) return VFW_E_TYPE_NOT_ACCEPTED;
    BITMAPINFOHEADER in = videoInfo(&input().connectionType())->bmiHeader;
    in.biSize = sizeof in;
    // The codec's worst case for one compressed picture. An error comes back negative once cast to
    // LONG, hence the test that follows.
    const DWORD room =
        ICCompressGetSize(query_, &in, const_cast<BITMAPINFOHEADER*>(&out->bmiHeader));
    if (static_cast<LONG>(room) <= 0) return VFW_E_TYPE_NOT_ACCEPTED;
    // Downstream's wishes for buffer count and alignment are kept when larger, with a floor of two
    // buffers and an alignment of 1.
    ALLOCATOR_PROPERTIES want{std::max<LONG>(requirements->cBuffers, 2), static_cast<LONG>(room),
                              std::max<LONG>(requirements->cbAlign, 1), 0};
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(&want, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may grant less than was asked, and compress cannot work with a buffer below the
    // worst case.
    return actual.cbBuffer < want.cbBuffer ? E_FAIL : S_OK;
}

// If the codec names no rate, 1 makes every frame a key frame. The clamp keeps a large DWORD from
// turning negative, which would read as "use the default".
LONG VideoCompressor::defaultKeyRate() {
    DWORD rate = 0;
    if (ICGetDefaultKeyFrameRate(query_, &rate) != ICERR_OK) return 1;
    return static_cast<LONG>(std::min<DWORD>(rate, INT32_MAX));
}

// Returns -1 when the codec gives no answer, which callers treat as unknown.
LONG VideoCompressor::defaultQuality() {
    DWORD quality = 0;
    if (ICGetDefaultQuality(query_, &quality) != ICERR_OK) return -1;
    return static_cast<LONG>(std::min<DWORD>(quality, ICQUALITY_HIGH));
}

HRESULT VideoCompressor::beginStreaming() {
    const VIDEOINFOHEADER* in = videoInfo(&input().connectionType());
    const AM_MEDIA_TYPE& outType = output().connectionType();
    const VIDEOINFOHEADER* out = videoInfo(&outType);
    if (!in || !out) return VFW_E_NOT_CONNECTED;
    // Ends any earlier sequence before seq_ is overwritten; otherwise its codec handle would be
    // lost.
    endStreaming();
    seq_ = Sequence{};
    seq_.hic = ICOpen(ICTYPE_VIDEO, handler_, ICMODE_COMPRESS);
    if (!seq_.hic) return E_FAIL;
    seq_.input.resize(sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER header = in->bmiHeader;
    header.biSize = sizeof header;
    std::memcpy(seq_.input.data(), &header, sizeof header);
    // Takes everything after the fields before bmiHeader, so the codec's own bytes behind the
    // header come along. The copy must be writable, as compress has the codec store each frame's
    // size in it.
    seq_.output.assign(outType.pbFormat + SIZE_PREHEADER, outType.pbFormat + outType.cbFormat);
    auto* inHeader = reinterpret_cast<BITMAPINFOHEADER*>(seq_.input.data());
    auto* outHeader = reinterpret_cast<BITMAPINFOHEADER*>(seq_.output.data());
    seq_.imageBytes = static_cast<DWORD>(std::min<uint64_t>(imageBytes(header), UINT32_MAX));
    const LRESULT room = ICCompressGetSize(seq_.hic, inHeader, outHeader);
    // On this return the handle stays in seq_ with begun false; endStreaming or the destructor
    // closes it.
    if (room <= 0) return VFW_E_TYPE_NOT_ACCEPTED;
    seq_.room = static_cast<DWORD>(room);
    seq_.quality = quality_;
    // Negative means the codec's default. Zero is kept as it is, and then compress forces a key
    // frame only at the start of a sequence.
    seq_.keyRate = keyRate_ < 0 ? defaultKeyRate() : keyRate_;
    // Frames per second is rate / scale: the picture's duration in 100 ns units.
    const DWORD rate = in->AvgTimePerFrame > 0 ? 10000000 : 25;
    // A duration of 400000 gives 10000000 / 400000 = 25 frames per second. An input without a
    // duration is taken as 25 / 1.
    const DWORD scale =
        in->AvgTimePerFrame > 0
            ? static_cast<DWORD>(std::min<REFERENCE_TIME>(in->AvgTimePerFrame, UINT32_MAX))
            : 1;
    // At 800000 bits per second this is 100000 bytes, and at 25 frames per second the share of
    // each frame below is 100000 * 400000 / 10000000 = 4000 bytes.
    const LONG bytesPerSecond = static_cast<LONG>(out->dwBitRate / 8);
    ICCOMPRESSFRAMES frames{};
    frames.lpbiInput = inHeader;
    frames.lpbiOutput = outHeader;
    frames.lQuality = seq_.quality;
    frames.lKeyRate = seq_.keyRate;
    frames.lDataRate = bytesPerSecond;
    frames.dwRate = rate;
    frames.dwScale = scale;
    // The length of the stream is not known in advance, so the largest count stands in for it.
    frames.lFrameCount = INT32_MAX;
    // Codecs without sequence settings (the uncompressed entry) may refuse this: not an error.
    ICSendMessage(seq_.hic, ICM_COMPRESS_FRAMES_INFO, reinterpret_cast<DWORD_PTR>(&frames),
                  sizeof frames);
    // A data rate is met frame by frame as well: each frame aims at its share of a second.
    if (bytesPerSecond > 0)
        seq_.frameSize =
            static_cast<DWORD>(std::max<uint64_t>(uint64_t(bytesPerSecond) * scale / rate, 1));
    if (ICCompressBegin(seq_.hic, inHeader, outHeader) != ICERR_OK) {
        ICClose(seq_.hic);
        seq_.hic = nullptr;
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    seq_.begun = true;
    return S_OK;
}

// May be called repeatedly: the cleared handle and flag turn a second call into nothing.
void VideoCompressor::endStreaming() {
    if (seq_.begun) ICCompressEnd(seq_.hic);
    if (seq_.hic) ICClose(seq_.hic);
    seq_.hic = nullptr;
    seq_.begun = false;
}

// Encodes one picture into a buffer from the output pin and passes it on at once. Once the buffer
// has been obtained, each way out releases it exactly once.
HRESULT VideoCompressor::compress(IMediaSample* sample) {
    if (!seq_.begun) return VFW_E_WRONG_STATE;
    BYTE* bits = nullptr;
    if (FAILED(sample->GetPointer(&bits)) || !bits) return E_POINTER;
    // A sample shorter than a picture would have the codec read past it.
    if (static_cast<DWORD>(std::max<LONG>(sample->GetActualDataLength(), 0)) < seq_.imageBytes)
        return streamError(VFW_E_BUFFER_UNDERFLOW);
    IMediaSample* out = nullptr;
    HRESULT hr = output().getDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    out->GetPointer(&data);
    // ICCompress is not told how large its target is, so the buffer must hold the codec's worst
    // case before the call.
    if (!data || static_cast<DWORD>(out->GetSize()) < seq_.room) {
        out->Release();
        return VFW_E_BUFFER_OVERFLOW;
    }
    // With a key rate of 15, frames 0, 15, 30 and so on are forced. The test for a positive rate
    // also keeps the remainder from dividing by zero.
    const bool key = seq_.frame == 0 || (seq_.keyRate > 0 && seq_.frame % seq_.keyRate == 0);
    auto* outHeader = reinterpret_cast<BITMAPINFOHEADER*>(seq_.output.data());
    // The codec reports the compressed size through this field, so the last frame's figure is
    // cleared first.
    outHeader->biSizeImage = 0;
    DWORD ckid = 0, flags = 0;
    const DWORD quality =
        seq_.quality < 0 ? static_cast<DWORD>(ICQUALITY_DEFAULT) : static_cast<DWORD>(seq_.quality);
    const DWORD r = ICCompress(seq_.hic, key ? ICCOMPRESS_KEYFRAME : 0, outHeader, data,
                               reinterpret_cast<BITMAPINFOHEADER*>(seq_.input.data()), bits, &ckid,
                               &flags, seq_.frame, seq_.frameSize, quality, nullptr, nullptr);
    // A reported size beyond the room is treated as a failure, since it would become the sample's
    // length.
    if (r != ICERR_OK || outHeader->biSizeImage > seq_.room) {
        out->Release();
        return streamError(r == static_cast<DWORD>(ICERR_MEMORY) ? E_OUTOFMEMORY : E_FAIL);
    }
    out->SetActualDataLength(static_cast<LONG>(outHeader->biSizeImage));
    REFERENCE_TIME start = 0, stop = 0;
    hr = sample->GetTime(&start, &stop);
    // An input with a start but no stop time passes on just the start; one without times leaves
    // the output without them.
    if (SUCCEEDED(hr)) out->SetTime(&start, hr == VFW_S_NO_STOP_TIME ? nullptr : &stop);
    LONGLONG mediaStart = 0, mediaStop = 0;
    if (sample->GetMediaTime(&mediaStart, &mediaStop) == S_OK)
        out->SetMediaTime(&mediaStart, &mediaStop);
    // Taken from the codec's answer and not from key, because a codec may make a key frame that
    // was not asked for.
    out->SetSyncPoint((flags & AVIIF_KEYFRAME) != 0);
    out->SetPreroll(sample->IsPreroll() == S_OK);
    out->SetDiscontinuity(sample->IsDiscontinuity() == S_OK);
    // Counted once the codec has taken the picture, even if delivery then fails. A failed
    // compression does not use up a number.
    ++seq_.frame;
    hr = output().deliver(out);
    out->Release();
    return hr;
}

HRESULT VideoCompressor::drain() {
    // The codec manager's encoders never hold a picture back.
    return S_OK;
}

void VideoCompressor::discard() {
    // What follows a flush is a new sequence, begun afresh (encoders count their frames): its
    // first frame a key frame.
    if (!seq_.begun) return;
    // If the codec will not begin again, begun stays false and compress answers VFW_E_WRONG_STATE;
    // the handle is kept for endStreaming to close.
    ICCompressEnd(seq_.hic);
    seq_.begun =
        ICCompressBegin(seq_.hic, reinterpret_cast<BITMAPINFOHEADER*>(seq_.input.data()),
                        reinterpret_cast<BITMAPINFOHEADER*>(seq_.output.data())) == ICERR_OK;
    seq_.frame = 0;
}

// Takes only the data rate from the proposed type; compression, width and rows must already be the
// codec's own. From then on checkOutputType accepts that rate alone, and beginStreaming sees it
// through the connected output type.
HRESULT VideoCompressor::setFormat(const AM_MEDIA_TYPE* type) {
    if (!input().isConnected()) return VFW_E_NOT_CONNECTED;
    const VIDEOINFOHEADER* vih = videoInfo(type);
    std::vector<BYTE> format;
    if (!vih || !compressedFormat(format)) return VFW_E_INVALIDMEDIATYPE;
    const auto* ours = reinterpret_cast<const BITMAPINFOHEADER*>(format.data());
    const BITMAPINFOHEADER& theirs = vih->bmiHeader;
    if (theirs.biCompression != ours->biCompression || theirs.biWidth != ours->biWidth ||
        rowsOf(theirs) != rowsOf(*ours))
        return VFW_E_INVALIDMEDIATYPE;
    bitRate_ = vih->dwBitRate;
    return S_OK;
}

HRESULT VideoCompressor::capabilities(int* count, int* size) {
    *count = 1;
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

HRESULT VideoCompressor::streamCaps(int index, MediaTypeRecord* type, BYTE* caps) {
    if (index > 0) return S_FALSE;
    if (!input().isConnected()) return VFW_E_NOT_CONNECTED;
    HRESULT hr = outputType(0, type);
    // outputType ends its list with a success code, which has to become an error here, or the
    // caller would read an empty type as valid.
    if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_NO_TYPES;
    const VIDEOINFOHEADER* in = videoInfo(&input().connectionType());
    const SIZE picture{in->bmiHeader.biWidth, rowsOf(in->bmiHeader)};
    VIDEO_STREAM_CONFIG_CAPS c{};
    c.guid = FORMAT_VideoInfo;
    c.InputSize = picture;
    c.MinCroppingSize = c.MaxCroppingSize = picture;
    c.CropGranularityX = c.CropGranularityY = 1;
    c.CropAlignX = c.CropAlignY = 1;
    // The codecs compress the picture at its own size.
    c.MinOutputSize = c.MaxOutputSize = picture;
    c.OutputGranularityX = c.OutputGranularityY = 1;
    c.MinFrameInterval = c.MaxFrameInterval = in->AvgTimePerFrame;
    c.MinBitsPerSecond = 0;
    c.MaxBitsPerSecond = INT32_MAX;
    // The caller's buffer must have room for the size that capabilities reports.
    std::memcpy(caps, &c, sizeof c);
    return S_OK;
}

// Any negative value is stored as -1, meaning the codec's default. Reading looks the default up
// each time, so it follows a change of codec.
HRESULT VideoCompressor::keyFrameRate(LONG* value, bool set) {
    if (set) {
        keyRate_ = *value < 0 ? -1 : *value;
        return S_OK;
    }
    *value = keyRate_ < 0 ? (query_ ? defaultKeyRate() : -1) : keyRate_;
    return S_OK;
}

// An unset value reads back as 0, the same figure info gives as the default.
HRESULT VideoCompressor::pFramesPerKeyFrame(LONG* value, bool set) {
    if (set) {
        pFrames_ = *value < 0 ? -1 : *value;
        return S_OK;
    }
    *value = pFrames_ < 0 ? 0 : pFrames_;
    return S_OK;
}

HRESULT VideoCompressor::quality(double* value, bool set) {
    if (set) {
        if (!(*value <= 1.0)) return E_INVALIDARG;  // NaN too
        // Scales to the codec's range, which ends at ICQUALITY_HIGH (10000): 0.75 is stored as
        // 7500 and reads back as 0.75. Anything negative selects the default.
        quality_ = *value < 0 ? -1 : static_cast<LONG>(std::lround(*value * ICQUALITY_HIGH));
        return S_OK;
    }
    const LONG q = quality_ < 0 ? (query_ ? defaultQuality() : -1) : quality_;
    *value = q < 0 ? -1.0 : q / double(ICQUALITY_HIGH);
    return S_OK;
}

// Each output pointer is optional. The figures are the codec's defaults, not the values set on
// this filter.
HRESULT VideoCompressor::info(LPWSTR version, int* versionBytes, LPWSTR description,
                              int* descriptionBytes, LONG* keyRate, LONG* pFrames, double* quality,
                              LONG* caps) {
    if (!query_) return E_FAIL;
    // The high word is the major and the low word the minor number: 0x00010002 reads "1.2".
    const std::string v =
        std::to_string(info_.dwVersion >> 16) + "." + std::to_string(info_.dwVersion & 0xFFFF);
    copyText(std::u16string(v.begin(), v.end()), version, versionBytes);
    copyText(info_.szDescription, description, descriptionBytes);
    if (keyRate) *keyRate = defaultKeyRate();
    if (pFrames) *pFrames = 0;
    if (quality) {
        const LONG q = defaultQuality();
        *quality = q < 0 ? -1.0 : q / double(ICQUALITY_HIGH);
    }
    if (caps) {
        LONG c = 0;
        if (info_.dwFlags & VIDCF_QUALITY) c |= CompressionCaps_CanQuality;
        if (info_.dwFlags & VIDCF_CRUNCH) c |= CompressionCaps_CanCrunch;
        if (info_.dwFlags & VIDCF_TEMPORAL) c |= CompressionCaps_CanKeyFrame;
        *caps = c;
    }
    return S_OK;
}

// The order written here fixes the offsets loadState reads: magic at 0, version 4, handler 8,
// quality 12, key rate 16, P frames 20, data rate 24. A setting of -1 is stored as 0xFFFFFFFF and
// cast back on loading.
void VideoCompressor::saveState(std::vector<BYTE>& out) {
    out.assign(kStateMagic, kStateMagic + 4);
    putStateField(out, kStateVersion);
    putStateField(out, handler_);
    putStateField(out, static_cast<uint32_t>(quality_));
    putStateField(out, static_cast<uint32_t>(keyRate_));
    putStateField(out, static_cast<uint32_t>(pFrames_));
    putStateField(out, bitRate_);
}

size_t VideoCompressor::stateSize() const {
    // Seven fields of 4 bytes make 28; a field added to saveState must be counted in kStateFields
    // too.
    return kStateFields * 4;
}

HRESULT VideoCompressor::loadState(const BYTE* data, size_t size) {
    // The size is compared first, so the fixed offsets used from here on stay inside the data.
    if (size != stateSize() || std::memcmp(data, kStateMagic, 4) != 0 ||
        stateField(data + 4) != kStateVersion)
        return VFW_E_INVALID_FILE_FORMAT;
    const auto quality = static_cast<LONG>(stateField(data + 12));
    if (quality < -1 || quality > ICQUALITY_HIGH) return VFW_E_INVALID_FILE_FORMAT;
    // The last step that can fail comes before any setting is stored, so a refused state leaves
    // both codec and settings unchanged.
    HRESULT hr = useCodec(stateField(data + 8));
    if (FAILED(hr)) return hr;
    quality_ = quality;
    // Values below -1 are raised to -1, the default marker, where a bad quality is refused
    // outright.
    keyRate_ = std::max<LONG>(static_cast<LONG>(stateField(data + 16)), -1);
    pFrames_ = std::max<LONG>(static_cast<LONG>(stateField(data + 20)), -1);
    bitRate_ = stateField(data + 24);
    return S_OK;
}

HRESULT createVideoCompressorFor(DWORD handler, REFIID iid, void** out) {
    return createBoundCompressor<VideoCompressor>(handler, iid, out);
}

HRESULT createVideoCompressor(IUnknown* outer, REFIID iid, void** out) {
    return createStockFilter<VideoCompressor>(outer, iid, out);
}

HOST_COM_CLASS(CLSID_AVICo, createVideoCompressor)
