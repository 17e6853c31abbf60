// Hand-built AVI files for tests: written here from the file layout itself, independently of
// the layer, with the variations real files show (rec lists, idx1 offsets from the movi list
// or the file start, no idx1, JUNK and unknown chunks, OpenDML forms with standard and super
// indexes) and as a base for damaged files.
#pragma once

#include <host/avifile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vfwtest {

// buildAvi turns stream descriptions and layout options into the bytes of a whole AVI file in
// memory. It writes through FixtureBytes, which appends little-endian values and leaves room for
// chunk sizes that are filled in when a chunk is closed. The headers come first, then one movi
// list per RIFF form with the streams' chunks interleaved, while the positions noted on the way
// supply the offsets in the indexes. The helpers at the end make format blocks and ready video and
// audio streams, so a test gives little more than counts and sizes.
struct FixtureStream {
    DWORD type = streamtypeVIDEO;
    DWORD handler = 0;
    DWORD scale = 1;
    DWORD rate = 25;
    DWORD start = 0;
    // With 0 each chunk is one sample of whatever size; otherwise a chunk holds its size divided
    // by this many samples.
    DWORD sampleSize = 0;
    std::vector<uint8_t> format;
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<bool> keys;  // per chunk; missing entries are key frames
    std::string name;
    // Two characters and the terminator. They follow the stream's two digits in a chunk id, as in
    // "01wb".
    char chunkType[3] = "db";
    RECT frame{};  // the header's frame rectangle; empty writes the whole picture
};

// Tests fill this by position, for example {relative, false, true, true} for junk and unknown
// chunks, so the order of the members matters. The defaults give a single form with an idx1.
struct FixtureOptions {
    // The base of the idx1 offsets: relative counts from the list type "movi", absolute from the
    // start of the file.
    enum Index1 { none, relative, absolute };
    Index1 index1 = relative;
    bool recLists = false;
    bool junk = false;     // JUNK chunks in every list
    bool unknown = false;  // chunks of unknown kinds in every list
    int openDmlForms = 0;  // >0: OpenDML with this many RIFF forms
};

// Positions in the buffer are handed out as offsets, not pointers, since the vector may move its
// storage as it grows.
class FixtureBytes {
  public:
    std::vector<uint8_t> bytes;

    size_t put32(uint32_t v) {
        size_t at = bytes.size();
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return at;
    }
    void put16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void put64(uint64_t v) {
        put32(static_cast<uint32_t>(v));
        put32(static_cast<uint32_t>(v >> 32));
    }
    void putFourcc(const char* f) { bytes.insert(bytes.end(), f, f + 4); }
    void putBytes(const std::vector<uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    // Overwrites four bytes that must already exist; the buffer is not extended.
    void set32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void set64(size_t at, uint64_t v) {
        set32(at, static_cast<uint32_t>(v));
        set32(at + 4, static_cast<uint32_t>(v >> 32));
    }
    // Opens a chunk (or, with a list type, a list); returns where its size goes.
    size_t open(const char* id, const char* listType = nullptr) {
        putFourcc(id);
        // The size stays 0 until close is called with this offset. A list type is written after it
        // and so counts as part of the contents.
        size_t at = put32(0);
        if (listType) putFourcc(listType);
        return at;
    }
    // The size runs from behind the size field to the end of the buffer, so inner chunks must be
    // closed before the one around them. The padding byte is added after the size is set: a chunk
    // of 13 bytes records 13 and takes 14, and only the enclosing list counts the extra byte.
    void close(size_t sizeAt) {
        size_t size = bytes.size() - sizeAt - 4;
        set32(sizeAt, static_cast<uint32_t>(size));
        if (size & 1) bytes.push_back(0);
    }
    void chunk(const char* id, const std::vector<uint8_t>& data) {
        size_t at = open(id);
        putBytes(data);
        close(at);
    }
};

// The top byte is made unsigned before the shift, since as an int a value of 0x80 or more would
// run into the sign bit. Four readable bytes are required.
inline uint32_t rd32helper(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Stream 1 with "wb" gives "01wb" and stream 11 gives "11wb". Two decimal digits cover streams 0
// to 99.
inline std::string chunkName(size_t stream, const char* type) {
    std::string s = {static_cast<char>('0' + stream / 10), static_cast<char>('0' + stream % 10),
                     type[0], type[1]};
    return s;
}

inline std::vector<uint8_t> buildAvi(const std::vector<FixtureStream>& streams,
                                     const FixtureOptions& options) {
    FixtureBytes f;
    const bool odml = options.openDmlForms > 0;
    const size_t forms = odml ? static_cast<size_t>(options.openDmlForms) : 1;
    size_t rounds = 0;
    // A round writes one chunk of each stream that still has one, so the longest stream sets the
    // number of rounds.
    for (const auto& s : streams) rounds = std::max(rounds, s.chunks.size());

    // Both chunks have odd sizes, 13 and 3, so a reader that ignores padding loses its place in
    // the list.
    auto extras = [&]() {
        if (options.junk) f.chunk("JUNK", std::vector<uint8_t>(13, 0));
        if (options.unknown) f.chunk("zzzz", std::vector<uint8_t>{1, 2, 3});
    };

    size_t riff = f.open("RIFF", "AVI ");
    size_t hdrl = f.open("LIST", "hdrl");
    size_t avih = f.open("avih");
    size_t mainStream = 0;
    uint32_t usPerFrame = 0;
    uint32_t width = 0, height = 0;
    if (!streams.empty() && streams[0].type == streamtypeVIDEO) {
        // Microseconds per frame: scale 1 and rate 25 give 40000. If the first stream is not
        // video, this and the picture size stay 0.
        usPerFrame = static_cast<uint32_t>(1000000.0 * streams[0].scale / streams[0].rate);
        // Width and height lie at offsets 4 and 8 of the bitmap header, so 12 bytes are enough to
        // read both.
        if (streams[0].format.size() >= 12) {
            width = rd32helper(streams[0].format.data() + 4);
            // A top-down picture has a negative height. In 64 bits even the lowest 32-bit value
            // can be negated without overflow.
            int64_t h = static_cast<int32_t>(rd32helper(streams[0].format.data() + 8));
            height = static_cast<uint32_t>(h < 0 ? -h : h);
        }
    }
    f.put32(usPerFrame);
    f.put32(0);
    f.put32(0);
    f.put32(options.index1 != FixtureOptions::none ? 0x10 : 0);
    // The position is kept because the number of frames in the first form is known only once the
    // movi lists are written.
    size_t totalFramesAt = f.put32(0);
    f.put32(0);
    f.put32(static_cast<uint32_t>(streams.size()));
    f.put32(0);
    f.put32(width);
    f.put32(height);
    for (int i = 0; i < 4; ++i) f.put32(0);
    f.close(avih);
    std::vector<size_t> superAt(streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
        const FixtureStream& s = streams[i];
        size_t strl = f.open("LIST", "strl");
        size_t strh = f.open("strh");
        f.put32(s.type);
        f.put32(s.handler);
        f.put32(0);
        f.put16(0);
        f.put16(0);
        f.put32(0);
        f.put32(s.scale);
        f.put32(s.rate);
        f.put32(s.start);
        // The length is in samples, not chunks: an audio chunk of 200 bytes with a sample size of
        // 2 adds 100, a video chunk adds 1.
        uint32_t length = 0;
        for (const auto& c : s.chunks)
            length += s.sampleSize ? static_cast<uint32_t>(c.size() / s.sampleSize) : 1;
        f.put32(length);
        f.put32(0);
        f.put32(0xFFFFFFFFu);
        f.put32(s.sampleSize);
        // A stream without a rectangle of its own gets the picture size of stream 0, whatever its
        // type.
        const bool ownFrame = s.frame.right > s.frame.left || s.frame.bottom > s.frame.top;
        f.put16(static_cast<uint16_t>(ownFrame ? s.frame.left : 0));
        f.put16(static_cast<uint16_t>(ownFrame ? s.frame.top : 0));
        f.put16(static_cast<uint16_t>(ownFrame ? s.frame.right : width));
        f.put16(static_cast<uint16_t>(ownFrame ? s.frame.bottom : height));
        f.close(strh);
        // Extra chunks between strh and strf make a reader find the format by its id and not by
        // its place.
        extras();
        f.chunk("strf", s.format);
        if (!s.name.empty()) {
            std::vector<uint8_t> name(s.name.begin(), s.name.end());
            name.push_back(0);
            f.chunk("strn", name);
        }
        if (odml) {
            size_t indx = f.open("indx");
            // An entry is four 32-bit words, as written below: a 64-bit offset and two 32-bit
            // values, 16 bytes in all.
            f.put16(4);
            f.bytes.push_back(0);
            f.bytes.push_back(0);  // index of indexes
            f.put32(static_cast<uint32_t>(forms));
            f.putFourcc(chunkName(i, s.chunkType).c_str());
            f.put32(0);
            f.put32(0);
            f.put32(0);
            // Room for one entry per form is reserved here, because the index chunks these entries
            // point to come later in the file. They are filled in once each form's index is
            // written.
            superAt[i] = f.bytes.size();
            for (size_t k = 0; k < forms; ++k) {
                f.put64(0);
                f.put32(0);
                f.put32(0);
            }
            f.close(indx);
        }
        f.close(strl);
    }
    if (odml) {
        size_t list = f.open("LIST", "odml");
        size_t dmlh = f.open("dmlh");
        // This counts the frames of all forms, while the count in avih covers the first form
        // alone.
        f.put32(streams.empty() ? 0 : static_cast<uint32_t>(streams[mainStream].chunks.size()));
        for (int i = 0; i < 61; ++i) f.put32(0);
        f.close(dmlh);
        f.close(list);
    }
    extras();
    f.close(hdrl);
    extras();

    // Entries keep offsets from the start of the file; the base chosen in the options is applied
    // only when idx1 is written.
    struct Entry {
        std::string id;
        uint32_t flags;
        size_t header;  // offset of the chunk header
        uint32_t size;
    };
    std::vector<Entry> index1;
    size_t moviType = 0;
    size_t firstFormFrames = 0;
    size_t round = 0;
    for (size_t form = 0; form < forms; ++form) {
        // The first form continues the RIFF chunk that already holds the headers; each later one
        // opens its own.
        size_t riffAt = riff;
        if (form > 0) riffAt = f.open("RIFF", "AVIX");
        size_t movi = f.open("LIST", "movi");
        // open returned the position of the size field, so the list itself begins 4 bytes earlier
        // and its type follows 4 bytes later.
        size_t moviList = movi - 4;
        if (form == 0) moviType = movi + 4;
        // Spreads the rounds evenly: nine rounds over two forms end at 4 and 9, over three forms
        // at 3, 6 and 9.
        const size_t endRound = form + 1 == forms ? rounds : rounds * (form + 1) / forms;
        std::vector<std::vector<std::pair<size_t, uint32_t>>> formEntries(streams.size());
        for (; round < endRound; ++round) {
            size_t rec = 0;
            if (options.recLists) rec = f.open("LIST", "rec ");
            for (size_t i = 0; i < streams.size(); ++i) {
                const FixtureStream& s = streams[i];
                // Shorter streams drop out of the later rounds, and the others carry on without
                // them.
                if (round >= s.chunks.size()) continue;
                bool key = round >= s.keys.size() || s.keys[round];
                std::string id = chunkName(i, s.chunkType);
                size_t header = f.bytes.size();
                f.chunk(id.c_str(), s.chunks[round]);
                // idx1 lists only the chunks of the first form. Those of later forms can be found
                // through the OpenDML indexes alone.
                if (form == 0) {
                    index1.push_back(Entry{id, key ? 0x10u : 0u, header,
                                           static_cast<uint32_t>(s.chunks[round].size())});
                    if (i == mainStream) ++firstFormFrames;
                }
                // These entries point at the data, 8 bytes past the chunk header, where idx1
                // points at the header. The mark is also reversed: here the top bit of the size is
                // set for frames that are not key frames.
                formEntries[i].push_back(
                    {header + 8,
                     static_cast<uint32_t>(s.chunks[round].size()) | (key ? 0 : 0x80000000u)});
            }
            if (options.recLists) f.close(rec);
            // Placed after the first round and outside its rec list, so an unknown chunk stands
            // between sample chunks.
            if (options.unknown && round == 0) f.chunk("zzzz", std::vector<uint8_t>{9});
        }
        if (odml) {
            for (size_t i = 0; i < streams.size(); ++i) {
                size_t ixAt = f.bytes.size();
                std::string ixName = "ix" + chunkName(i, "xx").substr(0, 2);
                size_t ix = f.open(ixName.c_str());
                f.put16(2);
                f.bytes.push_back(0);
                f.bytes.push_back(1);  // index of chunks
                f.put32(static_cast<uint32_t>(formEntries[i].size()));
                f.putFourcc(chunkName(i, streams[i].chunkType).c_str());
                // Offsets in this index count from the start of the movi list, given here in 64
                // bits, so the entries themselves need only 32.
                f.put64(moviList);
                f.put32(0);
                for (auto& e : formEntries[i]) {
                    f.put32(static_cast<uint32_t>(e.first - moviList));
                    f.put32(e.second);
                }
                f.close(ix);
                // The entry reserved for this form in the header: form 2 lies 32 bytes after the
                // first. Its size covers the whole index chunk, including the 8 bytes of id and
                // size.
                size_t entry = superAt[i] + 16 * form;
                f.set64(entry, ixAt);
                f.set32(entry + 8, static_cast<uint32_t>(f.bytes.size() - ixAt));
                f.set32(entry + 12, static_cast<uint32_t>(formEntries[i].size()));
            }
        }
        f.close(movi);
        if (form == 0 && options.index1 != FixtureOptions::none) {
            size_t idx = f.open("idx1");
            for (const Entry& e : index1) {
                f.putFourcc(e.id.c_str());
                f.put32(e.flags);
                // With relative offsets, a chunk directly after the list type has offset 4, the
                // length of the type itself.
                f.put32(static_cast<uint32_t>(
                    options.index1 == FixtureOptions::absolute ? e.header : e.header - moviType));
                f.put32(e.size);
            }
            f.close(idx);
        }
        if (form == 0) extras();
        f.close(riffAt);
    }
    // Nine frames over three forms leave 3 here.
    f.set32(totalFramesAt, static_cast<uint32_t>(firstFormFrames));
    return f.bytes;
}

inline std::vector<uint8_t> bitmapFormatBytes(int32_t width, int32_t height, uint16_t bits,
                                              uint32_t compression = BI_RGB, uint32_t colours = 0) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = compression;
    // Rows are padded to four bytes: 2 pixels of 24 bits are 48 bits, which round up to 8 bytes. A
    // negative height counts by its magnitude.
    h.biSizeImage = static_cast<DWORD>((static_cast<size_t>(width) * bits + 31) / 32 * 4 *
                                       static_cast<size_t>(height < 0 ? -height : height));
    h.biClrUsed = colours;
    std::vector<uint8_t> out(sizeof h + 4 * colours);
    std::memcpy(out.data(), &h, sizeof h);
    // Each colour gets a different entry, so a shifted or swapped palette shows. The third byte
    // wraps: entry 40 gives 280 - 256 = 24.
    for (uint32_t i = 0; i < colours; ++i) {
        out[sizeof h + 4 * i] = static_cast<uint8_t>(i);
        out[sizeof h + 4 * i + 1] = static_cast<uint8_t>(255 - i);
        out[sizeof h + 4 * i + 2] = static_cast<uint8_t>(i * 7);
    }
    return out;
}

// The 16-byte form of the format, with no extra size field at its end. Mono, 8000 Hz and 16 bits
// give 16000 bytes per second and blocks of 2 bytes.
inline std::vector<uint8_t> pcmFormatBytes(uint16_t channels, uint32_t rate, uint16_t bits) {
    FixtureBytes f;
    f.put16(1);
    f.put16(channels);
    f.put32(rate);
    f.put32(rate * channels * bits / 8);
    f.put16(static_cast<uint16_t>(channels * bits / 8));
    f.put16(bits);
    return f.bytes;
}

// A small video stream: `frames` frames of w x h at 24 bits, each filled with its number.
inline FixtureStream videoFixture(size_t frames, int32_t w = 4, int32_t h = 2) {
    FixtureStream s;
    s.format = bitmapFormatBytes(w, h, 24);
    size_t size = (static_cast<size_t>(w) * 24 + 31) / 32 * 4 * static_cast<size_t>(h);
    // Fill values start at 1, so the first frame differs from a buffer of zeros. They repeat after
    // 256 frames.
    for (size_t i = 0; i < frames; ++i)
        s.chunks.push_back(std::vector<uint8_t>(size, static_cast<uint8_t>(i + 1)));
    return s;
}

// A 16-bit mono audio stream at 8000 Hz: `chunks` chunks of `samples` samples, each sample
// holding its own number.
inline FixtureStream audioFixture(size_t chunks, size_t samples) {
    FixtureStream s;
    s.type = streamtypeAUDIO;
    s.rate = 8000;
    s.sampleSize = 2;
    s.format = pcmFormatBytes(1, 8000, 16);
    std::memcpy(s.chunkType, "wb", 3);
    // The counter runs on across chunks, so a sample's value is its position in the stream, until
    // it wraps after 65536 samples.
    uint16_t n = 0;
    for (size_t c = 0; c < chunks; ++c) {
        std::vector<uint8_t> data;
        for (size_t i = 0; i < samples; ++i, ++n) {
            data.push_back(static_cast<uint8_t>(n));
            data.push_back(static_cast<uint8_t>(n >> 8));
        }
        s.chunks.push_back(data);
    }
    return s;
}

}  // namespace vfwtest
