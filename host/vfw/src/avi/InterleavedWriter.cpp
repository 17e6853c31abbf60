// The sample copying of a save, period by period.
#include "avi/InterleavedWriter.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace host::vfw {
namespace {

using Wide = __int128;

// Audio and other fixed-size samples move in blocks of about this many bytes.
constexpr int64_t kBlockBytes = 1 << 20;
// Room for a typical compressed frame before the first read says how much one needs.
constexpr size_t kFirstSampleBytes = 64 << 10;

// A period of num / den seconds.
struct Period {
    // The defaults make a period one second, which stands when writeInterleaved finds no timed
    // video stream with samples.
    Wide num = 1;
    Wide den = 1;
};

// Both fields end up in divisors below, so a stream with either at zero has no usable time scale
// and is handled apart.
bool timed(const SaveStreamPlan& p) {
    return p.info.dwRate != 0 && p.info.dwScale != 0;
}

// Samples of the stream that lie before the end of period k (k periods from its start).
int64_t endAfter(const SaveStreamPlan& p, int64_t k, const Period& period) {
    // An untimed stream is due whole in the first period, which matches the 1 that periodReaching
    // gives it.
    if (!timed(p)) return p.length;
    // Multiplying before dividing keeps the rounding to a single floor, so errors do not add up
    // over periods. With a period of 1/30 s and audio at 44100/1, period 1 ends at 44100 / 30 =
    // 1470 samples and period 2 at 2940.
    Wide v = Wide{k} * period.num * p.info.dwRate / (period.den * p.info.dwScale);
    return v > p.length ? p.length : static_cast<int64_t>(v);
}

// The first period whose end lies past `samples` samples of the stream.
int64_t periodReaching(const SaveStreamPlan& p, int64_t samples, const Period& period) {
    // Inverse of endAfter: the smallest k for which endAfter, before its cap at the length, gives
    // at least `samples`. The division rounds up for that reason: with 1/30 s periods at 44100/1,
    // sample count 1470 gives 44100 / 44100 = 1, while 1471 gives 44130 / 44100, so 2.
    if (samples <= 0) return 0;
    if (!timed(p)) return 1;
    Wide n = Wide{samples} * period.den * p.info.dwScale;
    Wide d = period.num * p.info.dwRate;
    Wide k = (n + d - 1) / d;
    return k > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                   : static_cast<int64_t>(k);
}

// Passes a percentage on only when it differs from the last one, so many short periods within one
// percent cost one call. A stop can therefore be asked for only when the number changes. Starting
// from -1 lets the first 0 through.
class Progress {
  public:
    explicit Progress(AVISAVECALLBACK callback) : callback_(callback) {}
    // False when the caller asks to stop.
    bool report(int percent) {
        if (!callback_ || percent == last_) return true;
        last_ = percent;
        return !callback_(percent);
    }

  private:
    AVISAVECALLBACK callback_;
    int last_ = -1;
};

// Moves samples of one stream at a time and advances its plan: `done` counts source samples taken,
// `written` target samples put out. The two are kept apart because a conversion can change the
// number of samples.
class SampleCopier {
  public:
    HRESULT copyTo(SaveStreamPlan& p, int64_t end) {
        // Conversion is tested first, since such a stream must not be copied raw even though its
        // samples have a fixed size. That size must be non-zero here, because readBlock divides by
        // it.
        if (p.converter || p.audioCompressor) return convertTo(p, end);
        if (p.info.dwSampleSize) return copyBlocksTo(p, end);
        return copySamplesTo(p, end);
    }

    // The sound a converter still holds, once its stream is read to the end.
    HRESULT finish(SaveStreamPlan& p) {
        // Call once per stream after its last copyTo; what the flush yields is appended at the
        // target position reached so far.
        if (!p.converter && !p.audioCompressor) return AVIERR_OK;
        converted_.clear();
        const bool flushed =
            p.converter ? p.converter->flush(converted_) : p.audioCompressor->flush(converted_);
        if (!flushed) return AVIERR_INTERNAL;
        return writeConverted(p);
    }

  private:
    LONG sourcePos(const SaveStreamPlan& p) const { return static_cast<LONG>(p.start + p.done); }
    LONG targetPos(const SaveStreamPlan& p) const {
        return static_cast<LONG>(p.outInfo.dwStart + p.written);
    }

    // Reads up to end - done fixed-size samples into buffer_; `got` samples came.
    HRESULT readBlock(SaveStreamPlan& p, int64_t end, LONG& bytes, LONG& got) {
        const int64_t size = p.info.dwSampleSize;
        // Needs done < end, or the clamp's bounds would cross. Four-byte samples allow 262144 per
        // block, so a period with 1470 left reads just those; a sample larger than the block still
        // moves one at a time.
        const int64_t n = std::clamp<int64_t>(kBlockBytes / size, 1, end - p.done);
        buffer_.resize(static_cast<size_t>(n * size));
        HRESULT hr = AVIStreamRead(p.source, sourcePos(p), static_cast<LONG>(n), buffer_.data(),
                                   static_cast<LONG>(buffer_.size()), &bytes, &got);
        if (FAILED(hr)) return hr;
        // A read that succeeds with no samples has to be an error, or the callers' loops would
        // never advance.
        return got > 0 ? AVIERR_OK : AVIERR_FILEREAD;  // the stream is shorter than it says
    }

    HRESULT copyBlocksTo(SaveStreamPlan& p, int64_t end) {
        while (p.done < end) {
            LONG bytes = 0, got = 0;
            HRESULT hr = readBlock(p, end, bytes, got);
            if (FAILED(hr)) return hr;
            hr = AVIStreamWrite(p.target.get(), targetPos(p), got, buffer_.data(), bytes,
                                AVIIF_KEYFRAME, nullptr, nullptr);
            if (FAILED(hr)) return hr;
            // Advances by what was really read, so a short read is simply continued by the next
            // pass.
            p.done += got;
            p.written += got;
        }
        return AVIERR_OK;
    }

    HRESULT copySamplesTo(SaveStreamPlan& p, int64_t end) {
        // The buffer grows to the largest sample actually read: the header's suggested size is
        // whatever the file's writer put there, and a lying one must not decide our memory.
        if (buffer_.empty()) buffer_.resize(kFirstSampleBytes);
        while (p.done < end) {
            const LONG pos = sourcePos(p);
            if (p.repair) {
                bool copy = true, key = false;
                // The repairer decides for each frame: either the source sample is copied as
                // usual, or the bytes it left in repaired_ are written in its place with its own
                // key flag.
                HRESULT hr = p.repair->frame(pos, copy, repaired_, key);
                if (FAILED(hr)) return hr;
                if (!copy) {
                    hr = AVIStreamWrite(p.target.get(), targetPos(p), 1, repaired_.data(),
                                        static_cast<LONG>(repaired_.size()),
                                        key ? AVIIF_KEYFRAME : 0, nullptr, nullptr);
                    if (FAILED(hr)) return hr;
                    ++p.done;
                    ++p.written;
                    continue;
                }
            }
            LONG bytes = 0, got = 0;
            HRESULT hr = AVIStreamRead(p.source, pos, 1, buffer_.data(),
                                       static_cast<LONG>(buffer_.size()), &bytes, &got);
            if (hr == AVIERR_BUFFERTOOSMALL) {
                // A read without a buffer only asks for the sample's size; the buffer then grows
                // to it and the read is repeated.
                hr = AVIStreamRead(p.source, pos, 1, nullptr, 0, &bytes, &got);
                if (SUCCEEDED(hr) && bytes > 0) {
                    buffer_.resize(static_cast<size_t>(bytes));
                    hr = AVIStreamRead(p.source, pos, 1, buffer_.data(), bytes, &bytes, &got);
                }
            }
            if (FAILED(hr)) return hr;
            if (got <= 0) return AVIERR_FILEREAD;
            const uint8_t* data = buffer_.data();
            if (p.conformer) {
                // The conformer may point `data` and `bytes` at other content, so the write below
                // uses these and not buffer_.
                hr = p.conformer->conform(p.source, pos, buffer_.data(), bytes, data, bytes);
                if (FAILED(hr)) return hr;
            }
            // A backward search for a key frame starts at the sample itself, so it returns `pos`
            // only when this sample is one.
            const bool key = AVIStreamFindSample(p.source, pos, FIND_KEY | FIND_PREV) == pos;
            hr = AVIStreamWrite(p.target.get(), targetPos(p), 1, const_cast<uint8_t*>(data), bytes,
                                key ? AVIIF_KEYFRAME : 0, nullptr, nullptr);
            if (FAILED(hr)) return hr;
            ++p.done;
            ++p.written;
        }
        return AVIERR_OK;
    }

    HRESULT convertTo(SaveStreamPlan& p, int64_t end) {
        while (p.done < end) {
            LONG bytes = 0, got = 0;
            HRESULT hr = readBlock(p, end, bytes, got);
            if (FAILED(hr)) return hr;
            converted_.clear();
            const bool converted =
                p.converter ? p.converter->convert(buffer_.data(), got, converted_)
                            : p.audioCompressor->convert(buffer_.data(), got, converted_);
            if (!converted) return AVIERR_INTERNAL;
            // Counted before writing because the converter has already taken these samples in,
            // even if it gave nothing back yet.
            p.done += got;
            hr = writeConverted(p);
            if (FAILED(hr)) return hr;
        }
        return AVIERR_OK;
    }

    HRESULT writeConverted(SaveStreamPlan& p) {
        // Counts whole output blocks: 1000 bytes at 4 per block are 250 samples. None at all is no
        // error, as a converter may hold sound back until later.
        const LONG samples = static_cast<LONG>(converted_.size() / p.outBlock);
        if (samples == 0) return AVIERR_OK;
        HRESULT hr = AVIStreamWrite(p.target.get(), targetPos(p), samples, converted_.data(),
                                    samples * p.outBlock, AVIIF_KEYFRAME, nullptr, nullptr);
        if (SUCCEEDED(hr)) p.written += samples;
        return hr;
    }

    // Scratch space shared by all streams of a save, so its memory is reused; the contents mean
    // nothing from one call to the next.
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> converted_;
    std::vector<uint8_t> repaired_;
};

}  // namespace

HRESULT writeInterleaved(std::vector<SaveStreamPlan>& plans, DWORD interleaveFrames,
                         AVISAVECALLBACK progress) {
    Period period;
    for (const SaveStreamPlan& p : plans) {
        if (p.info.fccType == streamtypeVIDEO && timed(p) && p.length > 0) {
            // At 30000/1001 frames per second, one frame makes a period of 1001/30000 s. Zero
            // frames count as one, since an empty period would make periodReaching divide by zero.
            period.num = Wide{std::max<DWORD>(interleaveFrames, 1)} * p.info.dwScale;
            period.den = p.info.dwRate;
            break;
        }
    }
    int64_t total = 0;
    for (const SaveStreamPlan& p : plans)
        total = std::max(total, periodReaching(p, p.length, period));

    Progress reporter(progress);
    if (!reporter.report(0)) return AVIERR_USERABORT;
    SampleCopier copier;
    for (int64_t k = total > 0 ? 1 : 0; k > 0;) {
        for (SaveStreamPlan& p : plans) {
            const int64_t end = endAfter(p, k, period);
            if (end <= p.done) continue;
            HRESULT hr = copier.copyTo(p, end);
            if (FAILED(hr)) return hr;
        }
        // The product is widened because k times 100 may not fit 64 bits; total is above zero
        // whenever the loop runs.
        if (!reporter.report(static_cast<int>(Wide{std::min(k, total)} * 100 / total)))
            return AVIERR_USERABORT;
        // Periods in which no stream has a sample are skipped, however many there are.
        int64_t next = 0;
        // Looks for the earliest period that brings any unfinished stream its next sample. With
        // one-second periods and one sample every ten seconds, k goes from 10 straight to 20.
        for (const SaveStreamPlan& p : plans) {
            if (p.done >= p.length) continue;
            int64_t reaching = periodReaching(p, p.done + 1, period);
            next = next == 0 ? reaching : std::min(next, reaching);
        }
        // Zero means every stream is finished, as periodReaching gives at least 1 for a further
        // sample. Taking at least k + 1 guarantees the loop moves on.
        k = next == 0 ? 0 : std::max(k + 1, next);
    }
    // Held-back sound can only be flushed now that every stream has been read to its end.
    for (SaveStreamPlan& p : plans) {
        HRESULT hr = copier.finish(p);
        if (FAILED(hr)) return hr;
    }
    return reporter.report(100) ? AVIERR_OK : AVIERR_USERABORT;
}

}  // namespace host::vfw
