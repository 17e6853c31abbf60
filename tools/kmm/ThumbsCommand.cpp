// kmm thumbs: a contact sheet of frames spread over a movie, each labelled with its frame number
// and time.
#include <host/kernel.h>
#include <krkrn10n.h>
#include <krvid10n.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Codecs.h"
#include "Commands.h"
#include "Jobs.h"
#include "Picture.h"
#include "ResultText.h"

namespace kmm_tool {
namespace {

// Builds a PNG contact sheet from a movie opened in edit mode. runThumbs checks the command line
// and passes the grid to writeContactSheet, which fits the grid to the movie, picks frames with
// spreadFrames and lets drawFrame copy each one into its cell before the label goes underneath.
// The movie stays open until the last tile is drawn, and the PNG is written after that. One
// unreadable frame ends the job with no sheet written.
constexpr uint32_t sheetColour = 0x202020;
constexpr uint32_t labelColour = 0xF0F0F0;
constexpr int margin = 4;
// The 4 extra pixels leave room around the text, which starts 2 pixels below the tile.
constexpr int labelHeight = Picture::textHeight + 4;
// Tiles fit this box, keeping the picture's shape; smaller movies keep their own size.
constexpr int tileBoxWidth = 160, tileBoxHeight = 120;

// "0:01.20": minutes, seconds and hundredths.
std::string timeText(int32_t ms) {
    char text[32];
    // Fractions are cut, not rounded, and minutes run on past 59. 61234 ms gives 1 minute, 61 % 60
    // = 1 second and 6123 % 100 = 23 hundredths: "1:01.23".
    std::snprintf(text, sizeof text, "%d:%02d.%02d", ms / 60000, ms / 1000 % 60, ms / 10 % 100);
    return text;
}

// The frames of `tiles` tiles spread evenly from the first frame to the last.
std::vector<int32_t> spreadFrames(int32_t length, int tiles) {
    std::vector<int32_t> frames;
    // Dividing by tiles - 1 puts the last tile on frame length - 1, and a single tile takes frame
    // 0 to avoid dividing by zero. With 100 frames and 12 tiles the step is 99 / 11, giving 0, 9,
    // 18 up to 99. The product is 64-bit because it can exceed 32 bits in a long movie. No frame
    // repeats as long as tiles is not above length.
    for (int i = 0; i < tiles; ++i)
        frames.push_back(tiles == 1 ? 0
                                    : static_cast<int32_t>(static_cast<int64_t>(i) * (length - 1) /
                                                           (tiles - 1)));
    return frames;
}

// Copies a frame into its tile, scaled to the tile's size. Empty on success, else the cause.
std::string drawFrame(MovieHandle& handle, int32_t frame, Picture& sheet, int x, int y, int width,
                      int height) {
    // There is no early return after this point, so the KrBitmapFree at the end is reached on
    // failure too.
    KrBitmap bitmap;
    KrBitmapInit(&bitmap, 0, 0, 0);
    int result = K_MMGetBitmap(&handle, &bitmap, frame);
    std::string problem;
    // result holds an RC_ code here but a KR_ code once the resize has run, hence the two
    // different sentence functions. The resize is skipped when the frame already has the tile's
    // size.
    if (result != RC_OK) {
        problem = resultSentence("K_MMGetBitmap", result);
    } else if ((bitmap.width != width || bitmap.height != height) &&
               (result = KrBitmapResize(&bitmap, width, height)) != KR_OK) {
        problem = kernelSentence("KrBitmapResize", result);
    } else {
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column) {
                uint32_t colour = 0;
                KrBitmapGetColour(&bitmap, column, row, &colour);
                // Only the low 24 bits, the colour itself, go to the sheet.
                sheet.set(x + column, y + row, colour & 0xFFFFFF);
            }
    }
    KrBitmapFree(&bitmap);
    return problem;
}

}  // namespace

int writeContactSheet(const char* path, const char* out, int columns, int rows) {
    MovieHandle handle;
    if (!openEditMovie(path, handle)) return 1;
    if (handle.firstVideoStream < 0 || handle.width <= 0 || handle.length <= 0) {
        std::fprintf(stderr, "kmm: cannot make a contact sheet of %s: it has no video frames\n",
                     path);
        K_MMFree(&handle);
        return 1;
    }
    // No more tiles than frames, so a short movie gets a smaller sheet. With a 4 x 3 grid and 7
    // frames there are 7 tiles in 4 columns, and the rows round up: (7 + 3) / 4 = 2. The product
    // is 64-bit, and the result fits an int because length bounds it. Columns and rows must be at
    // least 1, or usedRows would divide by zero.
    const int tiles = std::min<int64_t>(static_cast<int64_t>(columns) * rows, handle.length);
    const int usedColumns = std::min(columns, tiles);
    const int usedRows = (tiles + usedColumns - 1) / usedColumns;
    // The tighter side of the box decides, and 1.0 prevents enlarging. 1920 x 1080 scales by 160 /
    // 1920 and becomes 160 x 90; 100 x 50 stays as it is. The lower limit of 1 below keeps a very
    // long, thin picture from rounding to nothing.
    double scale = std::min({1.0, static_cast<double>(tileBoxWidth) / handle.width,
                             static_cast<double>(tileBoxHeight) / handle.height});
    const int tileWidth = std::max(1, static_cast<int>(handle.width * scale + 0.5));
    const int tileHeight = std::max(1, static_cast<int>(handle.height * scale + 0.5));
    // A narrow tile still gets a cell wide enough for a label with a five-digit frame number and
    // one digit of minutes.
    const int cellWidth = std::max(tileWidth, Picture::textWidth("#00000 0:00.00"));
    const int cellHeight = tileHeight + labelHeight;
    // One margin comes before the first cell and one after each cell, so the gaps and the outer
    // border are equal.
    Picture sheet(margin + usedColumns * (cellWidth + margin),
                  margin + usedRows * (cellHeight + margin), sheetColour);

    std::vector<int32_t> frames = spreadFrames(handle.length, tiles);
    // Held back until the PNG is written, so a failed run lists no tiles.
    std::vector<std::string> lines;
    for (int i = 0; i < tiles; ++i) {
        // Tiles fill row by row: with 4 columns, tile 5 is in column 1 of row 1, both counted from
        // 0.
        const int x = margin + (i % usedColumns) * (cellWidth + margin);
        const int y = margin + (i / usedColumns) * (cellHeight + margin);
        std::string problem = drawFrame(handle, frames[i], sheet, x, y, tileWidth, tileHeight);
        if (!problem.empty()) {
            // Asked only after a failure, to add the decoder's reason to the library's if there is
            // one.
            std::string decode = videoDecodeProblem(path);
            std::fprintf(stderr, "kmm: cannot read frame %d of %s: %s%s%s\n", frames[i], path,
                         problem.c_str(), decode.empty() ? "" : "; ", decode.c_str());
            K_MMFree(&handle);
            return 1;
        }
        int32_t ms = 0;
        K_MMConvertTime(&handle, &ms, TF_MILLISECONDS, frames[i], TF_FRAMES);
        std::string label = "#" + std::to_string(frames[i]) + " " + timeText(ms);
        sheet.text(x + 1, y + tileHeight + 2, label, labelColour);
        char line[160];
        std::snprintf(line, sizeof line, "  tile %d: frame %d at %s, picture at %d,%d\n", i,
                      frames[i], timeText(ms).c_str(), x, y);
        lines.push_back(line);
    }
    // The sheet holds its own pixels by now, so the movie can be closed before writing.
    K_MMFree(&handle);
    std::string problem = sheet.writePng(out);
    if (!problem.empty()) {
        std::fprintf(stderr, "kmm: cannot write %s: %s\n", out, problem.c_str());
        return 1;
    }
    std::printf("wrote %s: %d x %d pixels, %s of %d x %d in %d x %d\n", out, sheet.width(),
                sheet.height(), countOf(tiles, "tile", "tiles").c_str(), tileWidth, tileHeight,
                usedColumns, usedRows);
    for (const std::string& line : lines) std::fputs(line.c_str(), stdout);
    return 0;
}

}  // namespace kmm_tool

namespace {
int runThumbs(int argc, char** argv) {
    long columns = 4, rows = 3;
    // Both options must be gone from argc and argv by the count below, which expects just the
    // command name, FILE and OUT.png. The limit of 64 caps a sheet at 64 x 64 = 4096 tiles.
    if (!kmm_tool::takeNumberOption(argc, argv, "--columns", 1, 64, &columns) ||
        !kmm_tool::takeNumberOption(argc, argv, "--rows", 1, 64, &rows)) {
        std::fprintf(stderr, "kmm: --columns and --rows take a number from 1 to 64\n");
        return kmm_tool::usageError(argv[0]);
    }
    // A leading dash counts as an unknown option, so a file with such a name has to be given as
    // ./-name.
    if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') return kmm_tool::usageError(argv[0]);
    return kmm_tool::writeContactSheet(argv[1], argv[2], static_cast<int>(columns),
                                       static_cast<int>(rows));
}
}  // namespace
// The help repeats the 4 x 3 default set in runThumbs; change both together.
KMM_COMMAND(thumbs, 42, "thumbs FILE OUT.png [--columns N --rows N]",
            "a contact sheet of frames spread over the movie, each\n"
            "labelled with its frame number and time (4 x 3 unless given)",
            runThumbs)
