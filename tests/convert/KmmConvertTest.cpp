// kmm convert run as a program: BMP pictures written by the kernel while the test runs, the
// movie checked by ffprobe and ffmpeg.
#include <gtest/gtest.h>
#include <krkrn10n.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "../host/vfw/ExternalTools.h"
#include "../host/vfw/VfwTestSupport.h"
#include "ConvertSupport.h"

namespace {

// Puts the program's path in front of `args`, so tests list only what a user would type after
// `kmm`. The result holds the exit status and the two output streams apart, as `out` and `err`.
vfwtest::RunResult kmm(const std::vector<std::string>& args) {
    std::vector<std::string> all = {KMM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return vfwtest::run(all);
}

// GoogleTest builds a new fixture object for each test, so `folder` and the pictures in it are
// made afresh and no test sees another's movie.
class KmmConvertTest : public ::testing::Test {
  protected:
    // Pictures 0..3 of the pattern, saved under names whose order is not the order made in.
    void SetUp() override {
        // The pictures get a folder of their own; the tests write their movies beside it, so an
        // output is not among the inputs.
        std::filesystem::create_directory(folder / "pictures");
        // Name i holds frame i, so a.bmp is frame 0 and d.bmp is frame 3; the expected bytes in
        // the tests rest on this. The upper-case extension checks that a folder scan finds b.BMP
        // too.
        const char* names[] = {"a.bmp", "b.BMP", "c.bmp", "d.bmp"};
        for (int i = 0; i < 4; ++i) {
            // A new list for each picture keeps the one just appended at index 0.
            converttest::List one;
            converttest::appendFrame(one.list, i, 32, 24);
            KrBitmap b;
            KrBitmapInit(&b, 0, 0, 0);
            ASSERT_EQ(KrBitmapListGetItem(one.list, 0, &b), KR_OK);
            ASSERT_EQ(KrBitmapSaveBmp(&b, (folder / "pictures/" + names[i]).c_str()), KR_OK);
            KrBitmapFree(&b);
        }
        // A folder conversion must pass over this file and still count 4 pictures; named directly,
        // it serves as the unreadable picture in the failure test.
        vfwtest::writeBytes(folder / "pictures/notes.txt", {'h', 'i'});
    }
    vfwtest::ScratchFolder folder;
};

TEST_F(KmmConvertTest, AFolderBecomesAMovieInNameOrder) {
    SKIP_WITHOUT_FFMPEG();
    const std::string out = folder / "movie.avi";
    vfwtest::RunResult r = kmm({"convert", out, folder / "pictures", "--rate", "7"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("4 pictures of 32 x 24"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << "no progress line outside a terminal";
    std::vector<vfwtest::ProbeStream> probe = vfwtest::ffprobeStreams(out, true);
    ASSERT_EQ(probe.size(), 1u);
    EXPECT_EQ(probe[0]["nb_read_packets"], "4");
    EXPECT_EQ(probe[0]["r_frame_rate"], "7/1");
    // An exact comparison of 4 * 32 * 24 * 3 = 9216 bytes, which checks order, orientation and
    // channels at once.
    EXPECT_EQ(vfwtest::ffmpegDecode(out, "0:v:0", "bgr24", true),
              converttest::expectedBgr(4, 32, 24));
}

// kmm on a terminal: its output is read from the controlling side of a pseudo-terminal.
vfwtest::RunResult kmmOnTerminal(const std::vector<std::string>& args) {
    vfwtest::RunResult result;
    std::vector<std::string> all = {KMM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // `argv` points into the strings of `all`, so `all` must not change or go away before `execv`,
    // which also needs the closing null pointer.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int master = -1;
    // The child gets the terminal as its standard input, output and error, so error messages
    // arrive in `result.out` too and `result.err` is not filled.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return result;
    if (pid == 0) {
        execv(argv[0], argv.data());
        // Reached only when `execv` fails. `_exit` skips the exit handlers and stream flushing of
        // the test process, of which the child is a copy.
        _exit(127);
    }
    char buffer[4096];
    // Read to the end before waiting: a terminal buffers only a limited amount, and a child
    // blocked on writing would never exit.
    for (;;) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            result.out.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the program has closed the terminal
        }
    }
    close(master);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives -1, which no normal exit status (0 to 255) can equal.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST_F(KmmConvertTest, ATerminalShowsTheProgressOnOneLine) {
    const std::string out = folder / "movie.avi";
    vfwtest::RunResult r = kmmOnTerminal({"convert", out, folder / "pictures"});
    ASSERT_EQ(r.status, 0) << r.out;
    // With four pictures each one adds 25 %. The search shows that every step was printed, not in
    // which order.
    for (const char* step :
         {"\r  converting:   0 %", "\r  converting:  25 %", "\r  converting:  50 %",
          "\r  converting:  75 %", "\r  converting: 100 %"})
        EXPECT_NE(r.out.find(step), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4 pictures of 32 x 24"), std::string::npos) << r.out;
}

TEST_F(KmmConvertTest, FilesKeepTheOrderGivenAndBitsAndCompressorApply) {
    SKIP_WITHOUT_FFMPEG();
    const std::string out = folder / "pal.avi";
    const std::string p = folder / "pictures/";
    // c before a is the reverse of name order, so sorting the named files would be noticed. The
    // option stands ahead of the output name here, and after the pictures in other tests.
    vfwtest::RunResult r = kmm({"convert", "--bits", "8", out, p + "c.bmp", p + "a.bmp"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<vfwtest::ProbeStream> probe = vfwtest::ffprobeStreams(out, true);
    ASSERT_EQ(probe.size(), 1u);
    EXPECT_EQ(probe[0]["pix_fmt"], "pal8");
    std::string decoded = vfwtest::ffmpegDecode(out, "0:v:0", "bgr24", true);
    std::string all = converttest::expectedBgr(3, 32, 24);
    // One decoded frame is 2304 bytes, so c.bmp, frame 2, starts at byte 4608 of `all` and a.bmp
    // at 0. Each picture has just two colours, which fit a 256-entry palette, so exact equality
    // can be asked for.
    const size_t frame = 32 * 24 * 3;
    EXPECT_EQ(decoded, all.substr(2 * frame, frame) + all.substr(0, frame));

    const std::string mjpeg = folder / "mjpeg.avi";
    r = kmm({"convert", mjpeg, folder / "pictures", "--compressor", "MOTION jpeg"});
    ASSERT_EQ(r.status, 0) << r.err;
    probe = vfwtest::ffprobeStreams(mjpeg, true);
    ASSERT_EQ(probe.size(), 1u);
    // JPEG is lossy, so only the codec and the packet count are checked, not the pixels.
    EXPECT_EQ(probe[0]["codec_name"], "mjpeg");
    EXPECT_EQ(probe[0]["nb_read_packets"], "4");
}

TEST_F(KmmConvertTest, FailuresSayWhyAndNameTheFile) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::string out = folder / "out.avi";
    std::filesystem::create_directory(folder / "empty");
    // `says` is only a part of the expected message; it is searched for in the error stream.
    const Case cases[] = {
        {{out, folder / "missing.bmp"}, "cannot read the picture " + (folder / "missing.bmp")},
        {{out, folder / "pictures/notes.txt"}, "cannot read the picture"},
        {{out, folder / "empty"}, "the folder " + (folder / "empty") + " holds no BMP pictures"},
        {{out, folder / "pictures", "--compressor", "Nothing Like It"},
         "no installed compressor is called 'Nothing Like It'"},
        {{out, folder / "pictures", "--bits", "7"}, "cannot convert to " + out},
        {{folder / "no/such/folder/out.avi", folder / "pictures"}, "cannot convert to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        vfwtest::RunResult r = kmm(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Nothing deletes `out` between cases, so a file left by one case fails the later ones as
        // well.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST_F(KmmConvertTest, WrongArgumentsPrintTheUsage) {
    const std::string out = folder / "out.avi";
    // In turn: no output, no pictures, an option without its value, a value that is not a number,
    // and an unknown option. These exit with 2, while a well-formed command that cannot be carried
    // out, such as `--bits 7`, exits with 1.
    const std::vector<std::vector<std::string>> cases = {
        {"convert"},
        {"convert", out},
        {"convert", out, folder / "pictures", "--rate"},
        {"convert", out, folder / "pictures", "--rate", "ten"},
        {"convert", out, folder / "pictures", "--speed", "2"},
    };
    for (const auto& args : cases) {
        vfwtest::RunResult r = kmm(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: kmm convert OUT.avi PICTURES..."), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
