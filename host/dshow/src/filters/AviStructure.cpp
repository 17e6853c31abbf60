/*
 * Maps an AVI file's layout into one AviStreamStructure for each stream, reading headers and
 * indexes but not the pictures or sound. readAviStructure checks the RIFF head, scans the
 * top-level chunks, passes the header list to parseHeaderList and parseStreamList, and then picks
 * where the chunk table comes from. The index readers and walkMovi both enter chunks through
 * addChunk, which numbers samples by a running count, so chunks have to arrive in play order for
 * timeOf and chunkAt to be right. A stream's place in the vector is its number in the data chunk
 * ids, so the headers must be parsed before any chunk is entered.
 */
#include "filters/AviStructure.h"

#include <host/vfwmsgs.h>

#include <algorithm>

namespace {

// The first character lands in the lowest byte, so the result equals what le32 gives for the same
// bytes in a file: 'RIFF' becomes 0x46464952. Going through BYTE keeps a negative char from
// filling the upper bits.
constexpr DWORD fourcc(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<BYTE>(a)) |
           static_cast<DWORD>(static_cast<BYTE>(b)) << 8 |
           static_cast<DWORD>(static_cast<BYTE>(c)) << 16 |
           static_cast<DWORD>(static_cast<BYTE>(d)) << 24;
}

constexpr DWORD kRiff = fourcc('R', 'I', 'F', 'F');
constexpr DWORD kAvi = fourcc('A', 'V', 'I', ' ');
constexpr DWORD kList = fourcc('L', 'I', 'S', 'T');
constexpr DWORD kHdrl = fourcc('h', 'd', 'r', 'l');
constexpr DWORD kStrl = fourcc('s', 't', 'r', 'l');
constexpr DWORD kStrh = fourcc('s', 't', 'r', 'h');
constexpr DWORD kStrf = fourcc('s', 't', 'r', 'f');
constexpr DWORD kMovi = fourcc('m', 'o', 'v', 'i');
constexpr DWORD kRec = fourcc('r', 'e', 'c', ' ');
constexpr DWORD kIdx1 = fourcc('i', 'd', 'x', '1');
constexpr DWORD kIndx = fourcc('i', 'n', 'd', 'x');
constexpr DWORD kAvix = fourcc('A', 'V', 'I', 'X');
// OpenDML index types, and the size bit of a standard index entry that marks a delta frame.
constexpr BYTE kIndexOfIndexes = 0x00;
constexpr BYTE kIndexOfChunks = 0x01;
constexpr DWORD kDeltaFrame = 0x80000000u;
// Bytes ahead of the first entry in both kinds of OpenDML index.
constexpr DWORD kIndexHeader = 24;
constexpr DWORD kKeyFrame = 0x10;
// Header lists and indexes are read whole; a larger one is not a file this reader takes.
constexpr DWORD kLargestHeader = 1u << 20;
// Both limits fit a LONG, so a length checked against them can be cast for SyncRead without
// turning negative.
constexpr DWORD kLargestIndex = 256u << 20;
// A data chunk id has two decimal digits for the stream, which can name 00 to 99.
constexpr size_t kMostStreams = 100;

DWORD le32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
           static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[3]) << 24;
}

// The halves are joined unsigned so that a set top bit in the low half does not spread into the
// high one. A value with its own top bit set comes out negative, which the callers test for.
LONGLONG le64(const BYTE* p) {
    return static_cast<LONGLONG>(static_cast<ULONGLONG>(le32(p)) |
                                 static_cast<ULONGLONG>(le32(p + 4)) << 32);
}

// SyncRead reports a short read as S_FALSE, which is a success code and would pass a FAILED test.
// It becomes an error here, so on success the buffer is full.
HRESULT readAt(IAsyncReader* reader, LONGLONG position, LONG length, BYTE* buffer) {
    HRESULT hr = reader->SyncRead(position, length, buffer);
    if (hr == S_FALSE) {
        return VFW_E_INVALID_FILE_FORMAT;
    }
    return hr;
}

// The stream number of a data chunk id ("01wb"), or -1.
int streamOf(DWORD id) {
    // le32 puts the id's first character in the low byte, so that byte is the tens digit: "12dc"
    // gives 1 * 10 + 2 = 12. An id such as "ix01" starts with a letter and gives -1.
    const int high = static_cast<int>(id & 0xFF) - '0';
    const int low = static_cast<int>((id >> 8) & 0xFF) - '0';
    if (high < 0 || high > 9 || low < 0 || low > 9) {
        return -1;
    }
    return high * 10 + low;
}

// Walks the chunks inside one 'strl' list, whose type code the caller has already stepped over.
// Chunks with other ids are skipped, and fewer than eight bytes left at the end are ignored.
HRESULT parseStreamList(const BYTE* data, DWORD size, AviStreamStructure* stream) {
    bool haveHeader = false;
    for (DWORD at = 0; at + 8 <= size;) {
        const DWORD id = le32(data + at);
        const DWORD length = le32(data + at + 4);
        // The loop condition keeps size - at - 8 from wrapping, while at + 8 + length could pass
        // 32 bits with a damaged length.
        if (length > size - at - 8) {
            return VFW_E_INVALID_FILE_FORMAT;
        }
        const BYTE* body = data + at + 8;
        if (id == kStrh) {
            // The last field taken is the four bytes at 44, so 48 bytes are the least that can be
            // read.
            if (length < 48) {
                return VFW_E_INVALID_FILE_FORMAT;
            }
            stream->fccType = le32(body);
            stream->fccHandler = le32(body + 4);
            stream->scale = le32(body + 20);
            stream->rate = le32(body + 24);
            stream->start = le32(body + 28);
            stream->suggestedBufferSize = le32(body + 36);
            stream->sampleSize = le32(body + 44);
            haveHeader = true;
        } else if (id == kStrf) {
            stream->format.assign(body, body + length);
        } else if (id == kIndx && length >= kIndexHeader && body[3] == kIndexOfIndexes &&
                   body[0] == 4) {
            // A super-index: one entry (offset, size, duration) per RIFF part's index.
            const DWORD entries = std::min<DWORD>(le32(body + 4), (length - kIndexHeader) / 16);
            // The count from the file is capped by the entries the chunk has room for: a length of
            // 56 leaves (56 - 24) / 16 = 2, whatever the header claims.
            for (DWORD i = 0; i < entries; ++i) {
                const LONGLONG offset = le64(body + kIndexHeader + 16 * i);
                // Offset zero is where the file's own RIFF head lies, so it cannot name an index;
                // negative values are dropped as well.
                if (offset > 0) stream->indexChunks.push_back(offset);
            }
        }
        // RIFF pads chunks to an even length without counting the pad byte: a chunk of length 5 at
        // 0 puts the next one at 8 + 5 + 1 = 14.
        at += 8 + length + (length & 1);
    }
    // timeOf divides by rate and chunkAt by scale, so a stream with either at zero is refused
    // here.
    if (!haveHeader || stream->scale == 0 || stream->rate == 0) {
        return VFW_E_INVALID_FILE_FORMAT;
    }
    return S_OK;
}

// Only 'strl' lists are taken, and their order sets the stream numbers. One bad stream fails the
// whole list, because leaving it out would shift the number of each stream after it.
HRESULT parseHeaderList(const BYTE* data, DWORD size, std::vector<AviStreamStructure>* streams) {
    for (DWORD at = 0; at + 8 <= size;) {
        const DWORD id = le32(data + at);
        const DWORD length = le32(data + at + 4);
        if (length > size - at - 8) {
            return VFW_E_INVALID_FILE_FORMAT;
        }
        if (id == kList && length >= 4 && le32(data + at + 8) == kStrl) {
            if (streams->size() == kMostStreams) {
                return VFW_E_INVALID_FILE_FORMAT;
            }
            AviStreamStructure stream;
            // Steps over the id, the length and the list type, 12 bytes in all; the type is
            // counted in length, hence the 4 taken off.
            HRESULT hr = parseStreamList(data + at + 12, length - 4, &stream);
            if (FAILED(hr)) {
                return hr;
            }
            streams->push_back(std::move(stream));
        }
        at += 8 + length + (length & 1);
    }
    return streams->empty() ? VFW_E_INVALID_FILE_FORMAT : S_OK;
}

// The chunk starts at the count reached so far. With a sampleSize of 4, a chunk of 4096 bytes adds
// 1024 samples; with a sampleSize of 0 it adds one, whatever its size. firstSample therefore does
// not decrease along the list, which the binary search in chunkAt needs.
void addChunk(AviStreamStructure* stream, LONGLONG offset, DWORD size, bool key) {
    AviChunk chunk{offset, size, key, stream->sampleCount};
    stream->chunks.push_back(chunk);
    stream->sampleCount += stream->sampleSize ? size / stream->sampleSize : 1;
    stream->largestChunk = std::max(stream->largestChunk, size);
}

HRESULT readIndex(IAsyncReader* reader, LONGLONG position, DWORD size, LONGLONG moviType,
                  LONGLONG fileLength, std::vector<AviStreamStructure>* streams) {
    std::vector<BYTE> index(size);
    HRESULT hr = readAt(reader, position, static_cast<LONG>(size), index.data());
    if (FAILED(hr)) {
        return hr;
    }
    // Offsets count from the 'movi' list's type, or in some writers' files from the file's start:
    // the first data entry says which.
    LONGLONG base = moviType;
    // Tries the first data entry's offset as a place in the file: if the same id stands there,
    // offsets are absolute. With the list type at 2048 and an offset of 4, the bytes at 4 are the
    // RIFF length, not the id, so the base stays 2048.
    for (DWORD at = 0; at + 16 <= size; at += 16) {
        const DWORD id = le32(&index[at]);
        if (streamOf(id) < 0) {
            continue;
        }
        BYTE header[4] = {};
        const LONGLONG offset = le32(&index[at + 8]);
        if (SUCCEEDED(reader->SyncRead(offset, 4, header)) && le32(header) == id) {
            base = 0;
        }
        break;
    }
    for (DWORD at = 0; at + 16 <= size; at += 16) {
        const int number = streamOf(le32(&index[at]));
        // Entries for 'rec ' lists and for streams the headers do not describe are passed over.
        if (number < 0 || static_cast<size_t>(number) >= streams->size()) {
            continue;
        }
        // An idx1 offset points at the chunk's header, so 8 more bytes lead to the data: base 2048
        // and offset 4 give 2060. The sum is 64-bit because base is.
        const LONGLONG data = base + le32(&index[at + 8]) + 8;
        const DWORD length = le32(&index[at + 12]);
        if (data + length > fileLength) {
            continue;  // cut off with the end of the file
        }
        addChunk(&(*streams)[static_cast<size_t>(number)], data, length,
                 (le32(&index[at + 4]) & kKeyFrame) != 0);
    }
    return S_OK;
}

// One 'ix##' chunk of a stream: entries of a data offset from the index's base and a size whose
// top bit marks a delta frame.
HRESULT readStandardIndex(IAsyncReader* reader, LONGLONG position, LONGLONG fileLength,
                          AviStreamStructure* stream) {
    BYTE header[8] = {};
    if (position < 0 || position + 8 > fileLength ||
        reader->SyncRead(position, 8, header) != S_OK) {
        return S_OK;  // an index cut off with the file: the chunks it lists are too
    }
    const DWORD length = le32(header + 4);
    // Only an oversized index fails the file. One too short for its header, or running past the
    // end, adds no chunks and the stream keeps what its other indexes list.
    if (length < kIndexHeader || length > kLargestIndex || position + 8 + length > fileLength) {
        return length > kLargestIndex ? VFW_E_INVALID_FILE_FORMAT : S_OK;
    }
    std::vector<BYTE> index(length);
    HRESULT hr = readAt(reader, position + 8, static_cast<LONG>(length), index.data());
    if (FAILED(hr)) {
        return hr;
    }
    // The entry width of two DWORDs has to match the 8-byte step of the loop below.
    if (index[3] != kIndexOfChunks || index[0] != 2) {
        return VFW_E_INVALID_FILE_FORMAT;
    }
    const DWORD entries = std::min<DWORD>(le32(&index[4]), (length - kIndexHeader) / 8);
    // Entries hold 32-bit offsets from this 64-bit base, which lets an index describe data beyond
    // 4 GB. They point straight at the data, so no 8 is added as it is for idx1.
    const LONGLONG base = le64(&index[12]);
    for (DWORD i = 0; i < entries; ++i) {
        const BYTE* entry = &index[kIndexHeader + 8 * i];
        const DWORD size = le32(entry + 4);
        const LONGLONG data = base + le32(entry);
        // The top bit has to go before the size is used: 0x80000400 is a delta frame of 1024
        // bytes.
        const DWORD bytes = size & ~kDeltaFrame;
        if (base < 0 || data + bytes > fileLength) {
            continue;
        }
        addChunk(stream, data, bytes, (size & kDeltaFrame) == 0);
    }
    return S_OK;
}

// Steps from one chunk header to the next, starting just past the list type. A failed or short
// read ends the walk with the chunks found so far, and the result is still S_OK.
HRESULT walkMovi(IAsyncReader* reader, LONGLONG position, LONGLONG end,
                 std::vector<AviStreamStructure>* streams) {
    while (position + 8 <= end) {
        BYTE header[12] = {};
        if (reader->SyncRead(position, 8, header) != S_OK) {
            break;
        }
        const DWORD id = le32(header);
        const DWORD length = le32(header + 4);
        if (id == kList) {
            // A 'rec ' list groups chunks: its contents are walked in place.
            if (reader->SyncRead(position + 8, 4, header + 8) != S_OK) {
                break;
            }
            if (le32(header + 8) == kRec) {
                // Moves past the list's header and type only, so the next turn meets its first
                // inner chunk. Other lists are stepped over whole.
                position += 12;
                continue;
            }
        } else if (streamOf(id) >= 0 && static_cast<size_t>(streamOf(id)) < streams->size() &&
                   position + 8 + length <= end) {
            // Without an index every chunk counts as a key frame: nothing says otherwise.
            addChunk(&(*streams)[static_cast<size_t>(streamOf(id))], position + 8, length, true);
        }
        // The sum is made in 64 bits, since a length near 4 GB would wrap in 32 and send the walk
        // backwards. Each step is at least 8 bytes, so the loop ends.
        position += 8 + static_cast<LONGLONG>(length) + (length & 1);
    }
    return S_OK;
}

}  // namespace

namespace {

// Damaged headers can give times no clock reaches: they stop at the largest one.
LONGLONG clampedToTime(double value) {
    constexpr double kLargest = 9.0e18;
    // Written as a negated test so that NaN, which fails every comparison, is caught here too and
    // does not reach the integer cast. The limit lies a little under the largest 64-bit value,
    // about 9.22e18.
    if (!(value < kLargest)) {
        return static_cast<LONGLONG>(kLargest);
    }
    return value > -kLargest ? static_cast<LONGLONG>(value) : -static_cast<LONGLONG>(kLargest);
}

}  // namespace

// Works in double because sample * 10000000 could overflow 64 bits. Sample 30 at scale 1001 and
// rate 30000 gives 10010000, just over a second. The stream's start field is not added.
REFERENCE_TIME AviStreamStructure::timeOf(LONGLONG sample) const {
    return clampedToTime(static_cast<double>(sample) * 10000000.0 * scale / rate);
}

// Inverts timeOf and then searches by sample. With chunks starting at 0, 1024 and 2048, sample
// 1500 finds 2048 as the first later start and steps back to index 1. A time before the first
// chunk gives 0, and so does an empty list, so callers must check chunks before using the index.
size_t AviStreamStructure::chunkAt(REFERENCE_TIME time, bool key) const {
    if (chunks.empty()) {
        return 0;
    }
    const LONGLONG sample = clampedToTime(static_cast<double>(time) * rate / (10000000.0 * scale));
    auto after = std::upper_bound(chunks.begin(), chunks.end(), sample,
                                  [](LONGLONG s, const AviChunk& c) { return s < c.firstSample; });
    size_t index = after == chunks.begin() ? 0 : static_cast<size_t>(after - chunks.begin() - 1);
    // Stops at the first chunk even if that one is not a key chunk.
    while (key && index > 0 && !chunks[index].key) {
        --index;
    }
    return index;
}

HRESULT readAviStructure(IAsyncReader* reader, std::vector<AviStreamStructure>* streams) {
    streams->clear();
    LONGLONG total = 0, available = 0;
    HRESULT hr = reader->Length(&total, &available);
    if (FAILED(hr)) {
        return hr;
    }
    BYTE head[12] = {};
    if (total < 12 || reader->SyncRead(0, 12, head) != S_OK || le32(head) != kRiff ||
        le32(head + 8) != kAvi) {
        return VFW_E_INVALID_FILE_FORMAT;
    }
    // The size in the head may exceed what a cut file holds, so the scan stops at whichever end
    // comes first.
    const LONGLONG riffEnd = std::min<LONGLONG>(total, 8 + static_cast<LONGLONG>(le32(head + 4)));
    LONGLONG moviType = -1, moviEnd = -1;
    LONGLONG indexAt = -1;
    DWORD indexSize = 0;
    for (LONGLONG at = 12; at + 8 <= riffEnd;) {
        BYTE chunk[12] = {};
        // Twelve bytes are read to get a list's type along with its header. A short read that
        // reaches past the end of the file finishes the scan.
        if (reader->SyncRead(at, 12, chunk) == S_FALSE && at + 12 > total) {
            break;
        }
        const DWORD id = le32(chunk);
        const DWORD length = le32(chunk + 4);
        if (id == kList && le32(chunk + 8) == kHdrl) {
            // The header list has to be present in full, unlike the 'movi' list, whose end is
            // merely capped to the file.
            if (length < 4 || length > kLargestHeader || at + 8 + length > total) {
                return VFW_E_INVALID_FILE_FORMAT;
            }
            std::vector<BYTE> list(length - 4);
            hr = readAt(reader, at + 12, static_cast<LONG>(list.size()), list.data());
            if (FAILED(hr)) {
                return hr;
            }
            hr = parseHeaderList(list.data(), static_cast<DWORD>(list.size()), streams);
            if (FAILED(hr)) {
                streams->clear();
                return hr;
            }
        } else if (id == kList && le32(chunk + 8) == kMovi) {
            // Points at the list's type code, the place idx1 offsets count from; the first chunk
            // lies 4 bytes further on.
            moviType = at + 8;
            moviEnd = std::min<LONGLONG>(total, at + 8 + static_cast<LONGLONG>(length));
        } else if (id == kIdx1 && length <= kLargestIndex && at + 8 + length <= total) {
            // Only its place is kept for now: reading it needs moviType and the streams, and it is
            // not read at all when OpenDML indexes serve every stream.
            indexAt = at + 8;
            indexSize = length;
        }
        at += 8 + static_cast<LONGLONG>(length) + (length & 1);
    }
    if (streams->empty() || moviType < 0) {
        streams->clear();
        return VFW_E_INVALID_FILE_FORMAT;
    }
    const bool openDml = std::all_of(streams->begin(), streams->end(),
                                     [](const auto& s) { return !s.indexChunks.empty(); });
    // These indexes cover the AVIX parts too, so this branch returns before the later parts are
    // walked; otherwise their chunks would be entered twice.
    if (openDml) {
        for (auto& stream : *streams) {
            for (LONGLONG position : stream.indexChunks) {
                hr = readStandardIndex(reader, position, total, &stream);
                if (FAILED(hr)) {
                    streams->clear();
                    return hr;
                }
            }
        }
        return S_OK;
    }
    hr = indexAt >= 0 ? readIndex(reader, indexAt, indexSize, moviType, total, streams)
                      : walkMovi(reader, moviType + 4, moviEnd, streams);
    // The parts that follow the first RIFF, each with a 'movi' list of its own.
    for (LONGLONG at = 8 + static_cast<LONGLONG>(le32(head + 4)) + (le32(head + 4) & 1);
         SUCCEEDED(hr) && at + 12 <= total;) {
        BYTE part[12] = {};
        // Anything but another AVIX part ends the search, and the chunks gathered so far stand.
        if (reader->SyncRead(at, 12, part) != S_OK || le32(part) != kRiff ||
            le32(part + 8) != kAvix) {
            break;
        }
        const LONGLONG partEnd = std::min<LONGLONG>(total, at + 8 + le32(part + 4));
        for (LONGLONG inner = at + 12; inner + 12 <= partEnd;) {
            BYTE chunk[12] = {};
            if (reader->SyncRead(inner, 12, chunk) != S_OK) {
                break;
            }
            const DWORD length = le32(chunk + 4);
            if (le32(chunk) == kList && le32(chunk + 8) == kMovi) {
                hr =
                    walkMovi(reader, inner + 12,
                             std::min<LONGLONG>(partEnd, inner + 8 + static_cast<LONGLONG>(length)),
                             streams);
            }
            inner += 8 + static_cast<LONGLONG>(length) + (length & 1);
        }
        at += 8 + static_cast<LONGLONG>(le32(part + 4)) + (le32(part + 4) & 1);
    }
    // When the idx1 read fails, the streams have headers but no chunks, so they are not handed
    // out.
    if (FAILED(hr)) {
        streams->clear();
    }
    return hr;
}
