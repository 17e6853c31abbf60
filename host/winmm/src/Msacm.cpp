// The audio codec manager's functions over the driver table and converters of AcmCodec.h.
#include <host/msacm.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "AcmCodec.h"
#include "GuardedCall.h"
#include "MmHandles.h"
#include "WaveFormat.h"

namespace host::audio {
namespace {

// The PCM converter comes first, then the codecs in table order; a driver's id is its entry.
struct DriverEntry {
    WORD tag;
    const char* name;
    DWORD support;
};

// Built once on the first call and never changed afterwards. That matters because the address of
// each element is handed out as a driver id: a later push_back could move the elements and turn
// every id a caller holds stale. Entry 0 is PCM, so codec i of acmDrivers() sits at i + 1.
const std::vector<DriverEntry>& driverEntries() {
    static const std::vector<DriverEntry> entries = [] {
        std::vector<DriverEntry> out;
        out.push_back({WAVE_FORMAT_PCM, "PCM", ACMDRIVERDETAILS_SUPPORTF_CONVERTER});
        for (const AcmDriver& d : acmDrivers())
            out.push_back({d.tag, d.name, ACMDRIVERDETAILS_SUPPORTF_CODEC});
        return out;
    }();
    return entries;
}

// Compares addresses only and never reads through the id, so a stray or stale handle gives null
// instead of a bad read.
const DriverEntry* entryOf(const void* id) {
    for (const DriverEntry& e : driverEntries())
        if (&e == id) return &e;
    return nullptr;
}

// The largest format record of each tag (with its extra bytes), as the platform's drivers give.
DWORD formatSizeOf(WORD tag) {
    // WAVEFORMATEX takes 18 bytes and PCMWAVEFORMAT 16, since it has no cbSize. For ADPCM the
    // extra 32 bytes are 2 for the samples per block, 2 for the number of pairs and 7 * 4 for the
    // pairs, 50 in all. A tag not listed here counts as having no extra bytes.
    switch (tag) {
        case WAVE_FORMAT_PCM:
            return sizeof(PCMWAVEFORMAT);
        case WAVE_FORMAT_ADPCM:
            return sizeof(WAVEFORMATEX) + 32;  // samples per block, 7 coefficient pairs
        case WAVE_FORMAT_IMA_ADPCM:
        case WAVE_FORMAT_GSM610:
            return sizeof(WAVEFORMATEX) + 2;
        case WAVE_FORMAT_MPEG:
            return sizeof(WAVEFORMATEX) + 22;
        case WAVE_FORMAT_MPEGLAYER3:
            return sizeof(WAVEFORMATEX) + 12;
        default:
            return sizeof(WAVEFORMATEX);
    }
}

// Overwrites the fields that callers also use as search keys (index and tag), so a caller must
// read its keys before this runs. cbStruct stays as the caller set it.
void fillTagDetails(const DriverEntry& e, DWORD index, ACMFORMATTAGDETAILSA& out) {
    out.dwFormatTagIndex = index;
    out.dwFormatTag = e.tag;
    out.cbFormatSize = formatSizeOf(e.tag);
    out.fdwSupport = e.support;
    out.cStandardFormats = kStandardFormatCount;
    // strncpy does not end a name that fills its limit. Zeroing the whole field and copying at
    // most size - 1 bytes keeps the last byte zero, so a long name is cut but still terminated.
    std::memset(out.szFormatTag, 0, sizeof out.szFormatTag);
    std::strncpy(out.szFormatTag, e.name, sizeof out.szFormatTag - 1);
}

// Only no driver (any of them) or a driver id names where to look.
bool knownDriver(HACMDRIVER had) {
    return !had || entryOf(had);
}

// One open conversion. The mutex covers a whole acmStreamConvert call, because the converter's
// state, the held output and the scratch buffer must advance together.
class AcmStream {
  public:
    std::mutex mutex;
    std::unique_ptr<AcmConverter> converter;
    // Bytes leave at the front and new ones join at the back, so sound keeps its order across
    // calls however small the caller's buffers are.
    std::deque<BYTE> output;  // made but not yet handed out
    std::vector<BYTE> scratch;
};

// Allocated and never deleted, so the table has no destructor run at exit and stays usable for
// calls made from other static destructors.
HandleTable<AcmStream>& streams() {
    static auto* table = new HandleTable<AcmStream>;
    return *table;
}

// Each of these flags says that the caller has filled in the matching field of the destination
// format and wants it kept.
constexpr DWORD kSuggestFlags = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                                ACM_FORMATSUGGESTF_NSAMPLESPERSEC |
                                ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
constexpr DWORD kConvertFlags =
    ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END;

}  // namespace
}  // namespace host::audio

using namespace host::audio;

extern "C" MMRESULT acmDriverEnum(ACMDRIVERENUMCB fnCallback, DWORD_PTR dwInstance, DWORD fdwEnum) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (!fnCallback) return MMSYSERR_INVALPARAM;
        // The two accepted flags do not change the result: the same entries are reported with or
        // without them.
        if (fdwEnum & ~(ACM_DRIVERENUMF_NOLOCAL | ACM_DRIVERENUMF_DISABLED))
            return MMSYSERR_INVALFLAG;
        for (const DriverEntry& e : driverEntries()) {
            auto id = reinterpret_cast<HACMDRIVERID>(const_cast<DriverEntry*>(&e));
            // A callback that returns FALSE ends the walk early, which still counts as success.
            if (!fnCallback(id, dwInstance, e.support)) break;
        }
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT acmFormatTagDetailsA(HACMDRIVER had, LPACMFORMATTAGDETAILSA paftd,
                                         DWORD fdwDetails) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (!paftd || paftd->cbStruct < sizeof(ACMFORMATTAGDETAILSA)) return MMSYSERR_INVALPARAM;
        if (!knownDriver(had)) return MMSYSERR_INVALHANDLE;
        // With a driver given, the search covers that one entry and its tag index is 0, whatever
        // its place in the whole table. Without one, indexes run over the whole table.
        const DriverEntry* only = had ? entryOf(had) : nullptr;
        const auto& entries = driverEntries();
        // The whole flag word is compared, so a query value combined with any other bit ends in
        // the default case as an invalid flag.
        switch (fdwDetails) {
            case ACM_FORMATTAGDETAILSF_INDEX: {
                if (only) {
                    if (paftd->dwFormatTagIndex != 0) return ACMERR_NOTPOSSIBLE;
                    fillTagDetails(*only, 0, *paftd);
                    return MMSYSERR_NOERROR;
                }
                // With four entries, indexes 0 to 3 are answered and 4 gives ACMERR_NOTPOSSIBLE,
                // which is how a caller counting upwards finds the end.
                if (paftd->dwFormatTagIndex >= entries.size()) return ACMERR_NOTPOSSIBLE;
                const DWORD index = paftd->dwFormatTagIndex;
                fillTagDetails(entries[index], index, *paftd);
                return MMSYSERR_NOERROR;
            }
            case ACM_FORMATTAGDETAILSF_FORMATTAG:
                for (DWORD i = 0; i < entries.size(); ++i) {
                    if (entries[i].tag != paftd->dwFormatTag) continue;
                    // The tag exists but belongs to another driver. The break leaves the loop, not
                    // the switch, and so reaches the ACMERR_NOTPOSSIBLE below.
                    if (only && only != &entries[i]) break;
                    fillTagDetails(entries[i], only ? 0 : i, *paftd);
                    return MMSYSERR_NOERROR;
                }
                return ACMERR_NOTPOSSIBLE;
            case ACM_FORMATTAGDETAILSF_LARGESTSIZE: {
                const DriverEntry* best = nullptr;
                DWORD bestIndex = 0;
                for (DWORD i = 0; i < entries.size(); ++i) {
                    const DriverEntry& e = entries[i];
                    if (only && only != &e) continue;
                    // WAVE_FORMAT_UNKNOWN as the tag means any tag; another value narrows the
                    // search to that tag.
                    if (paftd->dwFormatTag != WAVE_FORMAT_UNKNOWN && e.tag != paftd->dwFormatTag)
                        continue;
                    // The strict comparison keeps the earlier entry when sizes are equal. For
                    // example, IMA ADPCM and GSM 6.10 both need 20 bytes, so whichever is first in
                    // the table stays, until a larger one such as ADPCM with 50 replaces it.
                    if (!best || formatSizeOf(e.tag) > formatSizeOf(best->tag)) {
                        best = &e;
                        bestIndex = i;
                    }
                }
                if (!best) return ACMERR_NOTPOSSIBLE;
                fillTagDetails(*best, only ? 0 : bestIndex, *paftd);
                return MMSYSERR_NOERROR;
            }
            default:
                return MMSYSERR_INVALFLAG;
        }
    });
}

extern "C" MMRESULT acmFormatSuggest(HACMDRIVER had, LPWAVEFORMATEX pwfxSrc, LPWAVEFORMATEX pwfxDst,
                                     DWORD cbwfxDst, DWORD fdwSuggest) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (!pwfxSrc || !pwfxDst) return MMSYSERR_INVALPARAM;
        if (fdwSuggest & ~kSuggestFlags) return MMSYSERR_INVALFLAG;
        if (!knownDriver(had)) return MMSYSERR_INVALHANDLE;
        // A field whose flag is missing is passed as 0, so what the caller's buffer happens to
        // hold there has no effect. A flagged field that holds 0 looks the same as one left open.
        const WORD tag = (fdwSuggest & ACM_FORMATSUGGESTF_WFORMATTAG) ? pwfxDst->wFormatTag : 0;
        const WORD channels = (fdwSuggest & ACM_FORMATSUGGESTF_NCHANNELS) ? pwfxDst->nChannels : 0;
        const DWORD rate =
            (fdwSuggest & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) ? pwfxDst->nSamplesPerSec : 0;
        const WORD bits =
            (fdwSuggest & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) ? pwfxDst->wBitsPerSample : 0;
        std::vector<BYTE> suggested = suggestFormat(pwfxSrc, tag, channels, rate, bits);
        if (suggested.empty()) return ACMERR_NOTPOSSIBLE;
        if (const DriverEntry* e = had ? entryOf(had) : nullptr) {
            // A driver suggests only what it makes or reads.
            WAVEFORMATEX made;
            // The suggestion is a plain byte vector, so its head is copied into a real structure
            // rather than read through a cast pointer. This needs at least sizeof(WAVEFORMATEX)
            // bytes in any suggestion that is not empty.
            std::memcpy(&made, suggested.data(), sizeof made);
            // The PCM entry passes for every pair, so only a codec entry can be refused here, when
            // neither side carries its tag.
            if (e->tag != made.wFormatTag && e->tag != pwfxSrc->wFormatTag &&
                e->tag != WAVE_FORMAT_PCM)
                return ACMERR_NOTPOSSIBLE;
        }
        // A PCM suggestion fits a PCMWAVEFORMAT; cbSize is written when there is room for it.
        WAVEFORMATEX head;
        std::memcpy(&head, suggested.data(), sizeof head);
        const size_t needed =
            head.wFormatTag == WAVE_FORMAT_PCM ? sizeof(PCMWAVEFORMAT) : suggested.size();
        if (cbwfxDst < needed) return MMSYSERR_INVALPARAM;
        // An 18-byte PCM suggestion copied into a 16-byte buffer loses just cbSize. For other tags
        // the check above has already made sure that the whole record fits.
        std::memcpy(pwfxDst, suggested.data(), std::min<size_t>(cbwfxDst, suggested.size()));
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, LPWAVEFORMATEX pwfxSrc,
                                  LPWAVEFORMATEX pwfxDst, LPWAVEFILTER pwfltr, DWORD_PTR, DWORD_PTR,
                                  DWORD fdwOpen) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        const bool query = (fdwOpen & ACM_STREAMOPENF_QUERY) != 0;
        // Cleared before any check, so a failed open, or a query that passes a handle pointer,
        // leaves a null handle behind.
        if (phas) *phas = nullptr;
        if (!pwfxSrc || !pwfxDst || pwfltr || (!query && !phas)) return MMSYSERR_INVALPARAM;
        // Tested ahead of the general flag check, which would otherwise report this flag as
        // invalid rather than unsupported.
        if (fdwOpen & ACM_STREAMOPENF_ASYNC) return MMSYSERR_NOTSUPPORTED;
        if (fdwOpen & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME | CALLBACK_TYPEMASK))
            return MMSYSERR_INVALFLAG;
        if (!knownDriver(had)) return MMSYSERR_INVALHANDLE;
        if (const DriverEntry* e = had ? entryOf(had) : nullptr) {
            // One matching side is enough: the PCM entry may open ADPCM to PCM as well as PCM to
            // PCM, while a codec entry needs its own tag on either side.
            if (e->tag != pwfxSrc->wFormatTag && e->tag != pwfxDst->wFormatTag)
                return ACMERR_NOTPOSSIBLE;
        }
        auto stream = std::make_shared<AcmStream>();
        // A query builds the converter too and then drops it, so its answer rests on the same test
        // as a real open.
        stream->converter = AcmConverter::make(pwfxSrc, pwfxDst);
        if (!stream->converter) return ACMERR_NOTPOSSIBLE;
        if (query) return MMSYSERR_NOERROR;
        *phas = streams().insert<HACMSTREAM>(std::move(stream));
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, LPDWORD pdwOutputBytes,
                                  DWORD fdwSize) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (!pdwOutputBytes) return MMSYSERR_INVALPARAM;
        auto stream = streams().find(has);
        if (!stream) return MMSYSERR_INVALHANDLE;
        if (fdwSize != ACM_STREAMSIZEF_SOURCE && fdwSize != ACM_STREAMSIZEF_DESTINATION)
            return MMSYSERR_INVALFLAG;
        // The meaning of cbInput turns with the flag: for SOURCE it is a source length and the
        // answer is the most output it can give; for DESTINATION it is a destination length and
        // the answer is the input for it.
        const size_t size = fdwSize == ACM_STREAMSIZEF_SOURCE
                                ? stream->converter->maxOutputFor(cbInput)
                                : stream->converter->inputFor(cbInput);
        // A size of 0, for instance when no conversion comes out of so short a length, is an
        // error, and the caller's variable is left unwritten.
        if (size == 0) return ACMERR_NOTPOSSIBLE;
        *pdwOutputBytes = static_cast<DWORD>(size);
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT acmStreamPrepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash,
                                           DWORD fdwPrepare) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (!pash || pash->cbStruct < sizeof(ACMSTREAMHEADER) || !pash->pbSrc || !pash->pbDst)
            return MMSYSERR_INVALPARAM;
        if (fdwPrepare != 0) return MMSYSERR_INVALFLAG;
        if (!streams().find(has)) return MMSYSERR_INVALHANDLE;
        if (pash->fdwStatus & ACMSTREAMHEADER_STATUSF_INQUEUE) return ACMERR_BUSY;
        // The prepared lengths bound every later conversion with this header.
        pash->dwReservedDriver[0] = pash->cbSrcLength;
        pash->dwReservedDriver[1] = pash->cbDstLength;
        // Preparing a header again is allowed and replaces the recorded lengths with the current
        // ones.
        pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash,
                                             DWORD fdwUnprepare) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (!pash || pash->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
        if (fdwUnprepare != 0) return MMSYSERR_INVALFLAG;
        // The stream must still be open, so headers have to be unprepared before acmStreamClose.
        if (!streams().find(has)) return MMSYSERR_INVALHANDLE;
        if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
        if (pash->fdwStatus & ACMSTREAMHEADER_STATUSF_INQUEUE) return ACMERR_BUSY;
        pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT acmStreamConvert(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwConvert) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (!pash || pash->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
        if (fdwConvert & ~kConvertFlags) return MMSYSERR_INVALFLAG;
        auto stream = streams().find(has);
        if (!stream) return MMSYSERR_INVALHANDLE;
        if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
        // A caller may shorten the lengths between calls but not exceed the prepared ones: after
        // preparing 4096 source bytes, 1000 is accepted and 4097 is refused.
        if (pash->cbSrcLength > pash->dwReservedDriver[0] ||
            pash->cbDstLength > pash->dwReservedDriver[1])
            return MMSYSERR_INVALPARAM;
        std::lock_guard<std::mutex> guard(stream->mutex);
        // Reset before the work, so a conversion that fails leaves the header not done and with no
        // input used.
        pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
        pash->cbSrcLengthUsed = 0;
        // Output kept from an earlier call goes first; new input is taken only once it is out.
        if (stream->output.size() < pash->cbDstLength) {
            const bool end = (fdwConvert & ACM_STREAMCONVERTF_END) != 0;
            stream->scratch.clear();
            const long taken =
                stream->converter->convert(pash->pbSrc, pash->cbSrcLength, end, stream->scratch);
            // The new bytes are still only in scratch here, so a failure leaves the output held
            // from earlier calls intact.
            if (taken < 0) return ACMERR_NOTPOSSIBLE;
            pash->cbSrcLengthUsed = static_cast<DWORD>(taken);
            stream->output.insert(stream->output.end(), stream->scratch.begin(),
                                  stream->scratch.end());
        }
        const size_t n = std::min<size_t>(stream->output.size(), pash->cbDstLength);
        std::copy_n(stream->output.begin(), n, pash->pbDst);
        stream->output.erase(stream->output.begin(), stream->output.begin() + ptrdiff_t(n));
        pash->cbDstLengthUsed = static_cast<DWORD>(n);
        pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (fdwClose != 0) return MMSYSERR_INVALFLAG;
        // Output still held in the stream is not delivered by closing; a caller that wants it must
        // convert until none is left.
        return streams().remove(has) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
    });
}
