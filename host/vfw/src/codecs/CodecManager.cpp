// The codec manager: finds installed codecs, opens instances behind HIC handles and passes the
// messages to them after checking what it can of their arguments.
#include <host/vcm.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "codecs/CodecTable.h"
#include "frames/DibLayout.h"
#include "streams/HandleTable.h"

using namespace host::vfw;

namespace {

// What a HIC stands for. The handle table and each running message hold it by shared_ptr, so the
// instance lasts until the last of them lets go. The entry is borrowed from the installed codecs
// and supplies the texts and flags for ICM_GETINFO, while the instance does the codec's work.
struct OpenCodec {
    const CodecEntry* entry;
    std::mutex lock;  // one message at a time per instance
    std::unique_ptr<CodecInstance> instance;
};

// Below this a handler argument is an index: no four-character code of printable letters is so
// small, and the table holds more than 256 codecs.
constexpr DWORD kFirstHandlerCode = 0x10000;

// One table for the process, made on first use.
HandleTable<OpenCodec>& openCodecs() {
    static HandleTable<OpenCodec> table;
    return table;
}

// Type 0 stands for any type.
bool typeMatches(const CodecEntry& e, DWORD fccType) {
    return fccType == 0 || sameHandler(e.fccType, fccType);
}

// The first match wins, so the order of installedCodecs() decides between codecs that handle the
// same code.
const CodecEntry* findEntry(DWORD fccType, DWORD fccHandler) {
    for (const CodecEntry& e : installedCodecs()) {
        if (typeMatches(e, fccType) && e.handles(fccHandler)) return &e;
    }
    return nullptr;
}

const CodecEntry* entryAt(DWORD fccType, DWORD index) {
    for (const CodecEntry& e : installedCodecs()) {
        // The index counts matching entries alone, because && leaves it untouched for the others.
        // With entries of types A, B, A, index 1 of type A is the third entry.
        if (typeMatches(e, fccType) && index-- == 0) return &e;
    }
    return nullptr;
}

// Copies at most N - 1 characters and always ends the text, so a 16-character field holds 15. A
// null source gives an empty text.
template <size_t N>
void copyText(WCHAR (&to)[N], const char16_t* from) {
    size_t i = 0;
    for (; from != nullptr && from[i] != 0 && i + 1 < N; ++i) to[i] = from[i];
    to[i] = 0;
}

ICINFO infoOf(const CodecEntry& e) {
    // Zeroed so that the unused ends of the text fields carry no stray memory to the caller.
    ICINFO info{};
    info.dwSize = sizeof(ICINFO);
    info.fccType = e.fccType;
    info.fccHandler = e.fccHandler;
    info.dwFlags = e.flags;
    info.dwVersion = e.version;
    info.dwVersionICM = ICVERSION;
    copyText(info.szName, e.name.c_str());
    copyText(info.szDescription, e.description.c_str());
    copyText(info.szDriver, e.driver.c_str());
    return info;
}

// The handle is the table's number in the form of a pointer. It is used for lookup and must not be
// dereferenced.
HIC toHandle(uintptr_t h) {
    return reinterpret_cast<HIC>(h);
}
uintptr_t fromHandle(HIC h) {
    return reinterpret_cast<uintptr_t>(h);
}

// Message parameters carry pointers as integers; a zero parameter becomes a null header, which
// formatsUsable deals with.
const BITMAPINFOHEADER* header(DWORD_PTR p) {
    return reinterpret_cast<const BITMAPINFOHEADER*>(p);
}

// Input formats must be plausible; an output format may be absent where the message allows it.
bool formatsUsable(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out, bool outRequired) {
    if (in == nullptr || !dib::plausible(*in)) return false;
    if (out == nullptr) return !outRequired;
    return dib::plausible(*out);
}

// Turns a message and its two raw parameters into a call on the instance. ICSendMessage calls it
// with the instance's lock held and inside guarded, so the cases need no locking and may throw.
LRESULT dispatch(OpenCodec& codec, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2) {
    CodecInstance& c = *codec.instance;
    switch (msg) {
        case ICM_GETINFO: {
            if (dw1 == 0) return ICERR_BADPARAM;
            ICINFO info = infoOf(*codec.entry);
            // The caller's buffer size limits the copy. With 24 bytes it gets the six numbers
            // before szName and none of the texts, and the result is 24. dwSize inside still
            // states the full size.
            size_t bytes = std::min<size_t>(static_cast<DWORD>(dw2), sizeof info);
            std::memcpy(reinterpret_cast<void*>(dw1), &info, bytes);
            return static_cast<LRESULT>(bytes);
        }
        case ICM_DECOMPRESS_QUERY:
            // The output may be null in a query, which then asks about the input alone.
            if (!formatsUsable(header(dw1), header(dw2), false)) return ICERR_BADFORMAT;
            return c.decompressQuery(header(dw1), header(dw2));
        case ICM_DECOMPRESS_GET_FORMAT:
            // dw2 is not checked as a format, because it is the place the answer goes to. With dw2
            // zero the caller is asking how many bytes that answer needs.
            if (!formatsUsable(header(dw1), nullptr, false)) return ICERR_BADFORMAT;
            if (dw2 == 0) return c.decompressFormatSize(header(dw1));
            return c.decompressFormat(header(dw1), reinterpret_cast<BITMAPINFOHEADER*>(dw2));
        case ICM_DECOMPRESS_BEGIN:
            // Unlike a query, this needs both formats.
            if (!formatsUsable(header(dw1), header(dw2), true)) return ICERR_BADFORMAT;
            return c.decompressBegin(header(dw1), header(dw2));
        case ICM_DECOMPRESS: {
            const auto* frame = reinterpret_cast<const ICDECOMPRESS*>(dw1);
            // For messages that pass a structure, dw2 is its size. A smaller one is refused, since
            // reading the fields would run past its end.
            if (frame == nullptr || dw2 < sizeof(ICDECOMPRESS)) return ICERR_BADPARAM;
            // Each frame brings its own format pointers, so they are checked again here; those
            // seen at ICM_DECOMPRESS_BEGIN prove nothing about them.
            if (!formatsUsable(frame->lpbiInput, frame->lpbiOutput, true)) return ICERR_BADFORMAT;
            return c.decompress(*frame);
        }
        case ICM_DECOMPRESS_END:
            return c.decompressEnd();
        case ICM_COMPRESS_QUERY:
            if (!formatsUsable(header(dw1), header(dw2), false)) return ICERR_BADFORMAT;
            return c.compressQuery(header(dw1), header(dw2));
        case ICM_COMPRESS_GET_FORMAT:
            if (!formatsUsable(header(dw1), nullptr, false)) return ICERR_BADFORMAT;
            if (dw2 == 0) return c.compressFormatSize(header(dw1));
            return c.compressFormat(header(dw1), reinterpret_cast<BITMAPINFOHEADER*>(dw2));
        case ICM_COMPRESS_GET_SIZE:
            // The output format may be missing here too, and the codec is then called with null.
            if (!formatsUsable(header(dw1), header(dw2), false)) return ICERR_BADFORMAT;
            return c.compressSize(header(dw1), header(dw2));
        case ICM_COMPRESS_FRAMES_INFO: {
            const auto* info = reinterpret_cast<const ICCOMPRESSFRAMES*>(dw1);
            if (info == nullptr || dw2 < sizeof(ICCOMPRESSFRAMES)) return ICERR_BADPARAM;
            return c.compressFramesInfo(*info);
        }
        case ICM_COMPRESS_BEGIN:
            if (!formatsUsable(header(dw1), header(dw2), true)) return ICERR_BADFORMAT;
            return c.compressBegin(header(dw1), header(dw2));
        case ICM_COMPRESS: {
            const auto* frame = reinterpret_cast<const ICCOMPRESS*>(dw1);
            // The same size rule as for ICM_DECOMPRESS.
            if (frame == nullptr || dw2 < sizeof(ICCOMPRESS)) return ICERR_BADPARAM;
            if (!formatsUsable(frame->lpbiInput, frame->lpbiOutput, true)) return ICERR_BADFORMAT;
            return c.compress(*frame);
        }
        case ICM_COMPRESS_END:
            return c.compressEnd();
        case ICM_GETDEFAULTQUALITY:
        case ICM_GETDEFAULTKEYFRAMERATE: {
            if (dw1 == 0) return ICERR_BADPARAM;
            // The codec fills a local value, and the caller's variable is written on success
            // alone. A codec without a default leaves it as it was.
            DWORD value = 0;
            LRESULT r = msg == ICM_GETDEFAULTQUALITY ? c.defaultQuality(value)
                                                     : c.defaultKeyFrameRate(value);
            if (r == ICERR_OK) *reinterpret_cast<DWORD*>(dw1) = value;
            return r;
        }
        default:
            return ICERR_UNSUPPORTED;
    }
}

// No exception leaves the manager: running out of memory (a caller's huge frame size, a codec
// that cannot allocate) becomes the call's failure value.
template <class Result, class Body>
Result guarded(Result failure, Body&& body) {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

}  // namespace

extern "C" {

BOOL WINAPI ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* lpicinfo) {
    if (lpicinfo == nullptr) return FALSE;
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        // A small handler is a position among the codecs of the type, so a caller can list them by
        // counting up from 0 until FALSE comes back. Larger values are looked up as codes. No
        // instance is opened for either.
        const CodecEntry* e = fccHandler < kFirstHandlerCode ? entryAt(fccType, fccHandler)
                                                             : findEntry(fccType, fccHandler);
        if (e == nullptr) return FALSE;
        *lpicinfo = infoOf(*e);
        return TRUE;
    });
}

HIC WINAPI ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode) {
    return guarded<HIC>(nullptr, [&]() -> HIC {
        // In contrast to ICInfo, a small value is not taken as an index here.
        const CodecEntry* e = findEntry(fccType, fccHandler);
        // The range test comes before modeBit, which therefore sees no mode above 15.
        if (e == nullptr || wMode > 15 || (e->modes & modeBit(wMode)) == 0) return nullptr;
        auto codec = std::make_shared<OpenCodec>();
        codec->entry = e;
        codec->instance = e->open(wMode);
        // An instance that could not be made is dropped before it reaches the table, so a handle
        // stands for a usable codec.
        if (!codec->instance) return nullptr;
        return toHandle(openCodecs().add(std::move(codec)));
    });
}

LRESULT WINAPI ICClose(HIC hic) {
    // Takes the codec out of the table, so later messages get ICERR_BADHANDLE. A message already
    // running has its own share and can finish before the instance is destroyed.
    return openCodecs().remove(fromHandle(hic)) ? ICERR_OK : ICERR_BADHANDLE;
}

LRESULT WINAPI ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2) {
    // This share keeps the codec alive for the whole call, even if another thread closes the
    // handle meanwhile.
    std::shared_ptr<OpenCodec> codec = openCodecs().find(fromHandle(hic));
    if (!codec) return ICERR_BADHANDLE;
    // Declared after codec, so the lock is let go before the codec can be destroyed. The mutex is
    // not recursive: an instance that sends a message to its own handle while handling one would
    // block.
    std::lock_guard lock(codec->lock);
    return guarded<LRESULT>(ICERR_MEMORY, [&] { return dispatch(*codec, msg, dw1, dw2); });
}

LRESULT WINAPI ICGetInfo(HIC hic, ICINFO* picinfo, DWORD cb) {
    if (picinfo == nullptr) return 0;
    LRESULT r = ICSendMessage(hic, ICM_GETINFO, reinterpret_cast<DWORD_PTR>(picinfo), cb);
    // Error codes are negative and become 0; otherwise the result is the number of bytes copied.
    return r > 0 ? r : 0;
}

// Returns an open handle to the first codec that accepts the formats, or null. The caller has to
// close it with ICClose.
HIC WINAPI ICLocate(DWORD fccType, DWORD fccHandler, LPBITMAPINFOHEADER lpbiIn,
                    LPBITMAPINFOHEADER lpbiOut, WORD wFlags) {
    if (lpbiIn == nullptr) return nullptr;
    // Modes other than the two for compressing are tried as decompression, ICMODE_QUERY among
    // them.
    const bool compressing = wFlags == ICMODE_COMPRESS || wFlags == ICMODE_FASTCOMPRESS;
    if (!compressing && wFlags != ICMODE_DECOMPRESS && wFlags != ICMODE_FASTDECOMPRESS &&
        wFlags != ICMODE_QUERY)
        return nullptr;
    auto tryOne = [&](const CodecEntry& e) -> HIC {
        // wFlags serves as the open mode as well, so a codec that does not offer the mode drops
        // out here, before any query.
        HIC hic = ICOpen(e.fccType, e.fccHandler, wFlags);
        if (hic == nullptr) return nullptr;
        LRESULT r = compressing ? ICCompressQuery(hic, lpbiIn, lpbiOut)
                                : ICDecompressQuery(hic, lpbiIn, lpbiOut);
        if (r == ICERR_OK) return hic;
        // A codec that refuses the formats is closed at once, so the search leaves no open
        // instances behind.
        ICClose(hic);
        return nullptr;
    };
    // The named handler first, then every codec of the type.
    const CodecEntry* named = fccHandler != 0 ? findEntry(fccType, fccHandler) : nullptr;
    if (named != nullptr) {
        if (HIC hic = tryOne(*named)) return hic;
    }
    for (const CodecEntry& e : installedCodecs()) {
        // The named codec has had its turn and is not opened a second time.
        if (&e == named || !typeMatches(e, fccType)) continue;
        if (HIC hic = tryOne(e)) return hic;
    }
    return nullptr;
}

DWORD WINAPI ICDecompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiFormat, LPVOID lpData,
                          LPBITMAPINFOHEADER lpbi, LPVOID lpBits) {
    // Zeroed, so a field that has no parameter here reaches the codec as 0. The structure lives on
    // this stack frame, which is enough because ICSendMessage returns after the codec is done.
    ICDECOMPRESS frame{};
    frame.dwFlags = dwFlags;
    frame.lpbiInput = lpbiFormat;
    frame.lpInput = lpData;
    frame.lpbiOutput = lpbi;
    frame.lpOutput = lpBits;
    return static_cast<DWORD>(
        ICSendMessage(hic, ICM_DECOMPRESS, reinterpret_cast<DWORD_PTR>(&frame), sizeof frame));
}

// Mind the parameter names: lpData is the compressed output here and lpBits the picture that goes
// in. In ICDecompress lpData is the input and lpBits the output.
DWORD WINAPI ICCompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiOutput, LPVOID lpData,
                        LPBITMAPINFOHEADER lpbiInput, LPVOID lpBits, LPDWORD lpckid,
                        LPDWORD lpdwFlags, LONG lFrameNum, DWORD dwFrameSize, DWORD dwQuality,
                        LPBITMAPINFOHEADER lpbiPrev, LPVOID lpPrev) {
    ICCOMPRESS frame{};
    frame.dwFlags = dwFlags;
    frame.lpbiOutput = lpbiOutput;
    frame.lpOutput = lpData;
    frame.lpbiInput = lpbiInput;
    frame.lpInput = lpBits;
    frame.lpckid = lpckid;
    frame.lpdwFlags = lpdwFlags;
    frame.lFrameNum = lFrameNum;
    frame.dwFrameSize = dwFrameSize;
    frame.dwQuality = dwQuality;
    frame.lpbiPrev = lpbiPrev;
    frame.lpPrev = lpPrev;
    // The size passed along is what dispatch compares with ICCOMPRESS before it reads the
    // structure.
    return static_cast<DWORD>(
        ICSendMessage(hic, ICM_COMPRESS, reinterpret_cast<DWORD_PTR>(&frame), sizeof frame));
}

}  // extern "C"
