// kmm thumbs and kmm wave, checked by reading the PNG files back with ffmpeg: the sheet's tiles
// show the frames ffmpeg decodes, and the waveform has ink where the sound is and none where it
// is silent.
#include <gtest/gtest.h>

#include <regex>

#include "KmmSupport.h"

namespace {

using kmmtest::colourDistance;
using kmmtest::kmm;
using kmmtest::Png;
using kmmtest::readPng;
using vfwtest::RunResult;

// A movie whose every frame is one solid colour of its own, stored uncompressed.
std::string solidColourMovie(const vfwtest::ScratchFolder& folder, int width, int height,
                             int frames) {
    std::string path =
        folder / ("solid-" + std::to_string(width) + "-" + std::to_string(frames) + ".avi");
    std::string source = "color=c=black:s=" + std::to_string(width) + "x" + std::to_string(height) +
                         ":r=10,format=rgb24,geq=r='mod(N*53+10,256)':g='mod(250-N*29,256)':b='"
                         "mod(N*97+30,256)'";
    EXPECT_TRUE(vfwtest::ffmpeg({"-f", "lavfi", "-i", source, "-frames:v", std::to_string(frames),
                                 "-c:v", "rawvideo", "-pix_fmt", "bgr24", path}));
    return path;
}

struct Tile {
    int frame, x, y;
};

struct SheetCase {
    int width, height, frames;
    std::vector<std::string> options;
    int tileWidth, tileHeight;  // the frames shrink to fit 160 x 120, smaller ones keep their size
    std::vector<int> tileFrames;
    int columns, rows;
};

const SheetCase sheetCases[] = {
    {96, 72, 12, {}, 96, 72, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 4, 3},
    {96, 72, 12, {"--columns", "5", "--rows", "1"}, 96, 72, {0, 2, 5, 8, 11}, 5, 1},
    {96, 72, 3, {}, 96, 72, {0, 1, 2}, 3, 1},  // fewer frames than tiles
    {320, 240, 12, {"--rows", "2", "--columns", "2"}, 160, 120, {0, 3, 7, 11}, 2, 2},
};

TEST(KmmPicturesTest, ContactSheetTilesShowTheFramesSpreadOverTheMovie) {
    SKIP_WITHOUT_FFMPEG();
    vfwtest::ScratchFolder folder;
    for (const SheetCase& c : sheetCases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                     std::to_string(c.frames) + " frames, " + std::to_string(c.columns) + " x " +
                     std::to_string(c.rows));
        std::string movie = solidColourMovie(folder, c.width, c.height, c.frames);
        std::string decoded = vfwtest::ffmpegDecode(movie, "0:v:0", "rgb24", true);
        const size_t frameBytes = static_cast<size_t>(c.width) * c.height * 3;
        ASSERT_EQ(decoded.size(), frameBytes * c.frames);
        std::vector<std::string> args = {"thumbs", movie, folder / "sheet.png"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = kmm(args);
        ASSERT_EQ(r.status, 0) << r.err;

        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            r.out, m, std::regex("pixels, (\\d+) tiles? of (\\d+) x (\\d+) in (\\d+) x (\\d+)\n")))
            << r.out;
        EXPECT_EQ(std::stoi(m[1]), static_cast<int>(c.tileFrames.size()));
        EXPECT_EQ(std::stoi(m[2]), c.tileWidth);
        EXPECT_EQ(std::stoi(m[3]), c.tileHeight);
        EXPECT_EQ(std::stoi(m[4]), c.columns);
        EXPECT_EQ(std::stoi(m[5]), c.rows);
        std::vector<Tile> tiles;
        std::regex tileLine("tile \\d+: frame (\\d+) at [0-9:.]+, picture at (\\d+),(\\d+)\n");
        for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), tileLine);
             it != std::sregex_iterator(); ++it)
            tiles.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3])});
        ASSERT_EQ(tiles.size(), c.tileFrames.size()) << r.out;

        Png png = readPng(folder / "sheet.png");
        ASSERT_GT(png.width, 0);
        EXPECT_TRUE(std::regex_search(r.out, std::regex(": " + std::to_string(png.width) + " x " +
                                                        std::to_string(png.height) + " pixels")))
            << "the size said is the size written: " << png.width << " x " << png.height;
        // Tiles sit in a grid of columns x rows that the picture holds.
        EXPECT_GE(png.width, c.columns * c.tileWidth);
        EXPECT_GE(png.height, c.rows * c.tileHeight);
        std::vector<std::string> labels;
        for (size_t i = 0; i < tiles.size(); ++i) {
            const Tile& t = tiles[i];
            SCOPED_TRACE("tile " + std::to_string(i));
            EXPECT_EQ(t.frame, c.tileFrames[i]);
            ASSERT_LE(t.x + c.tileWidth, png.width);
            ASSERT_LE(t.y + c.tileHeight, png.height);
            const uint8_t* centre = reinterpret_cast<const uint8_t*>(
                decoded.data() + frameBytes * t.frame +
                (static_cast<size_t>(c.height / 2) * c.width + c.width / 2) * 3);
            uint32_t expected =
                (uint32_t{centre[0]} << 16) | (uint32_t{centre[1]} << 8) | centre[2];
            uint32_t seen = png.at(t.x + c.tileWidth / 2, t.y + c.tileHeight / 2);
            EXPECT_LE(colourDistance(seen, expected), 6)
                << std::hex << "seen " << seen << ", frame " << std::dec << t.frame << " is "
                << std::hex << expected;
            // Its label: light ink in the strip under the picture.
            std::string strip;
            int ink = 0;
            for (int y = t.y + c.tileHeight; y < t.y + c.tileHeight + 11 && y < png.height; ++y)
                for (int x = t.x; x < t.x + c.tileWidth; ++x) {
                    bool light = png.at(x, y) == 0xF0F0F0;
                    ink += light;
                    strip.push_back(light ? '#' : '.');
                }
            EXPECT_GT(ink, 20) << "a label under the tile";
            labels.push_back(strip);
        }
        // Different frames are labelled differently (their numbers and times).
        for (size_t i = 1; i < labels.size(); ++i) EXPECT_NE(labels[i], labels[0]) << i;
    }
}

// The sheet's labels say frame numbers from 0 and the times of those frames.
TEST(KmmPicturesTest, ContactSheetNamesEachTilesFrameAndTime) {
    SKIP_WITHOUT_FFMPEG();
    vfwtest::ScratchFolder folder;
    std::string movie = solidColourMovie(folder, 64, 48, 25);  // 10 fps
    RunResult r = kmm({"thumbs", movie, folder / "sheet.png", "--columns", "3", "--rows", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("tile 0: frame 0 at 0:00.00,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tile 1: frame 12 at 0:01.20,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tile 2: frame 24 at 0:02.40,"), std::string::npos) << r.out;
}

struct Lane {
    int top, bottom, centre;
};

bool isInk(uint32_t colour) {
    return colourDistance(colour, 0xFFFFFF) > 60 && colourDistance(colour, 0xC8C8C8) > 20;
}

// How far above and below the lane's centre row the waveform's ink reaches in column x (-1: none).
struct Reach {
    int up = -1, down = -1;
};
Reach inkReaches(const Png& png, const Lane& lane, int x) {
    Reach reach;
    for (int y = lane.top; y <= lane.bottom; ++y) {
        if (!isInk(png.at(x, y))) continue;
        if (y <= lane.centre) reach.up = std::max(reach.up, lane.centre - y);
        if (y >= lane.centre) reach.down = std::max(reach.down, y - lane.centre);
    }
    return reach;
}
int inkReach(const Png& png, const Lane& lane, int x) {
    Reach reach = inkReaches(png, lane, x);
    return std::max(reach.up, reach.down);
}

std::vector<Lane> lanesOf(const std::string& out) {
    std::vector<Lane> lanes;
    std::regex laneLine("channel \\d: rows (\\d+) to (\\d+), centre row (\\d+)\n");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), laneLine);
         it != std::sregex_iterator(); ++it)
        lanes.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3])});
    return lanes;
}

TEST(KmmPicturesTest, WaveformHasInkWhereTheSoundIs) {
    SKIP_WITHOUT_FFMPEG();
    vfwtest::ScratchFolder folder;
    // Left: silent for a second, then a tone at half scale. Right: a quarter-scale tone throughout.
    std::string movie = folder / "sound.avi";
    ASSERT_TRUE(vfwtest::ffmpeg(
        {"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=10:d=2", "-f", "lavfi", "-i",
         "aevalsrc='if(gte(t,1),0.5*sin(2*PI*440*t),0)|0.25*sin(2*PI*300*t)':s=22050:d=2", "-c:v",
         "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le", movie}));
    RunResult r = kmm({"wave", movie, folder / "wave.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 channels over 2.00 s (44100 samples)"), std::string::npos) << r.out;
    std::vector<Lane> lanes = lanesOf(r.out);
    ASSERT_EQ(lanes.size(), 2u) << r.out;
    std::smatch level;
    ASSERT_TRUE(
        std::regex_search(r.out, level, std::regex("peak level .*: rows (\\d+) to (\\d+)")));
    Png png = readPng(folder / "wave.png");
    ASSERT_EQ(png.width, 800);
    ASSERT_GT(png.height, lanes[1].bottom);
    const int halfHeight = (lanes[0].bottom - lanes[0].top) / 2;
    // Away from the switch in the middle and from the labels at the left edge.
    for (int x = 40; x < 360; ++x) {
        EXPECT_LE(inkReach(png, lanes[0], x), 1) << "silence is a flat line, column " << x;
        EXPECT_NEAR(inkReach(png, lanes[1], x), 0.25 * halfHeight, 3) << "column " << x;
    }
    for (int x = 440; x < 780; ++x) {
        EXPECT_NEAR(inkReach(png, lanes[0], x), 0.5 * halfHeight, 3) << "column " << x;
        EXPECT_NEAR(inkReach(png, lanes[1], x), 0.25 * halfHeight, 3) << "column " << x;
    }
    // The peak level rises with the louder second half: -12 dB, then -6 dB.
    auto barHeight = [&](int x) {
        int height = 0;
        for (int y = std::stoi(level[1]); y <= std::stoi(level[2]); ++y)
            height += colourDistance(png.at(x, y), 0xFFFFFF) > 60;
        return height;
    };
    const int levelRows = std::stoi(level[2]) - std::stoi(level[1]) + 1;
    EXPECT_NEAR(barHeight(200), levelRows * (1 - 12.0 / 60), 2);
    EXPECT_NEAR(barHeight(600), levelRows * (1 - 6.0 / 60), 2);
}

// Every sample encoding drawn gives the same picture of the same sound: a tone at half scale
// reaches half way up and half way down its lane. (Ten samples a column hold a whole period of
// the 1 kHz tone, its peaks among them.)
TEST(KmmPicturesTest, WaveformReadsEachSampleEncoding) {
    SKIP_WITHOUT_FFMPEG();
    vfwtest::ScratchFolder folder;
    for (const char* codec : {"pcm_u8", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le"}) {
        SCOPED_TRACE(codec);
        std::string movie = folder / (std::string(codec) + ".avi");
        ASSERT_TRUE(
            vfwtest::ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=32x24:r=10:d=1", "-f", "lavfi",
                             "-i", "aevalsrc='0.5*sin(2*PI*1000*t)':s=8000:d=1", "-c:v", "rawvideo",
                             "-pix_fmt", "bgr24", "-c:a", codec, movie}));
        RunResult r = kmm({"wave", movie, folder / "wave.png"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<Lane> lanes = lanesOf(r.out);
        ASSERT_EQ(lanes.size(), 1u) << r.out;
        Png png = readPng(folder / "wave.png");
        ASSERT_EQ(png.width, 800);
        const double expected = 0.5 * (lanes[0].bottom - lanes[0].top) / 2;
        for (int x = 20; x < 780; x += 20) {
            Reach reach = inkReaches(png, lanes[0], x);
            EXPECT_NEAR(reach.up, expected, 3) << "column " << x;
            EXPECT_NEAR(reach.down, expected, 3) << "column " << x;
        }
    }
}

}  // namespace
