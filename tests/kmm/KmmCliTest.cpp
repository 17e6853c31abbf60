// kmm's command line as a new user meets it: exit status, the first line of standard error and the
// lines on standard output, for good and bad arguments and files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

#include <unistd.h>

#include "KmmSupport.h"

namespace {

using kmmtest::firstLine;
using kmmtest::kmm;
using vfwtest::RunResult;

// Files made once for all cases: a movie and a sound file by ffmpeg.
class KmmCliTest : public ::testing::Test {
  protected:
    // Runs once before the first case. Without ffmpeg only the folder is made, and the tests that
    // need the files skip themselves. The sizes, rates and lengths chosen here are repeated in the
    // expected lines of cliCases, so change both together.
    static void SetUpTestSuite() {
        folder = new vfwtest::ScratchFolder;
        if (!vfwtest::haveFfmpeg()) return;
        // One second of 160 x 120 at 10 fps and one second of 22050 Hz mono 16-bit sound.
        ASSERT_TRUE(vfwtest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1",
                                     "-f", "lavfi", "-i", "sine=f=440:sample_rate=22050:duration=1",
                                     "-c:v", "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le",
                                     *folder / "movie.avi"}));
        // No sound input, which the wave case for a movie without audio relies on. Five frames at
        // 25 fps give the 0.20 s that info reports.
        ASSERT_TRUE(vfwtest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=80x60:rate=25", "-frames:v",
                                     "5", "-c:v", "mpeg4", *folder / "silent.avi"}));
        ASSERT_TRUE(vfwtest::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:sample_rate=22050:duration=1",
                                     "-c:a", "pcm_s16le", *folder / "tone.wav"}));
        // Plain text, so that kmm meets a file that exists and can be read but is no movie.
        std::FILE* notes = std::fopen((*folder / "notes.txt").c_str(), "w");
        ASSERT_TRUE(notes);
        std::fputs("these are notes, not a movie\n", notes);
        std::fclose(notes);
        // Float stereo sound, which AVI files carry in the extensible wave format.
        ASSERT_TRUE(vfwtest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=5:duration=1",
                                     "-f", "lavfi", "-i", "sine=f=440:sample_rate=8000:duration=1",
                                     "-ac", "2", "-c:v", "rawvideo", "-pix_fmt", "bgr24", "-c:a",
                                     "pcm_f32le", *folder / "float.avi"}));
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    static vfwtest::ScratchFolder* folder;
};
// A pointer, so the folder is made when the suite starts and not during static initialisation. The
// cases share it, and files written by one remain for the next.
vfwtest::ScratchFolder* KmmCliTest::folder = nullptr;

// One run of kmm and what it must give. `out` lists lines that have to appear somewhere in the
// output; their order and any further lines are not checked, and an empty list checks nothing.
struct CliCase {
    const char* what;
    std::vector<std::string> args;  // "{d}" stands for the test's folder
    int status;
    std::string err;                    // first line of standard error; "re:" for a pattern
    std::vector<std::string> out = {};  // each a whole line of standard output
};

// Replaces every "{d}", searching from the start each time until none is left. The folder's own
// path must therefore not contain "{d}", or the loop would never end.
std::string expand(std::string text, const std::string& folder) {
    for (size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, folder);
    return text;
}

// The graph-mode note names what opens such a file; either form is a sentence with the cause.
// Plain when graph mode cannot open it either (no parser for its container).
const std::string notAvi =
    "not an AVI file( \\((graph mode opens it once the filter graph exists|only graph mode opens "
    "it)\\))?";

// Status 0 goes with success, 1 with a file or frame kmm cannot handle, and 2 with a wrong command
// line. The test treats 1 and 2 differently beyond the number, so a new row must pick the right
// one.
const CliCase cliCases[] = {
    {"info in words",
     {"info", "{d}/movie.avi"},
     0,
     "",
     {"{d}/movie.avi: 2 streams",
      "  stream 0: video: 160 x 120, uncompressed, 10 fps, 10 frames, 1.00 s",
      "  stream 1: audio: PCM 22050 Hz, 16-bit, mono, 1.00 s (22050 samples)",
      "  edit mode: 160 x 120, frames 0 to 9, 10 fps"}},
    {"info of one stream, a codec by name",
     {"info", "{d}/silent.avi"},
     0,
     "",
     {"{d}/silent.avi: 1 stream",
      "  stream 0: video: 80 x 60, 'FMP4' (MPEG-4 Part 2), 25 fps, 5 frames, 0.20 s"}},
    {"info of extensible float sound",
     {"info", "{d}/float.avi"},
     0,
     "",
     {"  stream 1: audio: float 8000 Hz, 32-bit, stereo, 1.00 s (8000 samples)"}},
    {"info of a sound file, in graph mode",
     {"info", "{d}/tone.wav"},
     0,
     "",
     {"{d}/tone.wav:", "  graph mode: sound only, 1000 ms", "  filter: Audio Renderer"}},
    {"info of an AVI file in graph mode",
     {"info", "--graph", "{d}/movie.avi"},
     0,
     "",
     {"  graph mode: 160 x 120, frames 0 to 9", "  filter: AVI Splitter",
      "  filter: Video Renderer", "  filter: Audio Renderer"}},
    {"info of a file that is no movie",
     {"info", "{d}/notes.txt"},
     1,
     "re:kmm: cannot open .*/notes\\.txt in graph mode: .+"},
    {"grab from a sound file",
     {"grab", "{d}/tone.wav", "0", "{d}/x.bmp"},
     1,
     "re:kmm: cannot open .*/tone\\.wav: " + notAvi},
    {"play a sound file, in graph mode",
     {"play", "{d}/tone.wav"},
     0,
     "",
     {"  notification MMN_PLAY (6)", "  notification MMN_COMPLETE (0)",
      "  notification MMN_STOP (7)"}},
    {"play a movie from memory",
     {"play", "--memory", "{d}/movie.avi"},
     0,
     "",
     {"  graph mode: 160 x 120, frames 0 to 9", "  notification MMN_COMPLETE (0)",
      "  notification MMN_STOP (7)"}},
    {"play a missing file from memory",
     {"play", "--memory", "{d}/missing.avi"},
     1,
     "kmm: cannot open {d}/missing.avi in graph mode: no such file or directory"},
    {"play with --show and --graph",
     {"play", "--show", "--graph", "{d}/movie.avi"},
     2,
     "usage: kmm play [--show | --graph | --memory] FILE"},
    {"thumbs of a sound file",
     {"thumbs", "{d}/tone.wav", "{d}/x.png"},
     1,
     "re:kmm: cannot open .*/tone\\.wav: " + notAvi},
    {"info of a missing file",
     {"info", "{d}/missing.avi"},
     1,
     "kmm: cannot open {d}/missing.avi: no such file or directory"},
    {"play a missing file",
     {"play", "{d}/missing.avi"},
     1,
     "kmm: cannot open {d}/missing.avi: no such file or directory"},
    {"grab from a folder",
     {"grab", "{d}", "0", "{d}/x.bmp"},
     1,
     "kmm: cannot open {d}: it is a folder, not a file"},
    {"grab frame 0",
     {"grab", "{d}/movie.avi", "0", "{d}/first.bmp"},
     0,
     "",
     {"frame 0 of {d}/movie.avi (160 x 120, 24 bits) saved to {d}/first.bmp"}},
    {"grab the last frame, numbered from 0",
     {"grab", "{d}/movie.avi", "9", "{d}/last.bmp"},
     0,
     "",
     {"frame 9 of {d}/movie.avi (160 x 120, 24 bits) saved to {d}/last.bmp"}},
    {"grab one past the last frame",
     {"grab", "{d}/movie.avi", "10", "{d}/x.bmp"},
     1,
     "kmm: cannot grab frame 10 of {d}/movie.avi: its frames are 0 to 9"},
    {"grab a frame that is not a number",
     {"grab", "{d}/movie.avi", "abc", "{d}/x.bmp"},
     2,
     "kmm: the frame must be a number from 0 up, not 'abc'"},
    {"grab a frame with a tail",
     {"grab", "{d}/movie.avi", "3x", "{d}/x.bmp"},
     2,
     "kmm: the frame must be a number from 0 up, not '3x'"},
    {"grab a negative frame",
     {"grab", "{d}/movie.avi", "-1", "{d}/x.bmp"},
     2,
     "kmm: the frame must be a number from 0 up, not '-1'"},
    {"grab an empty frame",
     {"grab", "{d}/movie.avi", "", "{d}/x.bmp"},
     2,
     "kmm: the frame must be a number from 0 up, not ''"},
    {"info without a file", {"info"}, 2, "usage: kmm info FILE [--json] [--graph]"},
    {"grab with too few arguments",
     {"grab", "{d}/movie.avi"},
     2,
     "usage: kmm grab FILE FRAME OUT.bmp"},
    {"an unknown command", {"frob"}, 2, "kmm: unknown command: frob"},
    {"thumbs with no columns",
     {"thumbs", "{d}/movie.avi", "{d}/x.png", "--columns", "0"},
     2,
     "kmm: --columns and --rows take a number from 1 to 64"},
    {"thumbs with rows missing their number",
     {"thumbs", "{d}/movie.avi", "{d}/x.png", "--rows"},
     2,
     "kmm: --columns and --rows take a number from 1 to 64"},
    {"thumbs into a missing folder",
     {"thumbs", "{d}/movie.avi", "{d}/none/x.png"},
     1,
     "kmm: cannot write {d}/none/x.png: no such file or directory"},
    {"wave of a movie without sound",
     {"wave", "{d}/silent.avi", "{d}/x.png"},
     1,
     "kmm: cannot draw the sound of {d}/silent.avi: it has no audio stream"},
    {"wave of a missing file",
     {"wave", "{d}/missing.avi", "{d}/x.png"},
     1,
     "kmm: cannot open {d}/missing.avi: no such file or directory"},
    {"make into a missing folder",
     {"make", "{d}/none/x.avi"},
     1,
     "kmm: cannot write {d}/none/x.avi: no such file or directory"},
    {"make no frames",
     {"make", "{d}/x.avi", "0"},
     2,
     "kmm: the number of frames must be from 1 to 100000, not '0'"},
    {"make one frame",
     {"make", "{d}/one.avi", "1"},
     0,
     "",
     {"wrote {d}/one.avi: 1 frame (0 to 0) of 160 x 120 at 15 fps, with a tone"}},
};

// Goes through the table in order, with a fresh kmm process for each row. The checks inside are
// not fatal, so one failing row does not hide those after it.
TEST_F(KmmCliTest, EachCaseGivesItsStatusSentenceAndLines) {
    SKIP_WITHOUT_FFMPEG();
    const std::string d = folder->path();
    for (const CliCase& c : cliCases) {
        // Adds the row's description to any failure below, which would otherwise point only at the
        // shared line.
        SCOPED_TRACE(c.what);
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(expand(a, d));
        RunResult r = kmm(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        std::string err = firstLine(r.err);
        // rfind at position 0 tests for a prefix. regex_match must cover the whole first line, not
        // a part of it. Patterns are not expanded, so they write the folder as ".*" and never as
        // "{d}".
        if (c.err.rfind("re:", 0) == 0) {
            EXPECT_TRUE(std::regex_match(err, std::regex(c.err.substr(3)))) << err;
        } else {
            // Compared exactly. The successful rows have an empty `err`, so for them the first
            // line of standard error must be empty too.
            EXPECT_EQ(err, expand(c.err, d));
        }
        // A usage error ends with the command's usage; a failure is one sentence.
        if (c.status == 2 && c.err.rfind("usage:", 0) != 0 && c.args[0] != "frob") {
            // The newline in front puts the usage at the start of a later line, after the sentence
            // already checked. Left out are rows whose first line is itself the usage, and "frob",
            // which is no command and so has no usage of its own.
            EXPECT_NE(r.err.find("\nusage: kmm " + c.args[0]), std::string::npos) << r.err;
        }
        if (c.status == 1) {
            // The first newline is also the last character, so nothing follows the sentence.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        }
        // A newline is put before the output and on both sides of the wanted line, so only a whole
        // line matches, the first one included. "  filter: AVI" alone would not match "  filter:
        // AVI Splitter".
        for (const std::string& line : c.out)
            EXPECT_NE(("\n" + r.out).find("\n" + expand(line, d) + "\n"), std::string::npos)
                << expand(line, d) << "\n"
                << r.out;
    }
}

TEST_F(KmmCliTest, InfoAsJsonForScripts) {
    SKIP_WITHOUT_FFMPEG();
    // A name that needs escaping in JSON.
    const std::string odd = *folder / "a \"quoted\" name.avi";
    // Copies the shared movie, so the expected streams are those of movie.avi and only the name
    // differs.
    std::filesystem::copy_file(*folder / "movie.avi", odd,
                               std::filesystem::copy_options::overwrite_existing);
    RunResult r = kmm({"info", odd, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Exactly one newline, at the very end, so a script can read the answer as one line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    // The pieces are compared as text, not parsed: the order of keys, the spacing and the form of
    // numbers all count. One second must be written 1 and not 1.0, and each quote in the name must
    // come out with a backslash before it.
    for (const std::string& field :
         {std::string("\"file\": \"") + folder->path() + "/a \\\"quoted\\\" name.avi\"",
          std::string("{\"index\": 0, \"type\": \"video\", \"width\": 160, \"height\": 120, "
                      "\"codec\": \"uncompressed\", \"frameRate\": 10, \"frames\": 10, "
                      "\"seconds\": 1}"),
          std::string("{\"index\": 1, \"type\": \"audio\", \"format\": \"PCM\", \"formatTag\": 1, "
                      "\"sampleRate\": 22050, \"bitsPerSample\": 16, \"channels\": 1, "
                      "\"samples\": 22050, \"seconds\": 1}"),
          std::string("\"editMode\": {\"opens\": true, \"frames\": 10, \"framesPerSecond\": 10}")})
        EXPECT_NE(r.out.find(field), std::string::npos) << field << "\n" << r.out;
    // The option stands before the file here and after it above, so both orders are covered.
    RunResult missing = kmm({"info", "--json", *folder / "missing.avi"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "") << "nothing a script would take for an answer";
}

TEST_F(KmmCliTest, TheDemoWritesIntoAFreshFolderItNames) {
    SKIP_WITHOUT_FFMPEG();
    vfwtest::ScratchFolder temp;
    // Copied into a string because the pointer from getenv may not survive the setenv below. A
    // variable that is not set is remembered as an empty string.
    std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    // kmm runs as a child process and inherits this environment, so the demo's folder should land
    // inside `temp`.
    setenv("TMPDIR", temp.path().c_str(), 1);
    std::set<std::string> folders;
    // Run twice under the same TMPDIR. The set keeps equal names once, so two entries at the end
    // prove that the second run did not reuse the first folder.
    for (int run = 0; run < 2; ++run) {
        RunResult r = kmm({"demo"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::smatch named;
        // The dot does not match a newline, so the group ends with the first line and holds just
        // the folder's path.
        ASSERT_TRUE(std::regex_search(r.out, named, std::regex("^writing into (.+)\n"))) << r.out;
        std::string where = named[1];
        // The path must begin with the temporary folder followed by "/kmm-demo-"; what comes after
        // that is left open, since it differs between runs.
        EXPECT_EQ(where.rfind(temp.path() + "/kmm-demo-", 0), 0u) << where;
        EXPECT_TRUE(std::filesystem::is_regular_file(where + "/demo.avi")) << where;
        EXPECT_TRUE(std::filesystem::is_regular_file(where + "/frame10.bmp")) << where;
        folders.insert(where);
    }
    // An empty value means there was nothing to restore, so the variable is removed instead of
    // being set to an empty string.
    if (saved.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", saved.c_str(), 1);
    EXPECT_EQ(folders.size(), 2u) << "each run has a folder of its own";
}

// scripts/run.sh builds the default preset's kmm and runs it where the caller is.
TEST_F(KmmCliTest, RunScriptResolvesPathsAgainstTheCallersFolder) {
    // The script runs the kmm under build/default. When the tests were built elsewhere, a pass
    // would say nothing about the kmm under test, so the case is skipped.
    const std::string source = KRVID10N_SOURCE_DIR;
    if (std::string(KMM_PATH) != source + "/build/default/bin/kmm")
        GTEST_SKIP() << "run.sh runs the default preset's kmm, not this one";
    vfwtest::ScratchFolder caller;
    char here[4096];
    // The working directory belongs to the whole process, so it is remembered here and put back
    // before the results are checked.
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(caller.path().c_str()), 0);
    // The script is named by its full path, so only "rel.avi" depends on the folder the caller
    // stands in. The info run after it must find that same file by the same relative name.
    RunResult made =
        vfwtest::run({"/bin/bash", source + "/scripts/run.sh", "make", "rel.avi", "2"});
    RunResult info = vfwtest::run({"/bin/bash", source + "/scripts/run.sh", "info", "rel.avi"});
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(caller / "rel.avi"));
    // A script that changed to the source folder before starting kmm would leave the file there.
    EXPECT_FALSE(std::filesystem::exists(source + "/rel.avi")) << "nothing written in the checkout";
    EXPECT_EQ(info.status, 0) << info.err;
    // Anything the build step printed to standard output would come ahead of this line and fail
    // the check. The two streams are the picture and the tone that make writes.
    EXPECT_EQ(firstLine(info.out), "rel.avi: 2 streams") << "only kmm's output on stdout";
}

}  // namespace
