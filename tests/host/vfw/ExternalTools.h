// Running ffmpeg and ffprobe, the independent implementation the AVI tests check against:
// they make files the layer must read and read the files the layer writes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace vfwtest {

inline const char* ffmpegPath() {
    return "/usr/bin/ffmpeg";
}
inline const char* ffprobePath() {
    return "/usr/bin/ffprobe";
}
inline bool haveFfmpeg() {
    return access(ffmpegPath(), X_OK) == 0 && access(ffprobePath(), X_OK) == 0;
}

#define SKIP_WITHOUT_FFMPEG()                                                                     \
    do {                                                                                          \
        if (!::vfwtest::haveFfmpeg())                                                             \
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed at /usr/bin (scripts/setup.sh " \
                            "installs them)";                                                     \
    } while (0)

struct RunResult {
    int status = -1;  // exit status, -1 when the program could not run or was killed
    std::string out;  // standard output, bytes as they came
    std::string err;
};

// Runs a program with arguments (no shell) and collects both outputs.
inline RunResult run(const std::vector<std::string>& args) {
    RunResult result;
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0) return result;
    if (pipe(errPipe) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned == 0) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        std::string* sinks[2] = {&result.out, &result.err};
        int open = 2;
        char buffer[65536];
        while (open > 0) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
}

// ffmpeg with the given arguments after "-y -loglevel error"; true when it succeeded.
inline bool ffmpeg(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), {ffmpegPath(), "-nostdin", "-y", "-loglevel", "error"});
    RunResult r = run(args);
    if (r.status != 0) ADD_FAILURE() << "ffmpeg failed: " << r.err;
    if (out) *out = std::move(r.out);
    return r.status == 0;
}

// Decodes stream `map` ("0:v:0", "0:a:1") of `file` into raw bytes of `format` (a pixel format
// for video, a sample format such as s16le for audio).
inline std::string ffmpegDecode(const std::string& file, const std::string& map,
                                const std::string& format, bool video) {
    std::string out;
    std::vector<std::string> args = {"-i", file, "-map", map};
    if (video) {
        args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", format, "-"});
    } else {
        std::string codec = "pcm_" + format;
        args.insert(args.end(), {"-f", format, "-c:a", codec, "-"});
    }
    ffmpeg(args, &out);
    return out;
}

// What ffprobe says of each stream: key=value pairs.
using ProbeStream = std::map<std::string, std::string>;

inline std::vector<ProbeStream> ffprobeStreams(const std::string& file, bool countPackets) {
    std::vector<std::string> args = {ffprobePath(),   "-v",  "error",
                                     "-show_streams", "-of", "compact=p=0"};
    if (countPackets) args.push_back("-count_packets");
    args.push_back(file);
    RunResult r = run(args);
    std::vector<ProbeStream> streams;
    if (r.status != 0) {
        ADD_FAILURE() << "ffprobe failed: " << r.err;
        return streams;
    }
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        ProbeStream s;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) {
            auto eq = field.find('=');
            if (eq != std::string::npos) s[field.substr(0, eq)] = field.substr(eq + 1);
        }
        if (!s.empty()) streams.push_back(std::move(s));
    }
    return streams;
}

}  // namespace vfwtest
