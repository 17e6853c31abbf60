/*
 * Opens in two phases: a walk over the RIFF forms notes where the movi lists and idx1 lie and
 * fills the model's streams from the header list, then the chunks are loaded. The order matters,
 * because loading needs the parsed streams and the finished list of movi lists. Each source of
 * chunks serves just the streams that the one before it left without any, tracked by a flag per
 * stream number. Damage or a cut after the headers ends the walk without an error, and loading
 * goes on with what was found.
 */
#include "avi/AviFileReader.h"

#include <host/avifile.h>

#include <memory>
#include <vector>

#include "avi/AviFourcc.h"
#include "avi/AviHeaderParser.h"
#include "avi/AviIndex1.h"
#include "avi/LittleEndian.h"
#include "avi/MoviScan.h"
#include "avi/OpenDmlIndex.h"
#include "avi/RiffChunks.h"

namespace host::vfw {

namespace {

// An OpenDML file has one RIFF per gigabyte or so; this many is far beyond any real file.
constexpr size_t kMaxRiffSegments = 1u << 20;

// What the walk hands to the loading phase. The movi lists are in file order, and truncated also
// keeps the extensions from being looked for.
struct Layout {
    bool haveHeaders = false;
    bool truncated = false;
    std::vector<MoviList> movi;
    bool haveIndex1 = false;
    Index1Location index1;
};

// The chunks of one RIFF form: the header list (first form only), its movi list and idx1.
HRESULT walkForm(const PosixFile& file, uint64_t fileSize, uint64_t begin, uint64_t end, bool first,
                 FileModel& model, Layout& layout) {
    auto walker = std::make_unique<FileChunkWalker>(file, begin, end, fileSize);
    FileChunk c;
    bool haveMovi = false;
    for (;;) {
        WalkStep step = walker->next(c);
        if (step == WalkStep::end) break;
        if (step == WalkStep::readError) return AVIERR_FILEREAD;
        if (step == WalkStep::bad) {
            // Before the headers are complete nothing can be trusted; after them a damaged
            // tail costs only what it holds.
            if (first && !layout.haveHeaders) return AVIERR_BADFORMAT;
            break;
        }
        if (step == WalkStep::truncated) {
            layout.truncated = true;
            // A movi list that runs past the end of the file is kept with its end moved to the
            // file size, so the chunks before the cut can still be found.
            if (c.id == kList && c.listType == kMovi && !haveMovi && c.dataOffset <= fileSize)
                layout.movi.push_back(MoviList{c.dataOffset - 4, c.dataOffset, fileSize});
            break;
        }
        if (c.id != kList && c.id != kIdx1) continue;
        if (first && c.listType == kHdrl && !layout.haveHeaders) {
            // Checked before the allocation, so a damaged size field cannot ask for a huge buffer.
            if (c.size > kMaxHeaderListSize) return AVIERR_BADFORMAT;
            std::vector<uint8_t> data(static_cast<size_t>(c.size));
            if (!file.readAt(c.dataOffset, data.data(), data.size())) return AVIERR_FILEREAD;
            HRESULT hr = parseHeaderList(data.data(), data.size(), model);
            if (hr != AVIERR_OK) return hr;
            layout.haveHeaders = true;
        } else if (c.listType == kMovi && !haveMovi) {
            // The data begins after the 4-byte list type, so going back 4 gives the type's own
            // position. For a list at 1000 the type is at 1008 and the data at 1012.
            layout.movi.push_back(MoviList{c.dataOffset - 4, c.dataOffset, c.dataOffset + c.size});
            haveMovi = true;
        } else if (first && c.id == kIdx1 && !layout.haveIndex1 && haveMovi) {
            layout.haveIndex1 = true;
            layout.index1 = Index1Location{c.dataOffset, c.size, layout.movi.front().listType};
        }
    }
    return AVIERR_OK;
}

// The OpenDML extensions that follow the first form, each a RIFF 'AVIX' with a movi list.
HRESULT walkExtensions(const PosixFile& file, uint64_t fileSize, uint64_t pos, FileModel& model,
                       Layout& layout) {
    // Testing pos < fileSize first keeps the unsigned subtraction from wrapping; 12 bytes are the
    // least a form's head takes.
    for (size_t n = 0; n < kMaxRiffSegments && pos < fileSize && fileSize - pos >= 12; ++n) {
        uint8_t head[12];
        if (!file.readAt(pos, head, sizeof head)) return AVIERR_FILEREAD;
        // Anything else after a form is taken as trailing data and ends the walk without an error.
        if (read32(head) != kRiff || read32(head + 8) != kAvix) break;
        // The size counts from behind the size field, and forms start on even offsets. A form at
        // 1000 with size 501 ends at 1509, so the next is looked for at 1510.
        uint64_t end = pos + 8 + read32(head + 4);
        HRESULT hr = walkForm(file, fileSize, pos + 12, end, false, model, layout);
        if (hr != AVIERR_OK) return hr;
        if (end >= fileSize) break;
        pos = end + (end & 1);
    }
    return AVIERR_OK;
}

HRESULT loadIndexes(const PosixFile& file, uint64_t fileSize, const Layout& layout,
                    FileModel& model) {
    const size_t streams = model.streams.size();
    std::vector<bool> loaded(streams, false);
    HRESULT hr = loadOpenDmlIndexes(file, fileSize, model, loaded);
    if (hr != AVIERR_OK) return hr;
    std::vector<bool> rest(streams);
    bool any = false;
    for (size_t i = 0; i < streams; ++i) {
        // Passed to the later loaders so that they leave alone the streams that already have their
        // chunks; loading those again would list them twice.
        rest[i] = !loaded[i];
        any = any || rest[i];
        model.hasIndex = model.hasIndex || loaded[i];
    }
    // With each stream served by its OpenDML index, the movi lists need not be read at all.
    if (!any) return AVIERR_OK;

    // idx1 covers the first form; the extensions are walked.
    size_t firstScanned = 0;
    if (layout.haveIndex1) {
        Index1Result r = loadIndex1(file, fileSize, layout.index1, rest, model);
        if (r == Index1Result::readError) return AVIERR_FILEREAD;
        if (r == Index1Result::loaded) {
            model.hasIndex = true;
            // With three movi lists, a loaded idx1 leaves lists 1 and 2 to scan. If it could not
            // be used, the scan starts at list 0 and covers the first form as well.
            firstScanned = 1;
        }
    }
    for (size_t i = firstScanned; i < layout.movi.size(); ++i)
        if (!scanMoviList(file, fileSize, layout.movi[i], rest, model)) return AVIERR_FILEREAD;
    return AVIERR_OK;
}

}  // namespace

HRESULT readAviFile(const PosixFile& file, FileModel& model) {
    int64_t size = file.size();
    if (size < 0) return AVIERR_FILEREAD;
    const auto fileSize = static_cast<uint64_t>(size);
    uint8_t head[12];
    if (fileSize < sizeof head) return AVIERR_BADFORMAT;
    if (!file.readAt(0, head, sizeof head)) return AVIERR_FILEREAD;
    if (read32(head) != kRiff || read32(head + 8) != kAvi) return AVIERR_BADFORMAT;
    uint32_t riffSize = read32(head + 4);
    // Some writers leave the size at zero; the form then runs to the end of the file.
    uint64_t riffEnd = riffSize ? uint64_t{8} + riffSize : fileSize;

    Layout layout;
    HRESULT hr = walkForm(file, fileSize, 12, riffEnd, true, model, layout);
    if (hr != AVIERR_OK) return hr;
    // The walk reports a cut file as success, so the missing part is judged here: a cut makes it a
    // read error, while a complete file without headers or movi is a bad format.
    if (!layout.haveHeaders) return layout.truncated ? AVIERR_FILEREAD : AVIERR_BADFORMAT;
    if (layout.movi.empty()) return layout.truncated ? AVIERR_FILEREAD : AVIERR_BADFORMAT;
    // A zero size field made riffEnd equal to the file size, so no extensions are looked for in
    // that case.
    if (!layout.truncated && riffEnd < fileSize) {
        hr = walkExtensions(file, fileSize, riffEnd + (riffEnd & 1), model, layout);
        if (hr != AVIERR_OK) return hr;
    }
    return loadIndexes(file, fileSize, layout, model);
}

}  // namespace host::vfw
