// Running kmm as a person does, and reading back the pictures it writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../host/vfw/ExternalTools.h"
#include "../host/vfw/VfwTestSupport.h"

namespace kmmtest {

using vfwtest::RunResult;

inline RunResult kmm(const std::vector<std::string>& args) {
    std::vector<std::string> all = {KMM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return vfwtest::run(all);
}

inline std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// A picture read back by ffmpeg (not by kmm's own code): its size and RGB pixels.
struct Png {
    int width = 0, height = 0;
    std::string rgb;
    uint32_t at(int x, int y) const {
        size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return (uint32_t{static_cast<uint8_t>(rgb[i])} << 16) |
               (uint32_t{static_cast<uint8_t>(rgb[i + 1])} << 8) | static_cast<uint8_t>(rgb[i + 2]);
    }
};

inline Png readPng(const std::string& path) {
    Png png;
    std::vector<vfwtest::ProbeStream> streams = vfwtest::ffprobeStreams(path, false);
    if (streams.size() != 1 || streams[0]["codec_name"] != "png") {
        ADD_FAILURE() << path << " is not a PNG picture";
        return png;
    }
    png.width = std::atoi(streams[0]["width"].c_str());
    png.height = std::atoi(streams[0]["height"].c_str());
    png.rgb = vfwtest::ffmpegDecode(path, "0:v:0", "rgb24", true);
    EXPECT_EQ(png.rgb.size(), static_cast<size_t>(png.width) * png.height * 3);
    return png;
}

// Largest difference of the three channels.
inline int colourDistance(uint32_t a, uint32_t b) {
    int most = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        most = std::max(most, d < 0 ? -d : d);
    }
    return most;
}

}  // namespace kmmtest
