// Movies ffmpeg makes for the graph-mode save tests: a second of a moving 64 x 48 test picture at
// 10 frames per second and a 22050 Hz tone, in the container and codecs asked for.
#pragma once

#include <string>
#include <vector>

#include "../host/vfw/ExternalTools.h"
#include "../host/vfw/VfwTestSupport.h"

namespace graphsave {

inline std::string makeMovie(const vfwtest::ScratchFolder& folder, const std::string& name,
                             const std::vector<std::string>& codecs) {
    const std::string path = folder / name;
    std::vector<std::string> args = {
        "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=1"};
    args.insert(args.end(), codecs.begin(), codecs.end());
    args.push_back(path);
    EXPECT_TRUE(vfwtest::ffmpeg(args));
    return path;
}

}  // namespace graphsave
