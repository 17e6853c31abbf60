#include "frames/FrameReader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace host::vfw {

namespace {

HRESULT formatAt(IAVIStream* stream, LONG pos, VideoFormat& out) {
    LONG size = 0;
    HRESULT hr = stream->ReadFormat(pos, nullptr, &size);
    if (FAILED(hr)) return hr;
    if (size <= 0 || static_cast<uint64_t>(size) > kMaxImageBytes) return AVIERR_BADFORMAT;
    out.resize(static_cast<size_t>(size));
    hr = stream->ReadFormat(pos, out.data(), &size);
    if (FAILED(hr)) return hr;
    out.resize(static_cast<size_t>(std::max<LONG>(size, 0)));
    return AVIERR_OK;
}

LONG startOf(IAVIStream* stream) {
    AVISTREAMINFOW info{};
    return SUCCEEDED(stream->Info(&info, sizeof info)) ? static_cast<LONG>(info.dwStart) : 0;
}

// The output format a caller asks for: its header only, a paletted one with the source's
// colours (a colour table after the caller's header is not relied on), the size of the source
// where the caller gives none.
bool formatFor(const BITMAPINFOHEADER* wanted, const VideoFormat& source, VideoFormat& out) {
    const BITMAPINFOHEADER* first = dibHeader(source);
    if (!first || wanted->biSize < sizeof(BITMAPINFOHEADER) || wanted->biCompression != BI_RGB)
        return false;
    int32_t w = wanted->biWidth ? wanted->biWidth : first->biWidth;
    int32_t h = wanted->biHeight ? wanted->biHeight : first->biHeight;
    if (wanted->biBitCount <= 8) {
        DibLayout in;
        if (!measureUncompressed(source, in)) return false;
        out = makeOutputFormat(w, h, wanted->biBitCount, in.palette, in.paletteSize);
    } else {
        out = makeOutputFormat(w, h, wanted->biBitCount, nullptr, 0);
    }
    return true;
}

}  // namespace

FrameReader* FrameReader::open(IAVIStream* stream, const BITMAPINFOHEADER* wanted) {
    AVISTREAMINFOW info{};
    if (FAILED(stream->Info(&info, sizeof info)) || info.fccType != streamtypeVIDEO) return nullptr;
    auto* reader = new (std::nothrow) FrameReader;
    if (!reader) return nullptr;
    try {
        reader->stream_ = ComRef<IAVIStream>::share(stream);
        stream->QueryInterface(IID_ISegmentSource,
                               reinterpret_cast<void**>(reader->segments_.put()));
        if (reader->chooseFormat(wanted)) return reader;
    } catch (const std::bad_alloc&) {
    }
    reader->Release();
    return nullptr;
}

bool FrameReader::chooseFormat(const BITMAPINFOHEADER* wanted) {
    // The formats of the stream's sources: one for a plain stream, one per source of an
    // editable stream.
    std::vector<ComRef<IAVIStream>> sources;
    if (segments_) segments_->sources(sources);
    if (sources.empty()) sources.push_back(stream_);
    std::vector<VideoFormat> formats;
    for (const auto& s : sources) {
        VideoFormat f;
        if (FAILED(formatAt(s.get(), startOf(s.get()), f))) return false;
        formats.push_back(std::move(f));
    }
    const BITMAPINFOHEADER* first = dibHeader(formats.front());
    if (!first) return false;
    const int32_t width = first->biWidth;
    const int32_t height = first->biHeight;

    VideoFormat out;
    if (!wanted) {
        bool same = std::all_of(formats.begin(), formats.end(),
                                [&](const VideoFormat& f) { return f == formats.front(); });
        if (same) {
            if (!naturalOutputFormat(formats.front(), out)) return false;
        } else {
            // Sources that differ meet in 24-bit RGB.
            out = makeOutputFormat(width, dibRows(height), 24, nullptr, 0);
        }
    } else if (reinterpret_cast<uintptr_t>(wanted) == AVIGETFRAMEF_BESTDISPLAYFMT) {
        out = makeOutputFormat(width, dibRows(height), 32, nullptr, 0);
    } else if (!formatFor(wanted, formats.front(), out)) {
        return false;
    }
    if (!useFormat(out, nullptr)) return false;
    // Without a decoder for the first source the reader is of no use.
    return decoderFor(sources.front().get(), startOf(sources.front().get())) != nullptr;
}

bool FrameReader::useFormat(const VideoFormat& format, void* bits) {
    DibLayout layout;
    if (!measureUncompressed(format, layout)) return false;
    format_ = format;
    imageSize_ = static_cast<size_t>(layout.imageSize);
    frame_ = format_;
    callerBits_ = static_cast<uint8_t*>(bits);
    decoders_.clear();
    paintedBy_ = nullptr;
    return true;
}

uint8_t* FrameReader::bits() {
    if (callerBits_) return callerBits_;
    if (frame_.size() < format_.size() + imageSize_) frame_.resize(format_.size() + imageSize_);
    return frame_.data() + format_.size();
}

FrameReader::SourceDecoder* FrameReader::decoderFor(IAVIStream* source, LONG pos) {
    for (auto& d : decoders_)
        if (d->source.get() == source) return d->decoder ? d.get() : nullptr;
    auto d = std::make_unique<SourceDecoder>();
    d->source = ComRef<IAVIStream>::share(source);
    d->start = startOf(source);
    VideoFormat input;
    // A source without a decoder is remembered as such, so its frames fail at once.
    if (SUCCEEDED(formatAt(source, pos, input))) d->decoder = createFrameDecoder(input, format_);
    decoders_.push_back(std::move(d));
    SourceDecoder* result = decoders_.back().get();
    return result->decoder ? result : nullptr;
}

bool FrameReader::readSample(IAVIStream* source, LONG pos, LONG& size) {
    size = 0;
    LONG bytes = 0;
    if (FAILED(source->Read(pos, 1, nullptr, 0, &bytes, nullptr)) || bytes < 0) return false;
    if (sample_.size() < static_cast<size_t>(bytes)) sample_.resize(static_cast<size_t>(bytes));
    if (bytes == 0) return true;
    LONG got = 0;
    if (FAILED(source->Read(pos, 1, sample_.data(), bytes, &got, nullptr)) || got != bytes)
        return false;
    size = bytes;
    return true;
}

bool FrameReader::decodeFrame(SourceDecoder& d, LONG pos) {
    IAVIStream* source = d.source.get();
    FrameDecoder& decoder = *d.decoder;
    if (!decoder.temporal()) {
        paintedBy_ = nullptr;
        // An empty sample repeats the picture before it; with none before there is nothing to
        // show.
        LONG bytes = 0;
        if (FAILED(source->Read(pos, 1, nullptr, 0, &bytes, nullptr))) return false;
        if (bytes == 0) {
            pos = source->FindSample(pos, FIND_ANY | FIND_PREV);
            if (pos < 0 || FAILED(source->Read(pos, 1, nullptr, 0, &bytes, nullptr))) return false;
        }
        if (!decoder.accepts(static_cast<size_t>(bytes))) return false;
        if (decoder.passThrough() && static_cast<size_t>(bytes) == imageSize_) {
            LONG got = 0;
            return SUCCEEDED(source->Read(pos, 1, bits(), bytes, &got, nullptr)) && got == bytes;
        }
        LONG size = 0;
        return readSample(source, pos, size) && decoder.decode(sample_.data(), size, true, bits());
    }
    return decodeTemporal(d, pos);
}

// A decoder that reorders may find, after a key frame, pictures shown before it that refer to
// the group of pictures before (an open group): it starts a group earlier, the samples before the
// key frame as preroll, so that those pictures decode whole and the first picture out is the
// first shown at or after the key frame.
bool FrameReader::restartAt(SourceDecoder& d, LONG key) {
    FrameDecoder& decoder = *d.decoder;
    decoder.restart();
    d.runKey = key;
    d.runPrerolled = false;
    LONG from = key;
    if (d.reorders && decoder.prerolls() && key > d.start) {
        LONG before = d.source->FindSample(key - 1, FIND_KEY | FIND_PREV);
        if (before >= d.start && before < key) from = before;
    }
    for (LONG i = from; i < key; ++i) {
        LONG size = 0;
        if (!readSample(d.source.get(), i, size)) return false;
        const bool isKey = d.source->FindSample(i, FIND_KEY | FIND_PREV) == i;
        if (!decoder.preroll(sample_.data(), static_cast<size_t>(size), isKey)) {
            // A damaged group before is no help: start clean at the key frame, which spoils
            // only the pictures that refer back to that group.
            decoder.restart();
            from = key;
            break;
        }
    }
    d.runPrerolled = from < key;
    d.decoded = key - 1;
    d.shown = key - 1;
    // The run's first sample is its key frame, flagged or not (a stream without key flags still
    // reads on from where it is).
    d.keyFed = key;
    return true;
}

// Pictures come out in display order, perhaps some samples after their own (a decoder that
// reorders holds them back), so the reader counts pictures, not samples: from a key frame k
// (shown in its own place, as a decoder can start there), the m-th picture out is frame k + m.
bool FrameReader::decodeTemporal(SourceDecoder& d, LONG pos) {
    FrameDecoder& decoder = *d.decoder;
    if (d.shown == pos && paintedBy_ == &d && paintedPos_ == pos) return true;
    if (d.shown == pos && decoder.renderLast(bits())) return true;
    paintedBy_ = nullptr;
    LONG key = d.source->FindSample(pos, FIND_KEY | FIND_PREV);
    if (key < 0) key = d.start;
    AVISTREAMINFOW info{};
    if (FAILED(d.source->Info(&info, sizeof info))) return false;
    const int64_t end = static_cast<int64_t>(info.dwStart) + info.dwLength;
    // Going on from the pictures decoded saves decoding from the key frame again, as long as
    // the wanted one is still to come and its key frame was taken.
    const bool goOn = d.decoded >= 0 && d.shown < pos && key <= d.keyFed;
    if (!goOn && !restartAt(d, key)) return false;
    while (d.shown < pos) {
        const bool wanted = d.shown + 1 == pos;
        uint8_t* out = wanted ? bits() : nullptr;
        FrameDecoder::Fed fed;
        if (d.decoded + 1 < end) {
            const LONG i = d.decoded + 1;
            LONG size = 0;
            if (!readSample(d.source.get(), i, size)) {
                d.decoded = -1;
                return false;
            }
            const bool isKey = d.source->FindSample(i, FIND_KEY | FIND_PREV) == i;
            if (wanted && !decoder.accepts(static_cast<size_t>(size))) return false;
            fed = decoder.feed(sample_.data(), static_cast<size_t>(size), isKey, out);
            d.decoded = i;
            if (fed == FrameDecoder::Fed::held && !d.reorders) {
                d.reorders = true;
                // Learnt only now: the run may have started inside an open group.
                if (!d.runPrerolled && d.runKey > d.start && decoder.prerolls()) {
                    if (!restartAt(d, d.runKey)) return false;
                    continue;
                }
            }
            if (isKey) d.keyFed = i;
        } else {
            fed = decoder.drain(out);
            if (fed != FrameDecoder::Fed::picture) {
                // Nothing more will come out: start afresh next time.
                d.decoded = -1;
                return false;
            }
        }
        if (fed == FrameDecoder::Fed::held) continue;
        // A picture that failed still takes its place, so the ones after keep their numbers.
        ++d.shown;
        if (fed == FrameDecoder::Fed::failed && wanted) return false;
    }
    paintedBy_ = &d;
    paintedPos_ = pos;
    return true;
}

STDMETHODIMP FrameReader::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IGetFrame) {
        *ppv = static_cast<IGetFrame*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) FrameReader::AddRef() {
    return refs_.add();
}

STDMETHODIMP_(ULONG) FrameReader::Release() {
    ULONG left = refs_.release();
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP_(LPVOID) FrameReader::GetFrame(LONG lPos) {
    std::lock_guard<std::mutex> guard(mutex_);
    try {
        AVISTREAMINFOW info{};
        if (FAILED(stream_->Info(&info, sizeof info))) return nullptr;
        // The stream may have been edited since the reader was opened.
        if (lPos < static_cast<LONG>(info.dwStart) ||
            static_cast<int64_t>(lPos) >= static_cast<int64_t>(info.dwStart) + info.dwLength)
            return nullptr;
        ComRef<IAVIStream> source = stream_;
        LONG pos = lPos;
        if (segments_ && FAILED(segments_->sourceOf(lPos, source.put(), &pos))) return nullptr;
        SourceDecoder* d = decoderFor(source.get(), pos);
        if (!d || !decodeFrame(*d, pos)) return nullptr;
        if (!callerBits_) bits();
        return frame_.data();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

STDMETHODIMP FrameReader::Begin(LONG, LONG, LONG) {
    return AVIERR_OK;
}

STDMETHODIMP FrameReader::End() {
    return AVIERR_OK;
}

STDMETHODIMP FrameReader::SetFormat(LPBITMAPINFOHEADER lpbi, LPVOID lpBits, int x, int y, int,
                                    int) {
    if (!lpbi) return AVIERR_BADPARAM;
    // Frames fill the whole picture.
    if (x != 0 || y != 0) return AVIERR_UNSUPPORTED;
    std::lock_guard<std::mutex> guard(mutex_);
    try {
        ComRef<IAVIStream> first = stream_;
        if (segments_) {
            std::vector<ComRef<IAVIStream>> sources;
            segments_->sources(sources);
            if (!sources.empty()) first = sources.front();
        }
        const LONG pos = startOf(first.get());
        VideoFormat source;
        if (FAILED(formatAt(first.get(), pos, source))) return AVIERR_BADFORMAT;
        VideoFormat wanted;
        if (!formatFor(lpbi, source, wanted)) return AVIERR_BADFORMAT;
        VideoFormat previous = format_;
        uint8_t* previousBits = callerBits_;
        if (!useFormat(wanted, lpBits) || !decoderFor(first.get(), pos)) {
            useFormat(previous, previousBits);
            return AVIERR_BADFORMAT;
        }
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
    return AVIERR_OK;
}

}  // namespace host::vfw
