// A movie the ffmpeg program makes when a benchmark starts, in a scratch folder of its own that
// goes when the movie does.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace benchsupport {

struct FfmpegMovie {
    std::string folder;
    std::string path;  // empty when ffmpeg could not make it

    // `arguments` go between ffmpeg's fixed options and the output name, e.g.
    // "-f lavfi -i testsrc2=size=640x480:rate=25 -frames:v 250 -c:v mpeg4".
    FfmpegMovie(const char* prefix, const char* name, const std::string& arguments) {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        folder = pattern;
        path = folder + "/" + name;
        const std::string command =
            "/usr/bin/ffmpeg -nostdin -y -loglevel error " + arguments + " '" + path + "'";
        if (std::system(command.c_str()) != 0) path.clear();
    }
    ~FfmpegMovie() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    FfmpegMovie(const FfmpegMovie&) = delete;
    FfmpegMovie& operator=(const FfmpegMovie&) = delete;
};

}  // namespace benchsupport
