// What the demultiplexer tests share: the files ffmpeg makes for each container, once per run,
// and what ffprobe says of their packets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ExternalTools.h"
#include "VfwTestSupport.h"
#include "demux/AvDemuxer.h"
#include "demux/MediaTypeMapping.h"

namespace demuxtest {

// One container the tests make and read.
struct ContainerCase {
    // Also the file's base name and its key in Files, so no two cases may share it.
    const char* name;
    // Tells ffmpeg which container to write, unless the arguments name one with -f before the
    // output, as mpeg_ps does.
    const char* extension;
    std::vector<std::string> ffmpegArgs;  // inputs and codecs; the output file is added
    const char* formatName;               // libavformat's name of the container
    bool indexed;  // seeks land exactly on the last key frame at or before the time
};

// The table is built on the first call and lives until the program ends, so references to its
// cases stay valid.
inline const std::vector<ContainerCase>& containerCases() {
    // Ten frames a second make the numbers easy to follow: -t 2 gives 20 frames, and -g 5 puts key
    // frames no more than half a second apart, which gives seeks several targets.
    const std::string video = "testsrc=size=160x120:rate=10";
    // The Opus case writes out its own tone at 48000 Hz, since 44100 is not a rate that codec
    // works at.
    const std::string tone = "sine=frequency=440:sample_rate=44100";
    // B-frames, asked for with -bf 2 in the first case, make decoding order differ from display
    // order, so pts and dts part ways there.
    static const std::vector<ContainerCase> cases = {
        {"mp4_h264_aac",
         "mp4",
         {"-f",  "lavfi", "-i",   video,     "-f",       "lavfi",   "-i", tone,
          "-t",  "2",     "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "5",
          "-bf", "2",     "-c:a", "aac",     "-b:a",     "64k"},
         "mov,mp4,m4a,3gp,3g2,mj2",
         true},
        {"mp4_faststart",
         "mp4",
         {"-f", "lavfi", "-i",   video,  "-f",        "lavfi",     "-i",
          tone, "-t",    "2",    "-c:v", "libx264",   "-pix_fmt",  "yuv420p",
          "-g", "5",     "-c:a", "aac",  "-movflags", "+faststart"},
         "mov,mp4,m4a,3gp,3g2,mj2",
         true},
        {"mkv_mpeg4_opus",
         "mkv",
         {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
          "-t", "2", "-c:v", "mpeg4", "-g", "5", "-c:a", "libopus", "-b:a", "48k"},
         "matroska,webm",
         true},
        {"mkv_mpeg4_vorbis",
         "mkv",
         {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", tone, "-t", "2", "-c:v", "mpeg4", "-g",
          "5", "-c:a", "libvorbis"},
         "matroska,webm",
         true},
        {"mkv_hevc",
         "mkv",
         {"-f", "lavfi", "-i", video, "-t", "3", "-c:v", "libx265", "-pix_fmt", "yuv420p",
          "-x265-params", "keyint=5:info=0:log-level=error"},
         "matroska,webm",
         true},
        {"mov_prores",
         "mov",
         {"-f", "lavfi", "-i", video, "-t", "1", "-c:v", "prores_ks"},
         "mov,mp4,m4a,3gp,3g2,mj2",
         true},
        {"m4a_alac",
         "m4a",
         {"-f", "lavfi", "-i", tone, "-t", "1", "-c:a", "alac"},
         "mov,mp4,m4a,3gp,3g2,mj2",
         true},
        {"mp3",
         "mp3",
         {"-f", "lavfi", "-i", tone, "-t", "2", "-c:a", "libmp3lame", "-b:a", "64k"},
         "mp3",
         false},
        {"wav_s16",
         "wav",
         {"-f", "lavfi", "-i", tone, "-t", "1", "-ac", "2", "-c:a", "pcm_s16le"},
         "wav",
         false},
        {"wav_s24_6ch",
         "wav",
         {"-f", "lavfi", "-i", tone, "-t", "0.5", "-ac", "6", "-c:a", "pcm_s24le"},
         "wav",
         false},
        {"flac", "flac", {"-f", "lavfi", "-i", tone, "-t", "1", "-c:a", "flac"}, "flac", false},
        {"mpeg_ps",
         "mpg",
         {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", tone, "-t", "2", "-c:v", "mpeg2video",
          "-g", "5", "-c:a", "mp2", "-f", "mpeg"},
         "mpeg",
         false},
        {"mpeg_ts",
         "ts",
         {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", tone, "-t", "2", "-c:v", "libx264",
          "-pix_fmt", "yuv420p", "-g", "5", "-c:a", "aac"},
         "mpegts",
         false},
        {"ogg_theora_vorbis",
         "ogg",
         {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", tone, "-t", "2", "-c:v", "libtheora",
          "-g", "5", "-c:a", "libvorbis"},
         "ogg",
         false},
        {"avi_mjpeg_pcm",
         "avi",
         {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", "sine=sample_rate=11025", "-t", "1",
          "-c:v", "mjpeg", "-c:a", "pcm_u8"},
         "avi",
         true},
        {"avi_xvid_mp3",
         "avi",
         {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", tone, "-t", "1", "-c:v", "mpeg4",
          "-vtag", "XVID", "-g", "5", "-c:a", "libmp3lame"},
         "avi",
         true},
        {"avi_rgb24",
         "avi",
         {"-f", "lavfi", "-i", video, "-t", "0.5", "-c:v", "rawvideo", "-pix_fmt", "bgr24"},
         "avi",
         true},
    };
    return cases;
}

inline const ContainerCase& caseNamed(const std::string& name) {
    for (const ContainerCase& c : containerCases())
        if (name == c.name) return c;
    // Marks the test as failed but lets it go on; the first case is returned because a reference
    // must refer to something.
    ADD_FAILURE() << "no case " << name;
    return containerCases().front();
}

// The files of every case, made once in a folder of their own.
class Files {
  public:
    // One object for the whole process, so tests that use the same container share its file and
    // ffmpeg runs once for it.
    static Files& get() {
        static Files files;
        return files;
    }
    // The path of the case's file, made on first use; empty when ffmpeg failed.
    const std::string& path(const ContainerCase& c) {
        // A failure is remembered as well: its entry is an empty string, and later calls return
        // that without running ffmpeg again.
        auto found = paths_.find(c.name);
        if (found != paths_.end()) return found->second;
        std::string out = folder_ / (std::string(c.name) + "." + c.extension);
        std::vector<std::string> args = c.ffmpegArgs;
        // ffmpeg applies options to the file that follows them, so the output comes last.
        args.push_back(out);
        if (!vfwtest::ffmpeg(args)) out.clear();
        // Adding entries to a map does not move the others, so a reference returned earlier stays
        // valid while further files are made.
        return paths_[c.name] = out;
    }
    // Builds the path and creates nothing. The folder is shared with the cases' files, so a name
    // like mp3.mp3 would collide with one of them.
    std::string scratch(const std::string& name) const { return folder_ / name; }

  private:
    vfwtest::ScratchFolder folder_;
    std::map<std::string, std::string> paths_;
};

// One packet as ffprobe reports it.
struct ProbePacket {
    int stream = -1;
    int64_t pts = INT64_MIN;  // INT64_MIN when ffprobe says N/A
    int64_t dts = INT64_MIN;
    int64_t duration = 0;
    int64_t size = 0;
    bool key = false;
};

// Absent and N/A both become INT64_MIN, which cannot be mistaken for a real time such as 0 or a
// small negative dts. Other text that is not a number makes stoll throw.
inline int64_t probeNumber(const std::string& text) {
    if (text.empty() || text == "N/A") return INT64_MIN;
    return std::stoll(text);
}

// Splits one line of ffprobe's compact output: "stream_index=0|pts=40|flags=K__" gives three
// entries. The first equals sign divides key from value, parts without one are dropped, and a
// repeated key keeps its last value.
inline std::map<std::string, std::string> fieldsOf(const std::string& line) {
    std::map<std::string, std::string> out;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '|')) {
        auto eq = field.find('=');
        if (eq != std::string::npos) out[field.substr(0, eq)] = field.substr(eq + 1);
    }
    return out;
}

inline std::vector<ProbePacket> ffprobePackets(const std::string& file) {
    // p=0 leaves out the section name that compact output puts at the head of a line, so the first
    // part is already a key with its value.
    vfwtest::RunResult r = vfwtest::run({vfwtest::ffprobePath(), "-v", "error", "-show_entries",
                                         "packet=stream_index,pts,dts,duration,size,flags", "-of",
                                         "compact=p=0", file});
    std::vector<ProbePacket> packets;
    // Not fatal, as the function returns a value: after a failed run the caller gets the packets
    // that were printed, possibly none.
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        auto f = fieldsOf(line);
        // Skips blank lines and others that describe no packet. For fields missing from a packet's
        // line, the lookups below create an empty string, which probeNumber takes as unknown.
        if (!f.count("stream_index")) continue;
        ProbePacket p;
        p.stream = std::stoi(f["stream_index"]);
        p.pts = probeNumber(f["pts"]);
        p.dts = probeNumber(f["dts"]);
        p.duration = probeNumber(f["duration"]);
        p.size = probeNumber(f["size"]);
        // The flags are a group of letters and underscores such as "K__", so the letter is
        // searched for and the text is not compared whole.
        p.key = f["flags"].find('K') != std::string::npos;
        packets.push_back(p);
    }
    return packets;
}

// The container's first time in microseconds and each stream's time base, as ffprobe says.
struct ProbeTimes {
    // Stays 0 when the container has no start time.
    int64_t startMicroseconds = 0;
    // Keyed by stream index, as numerator and denominator: {1, 1000} means that timestamps count
    // milliseconds.
    std::map<int, std::pair<int, int>> timeBase;
};

inline ProbeTimes ffprobeTimes(const std::string& file) {
    ProbeTimes t;
    vfwtest::RunResult r =
        vfwtest::run({vfwtest::ffprobePath(), "-v", "error", "-show_entries",
                      "format=start_time:stream=index,time_base", "-of", "compact=p=0", file});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        auto f = fieldsOf(line);
        // Stream lines and the format line come in one output and are told apart by their keys.
        // For the start, 0.023000 becomes 23000; the product is rounded because in floating point
        // it can fall just short of the whole number.
        if (f.count("time_base")) {
            int num = 0;
            int den = 0;
            // Both numbers must be read, or the stream gets no entry.
            if (sscanf(f["time_base"].c_str(), "%d/%d", &num, &den) == 2)
                t.timeBase[std::stoi(f["index"])] = {num, den};
        } else if (f.count("start_time") && f["start_time"] != "N/A") {
            // Printed with six decimals: microseconds exactly.
            t.startMicroseconds = std::llround(std::stod(f["start_time"]) * 1e6);
        }
    }
    return t;
}

// The stream's extradata as ffprobe dumps it with -show_data.
inline std::map<int, std::vector<uint8_t>> ffprobeExtradata(const std::string& file) {
    // The default layout puts each field on its own line, which the dump needs because it runs
    // over several lines.
    vfwtest::RunResult r =
        vfwtest::run({vfwtest::ffprobePath(), "-v", "error", "-show_data", "-show_entries",
                      "stream=index,extradata", "-of", "default", file});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<int, std::vector<uint8_t>> out;
    std::istringstream lines(r.out);
    std::string line;
    // The loop carries two things from line to line: the stream that the data belongs to, and
    // whether the current line can be part of a dump.
    int index = -1;
    bool inData = false;
    while (std::getline(lines, line)) {
        // rfind from position 0 tests whether the line starts with the text. The index is printed
        // ahead of the extradata, so it is known when the bytes arrive.
        if (line.rfind("index=", 0) == 0) {
            index = std::stoi(line.substr(6));
            inData = false;
        } else if (line.rfind("extradata=", 0) == 0) {
            // The clearing also creates the entry, so a stream without extradata is absent from
            // the map. Without it, a stream listed twice would have its bytes doubled.
            inData = true;
            out[index].clear();  // streams are listed again under their programs
        } else if (inData && line.size() > 10 && line[8] == ':') {
            // "00000000: 0164 000a ffe1 ...  text": up to 16 bytes in hex groups of two.
            std::string hex = line.substr(10, 40);
            // Eight groups of four digits, each followed by a space, take 8 x 5 = 40 characters,
            // so the readable text to their right stays out. A short last line is padded with
            // spaces, which are dropped here.
            std::string digits;
            for (char c : hex)
                if (c != ' ') digits += c;
            // Two digits make a byte: "0164" gives 0x01 and 0x64.
            for (size_t i = 0; i + 1 < digits.size(); i += 2)
                out[index].push_back(
                    static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        } else {
            // A blank line or another field ends the dump, so a later line with a colon in the
            // same place is not read as bytes.
            inData = false;
        }
    }
    return out;
}

// Reads every packet; fails the test when reading does not end within `limit` packets.
inline std::vector<host::demux::DemuxPacket> readAll(host::demux::AvDemuxer& demuxer,
                                                     HRESULT* last = nullptr,
                                                     size_t limit = 200000) {
    std::vector<host::demux::DemuxPacket> packets;
    HRESULT hr = S_OK;
    while (packets.size() < limit) {
        // A new packet for each read, so nothing of the one before can remain in it; it is then
        // moved into the list.
        host::demux::DemuxPacket p;
        hr = demuxer.readPacket(p);
        // The end of the file and an error both stop the loop; the caller tells them apart by the
        // result stored through last.
        if (hr != S_OK) break;
        packets.push_back(std::move(p));
    }
    // Reading exactly limit packets counts as not ending, because the loop stops there without
    // having seen a final result.
    EXPECT_LT(packets.size(), limit) << "reading did not end";
    if (last) *last = hr;
    return packets;
}

}  // namespace demuxtest
