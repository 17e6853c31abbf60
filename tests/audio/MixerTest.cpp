// Volume and balance on the virtual mixer's wave-out line, and the control lookup beneath them.
#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <host/mmsystem.h>
#include <krvid10n.h>

#include <vector>

#include "audio/MixerControl.h"

namespace {

// The values of a control on the virtual mixer's speakers destination, read and written with
// the mixer functions directly: the wave-out source's volume, or with `master` the destination's.
class MixerLine {
  public:
    explicit MixerLine(bool master = false) : master_(master) {}

    // Reading passes an empty vector because transfer sizes it to the line's channel count; the
    // result has one entry per channel, left first on a stereo line.
    std::vector<DWORD> values() { return transfer(false, {}); }
    // The caller supplies one value for each channel the line has at that moment: two on the
    // stereo line, one after a test has made it mono.
    void set(std::vector<DWORD> values) { transfer(true, std::move(values)); }

  private:
    // Both directions share one path: open the mixer, find the line, find its volume control, then
    // move the values. The checks are EXPECT rather than ASSERT because a fatal assertion needs a
    // function returning void, and because going on after a failure still reaches mixerClose.
    std::vector<DWORD> transfer(bool set, std::vector<DWORD> values) {
        HMIXER mixer = nullptr;
        EXPECT_EQ(mixerOpen(&mixer, 0, 0, 0, 0), MMSYSERR_NOERROR);
        auto object = reinterpret_cast<HMIXEROBJ>(mixer);
        MIXERLINEA line{};
        line.cbStruct = sizeof(line);
        line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
        EXPECT_EQ(mixerGetLineInfoA(object, &line, MIXER_GETLINEINFOF_COMPONENTTYPE),
                  MMSYSERR_NOERROR);
        // The speakers destination found above is already the master line. For the wave-out volume
        // its sources are walked by index, since a source is addressed by its destination plus a
        // number from 0 to cConnections - 1.
        if (!master_) {
            for (DWORD i = 0; i < line.cConnections; ++i) {
                MIXERLINEA source{};
                source.cbStruct = sizeof(source);
                source.dwDestination = line.dwDestination;
                source.dwSource = i;
                mixerGetLineInfoA(object, &source, MIXER_GETLINEINFOF_SOURCE);
                if (source.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT) {
                    // Replacing the whole structure carries over both the line ID used for the
                    // control lookup and the channel count used for the transfer.
                    line = source;
                    break;
                }
            }
        }
        MIXERCONTROLA control{};
        MIXERLINECONTROLSA controls{};
        controls.cbStruct = sizeof(controls);
        controls.dwLineID = line.dwLineID;
        // The query by type asks this line for a single volume control, so one MIXERCONTROLA is
        // enough room, and cbmxctrl tells the mixer its size.
        controls.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
        controls.cControls = 1;
        controls.cbmxctrl = sizeof(control);
        controls.pamxctrl = &control;
        EXPECT_EQ(mixerGetLineControlsA(object, &controls, MIXER_GETLINECONTROLSF_ONEBYTYPE),
                  MMSYSERR_NOERROR);
        // The buffer must hold cChannels entries before paDetails points at it, because the mixer
        // fills it in place. When writing, the caller's values stay as they are.
        if (!set) values.assign(line.cChannels, 0);
        MIXERCONTROLDETAILS details{};
        details.cbStruct = sizeof(details);
        details.dwControlID = control.dwControlID;
        // One DWORD per channel is moved, so the channels are handled separately instead of being
        // set to one uniform value.
        details.cChannels = line.cChannels;
        details.cbDetails = sizeof(DWORD);
        details.paDetails = values.data();
        if (set)
            EXPECT_EQ(mixerSetControlDetails(object, &details, 0), MMSYSERR_NOERROR);
        else
            EXPECT_EQ(mixerGetControlDetailsA(object, &details, 0), MMSYSERR_NOERROR);
        mixerClose(mixer);
        return values;
    }

    bool master_;
};

class MixerTest : public ::testing::Test {
  protected:
    // Several tests expect 0xFFFF on lines they have not written, so each test has to begin with
    // the virtual devices in their starting state.
    void SetUp() override {
        ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);
    }
    // A test may have switched to HOST_AUDIO_NONE, so the virtual backend is selected again for
    // whatever runs next in the process.
    void TearDown() override { HostSetAudioBackend(HOST_AUDIO_VIRTUAL); }

    // Holds no mixer handle, just the master flag. Each access opens the mixer anew, so the member
    // can be built before SetUp picks the backend.
    MixerLine wave_;
};

// With set 0 the volume is read into level, with 1 it is written from it. The result is 1 on
// success and 0 when the control is not found or level is null.
int32_t waveVolume(int32_t set, uint32_t* level) {
    return kmm::mixerControl(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,
                             MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_VOLUME,
                             set, level);
}

TEST_F(MixerTest, ControlReadsAndWritesTheWaveOutVolumeLeftHigh) {
    uint32_t level = 0;
    ASSERT_EQ(waveVolume(0, &level), 1);
    EXPECT_EQ(level, 0xFFFFFFFFu) << "the virtual mixer starts at full scale";
    // Left goes in the high 16 bits and right in the low 16. The unsigned suffix matters: 40000
    // shifted by 16 does not fit a signed 32-bit int.
    level = 40000u << 16 | 20000u;
    ASSERT_EQ(waveVolume(1, &level), 1);
    EXPECT_EQ(wave_.values(), (std::vector<DWORD>{40000, 20000}));
    wave_.set({123, 45678});
    ASSERT_EQ(waveVolume(0, &level), 1);
    EXPECT_EQ(level, 123u << 16 | 45678u);
    EXPECT_EQ(MixerLine(true).values(), (std::vector<DWORD>{0xFFFF, 0xFFFF}))
        << "the master volume is another control";
}

TEST_F(MixerTest, SourceFirstMeansTheDestinationLineItself) {
    uint32_t level = 1000u << 16 | 2000u;
    ASSERT_EQ(
        kmm::mixerControl(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERLINE_COMPONENTTYPE_SRC_FIRST,
                          MIXERCONTROL_CONTROLTYPE_VOLUME, 1, &level),
        1);
    EXPECT_EQ(MixerLine(true).values(), (std::vector<DWORD>{1000, 2000}));
    EXPECT_EQ(wave_.values(), (std::vector<DWORD>{0xFFFF, 0xFFFF}));
}

// Each row breaks one stage of the lookup (destination, source, control) while the stages before
// it name something that exists.
TEST_F(MixerTest, ControlThatNoMixerHasIsNotFound) {
    struct Case {
        const char* what;
        DWORD destination, source, control;
    } cases[] = {
        {"no such destination", MIXERLINE_COMPONENTTYPE_DST_HEADPHONES,
         MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_VOLUME},
        {"no such source", MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,
         MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, MIXERCONTROL_CONTROLTYPE_VOLUME},
        {"no such control", MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,
         MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_BASS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The marker value shows that a failed read leaves the caller's level alone.
        uint32_t level = 77;
        EXPECT_EQ(kmm::mixerControl(c.destination, c.source, c.control, 0, &level), 0);
        EXPECT_EQ(level, 77u);
        EXPECT_EQ(kmm::mixerControl(c.destination, c.source, c.control, 1, &level), 0);
    }
    // The failed writes must not have landed on some other control, so the wave-out line is still
    // at full scale.
    EXPECT_EQ(wave_.values(), (std::vector<DWORD>{0xFFFF, 0xFFFF}));
    EXPECT_EQ(waveVolume(0, nullptr), 0);
    EXPECT_EQ(waveVolume(1, nullptr), 0);
}

// Volume v puts the louder channel at v * 655 and scales the other in proportion: 20000/40000 at
// 50 gives 32750 and 20000 * 32750 / 40000 = 16375. Balance keeps the louder level and lowers the
// side turned away from: 20000/50000 at -20 gives left 50000 and right 50000 * 80 / 100 = 40000.
// Fractions are dropped, so 32750 * 75 / 100 gives 24562.
TEST_F(MixerTest, VolumeAndBalanceCases) {
    struct Case {
        const char* what;
        DWORD left, right;  // the line before
        enum { Volume, Balance } call;
        int32_t value;
        DWORD expectLeft, expectRight;
    } cases[] = {
        {"volume on a centred line", 65535, 65535, Case::Volume, 50, 32750, 32750},
        {"volume 100 is 65500", 10, 10, Case::Volume, 100, 65500, 65500},
        {"louder left keeps the proportion", 40000, 20000, Case::Volume, 100, 65500, 32750},
        {"louder right keeps the proportion", 20000, 40000, Case::Volume, 50, 16375, 32750},
        {"volume 0 silences", 30000, 20000, Case::Volume, 0, 0, 0},
        {"volume above 100 is clamped", 40000, 20000, Case::Volume, 250, 65500, 32750},
        {"volume below 0 is clamped", 40000, 20000, Case::Volume, -5, 0, 0},
        {"balance left by half", 32750, 32750, Case::Balance, -50, 32750, 16375},
        {"balance right by a quarter", 32750, 32750, Case::Balance, 25, 24562, 32750},
        {"balance 100 silences the left", 32750, 32750, Case::Balance, 100, 0, 32750},
        {"balance -100 silences the right", 32750, 32750, Case::Balance, -100, 32750, 0},
        {"balance keeps the louder channel", 20000, 50000, Case::Balance, -20, 50000, 40000},
        {"balance 0 centres at the louder", 20000, 50000, Case::Balance, 0, 50000, 50000},
        {"balance above 100 is clamped", 32750, 32750, Case::Balance, 400, 0, 32750},
        {"balance below -100 is clamped", 32750, 32750, Case::Balance, -101, 32750, 0},
    };
    MovieHandle open{};
    open.flags = MH_OPEN;
    // The whole table runs with a null handle and with an open one, and the results must be the
    // same, as the volume belongs to the line and not to a movie.
    for (MovieHandle* handle : {static_cast<MovieHandle*>(nullptr), &open}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // The line is set anew for each row, so no row depends on what the one before it left.
            wave_.set({c.left, c.right});
            int32_t result = c.call == Case::Volume ? K_MMSetVolume(handle, c.value)
                                                    : K_MMSetBalance(handle, c.value);
            EXPECT_EQ(result, RC_OK);
            EXPECT_EQ(wave_.values(), (std::vector<DWORD>{c.expectLeft, c.expectRight}));
        }
    }
}

// Volume is the louder channel divided by 655, rounded down: 40000 gives 61 and 654 gives 0.
// Balance is the percentage missing from the quieter side, negative when left is louder:
// 40000/30000 gives 75 percent, hence -25. A silent line reports 0 for both.
TEST_F(MixerTest, GettersReportTheLine) {
    struct Case {
        DWORD left, right;
        int32_t volume, balance;
    } cases[] = {
        {65535, 65535, 100, 0}, {32750, 32750, 50, 0},   {32750, 16375, 50, -50},
        {16375, 32750, 50, 50}, {0, 65500, 100, 100},    {65500, 0, 100, -100},
        {654, 654, 0, 0},       {40000, 30000, 61, -25}, {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << "/" << c.right);
        wave_.set({c.left, c.right});
        // No row expects -7, so a getter that succeeds without storing a result is noticed.
        int32_t volume = -7;
        int32_t balance = -7;
        EXPECT_EQ(K_MMGetVolume(nullptr, &volume), RC_OK);
        EXPECT_EQ(K_MMGetBalance(nullptr, &balance), RC_OK);
        EXPECT_EQ(volume, c.volume);
        EXPECT_EQ(balance, c.balance);
    }
}

// Starting from full scale, volume 50 gives 32750 on both sides and balance -50 then halves the
// right to 16375. The balance step leaves the louder channel alone, which is why the volume still
// reads 50.
TEST_F(MixerTest, SetThenGetRoundTrips) {
    ASSERT_EQ(K_MMSetVolume(nullptr, 50), RC_OK);
    ASSERT_EQ(K_MMSetBalance(nullptr, -50), RC_OK);
    int32_t volume = 0;
    int32_t balance = 0;
    ASSERT_EQ(K_MMGetVolume(nullptr, &volume), RC_OK);
    ASSERT_EQ(K_MMGetBalance(nullptr, &balance), RC_OK);
    EXPECT_EQ(volume, 50);
    EXPECT_EQ(balance, -50);
    EXPECT_EQ(wave_.values(), (std::vector<DWORD>{32750, 16375}));
}

TEST_F(MixerTest, AMonoLineReadsCentredAndIgnoresBalance) {
    ASSERT_TRUE(HostSetWaveOutLineChannels(1));
    wave_.set({40000});
    uint32_t level = 0;
    ASSERT_EQ(waveVolume(0, &level), 1);
    EXPECT_EQ(level, 40000u << 16 | 40000u);
    int32_t balance = 99;
    ASSERT_EQ(K_MMGetBalance(nullptr, &balance), RC_OK);
    EXPECT_EQ(balance, 0);
    // Balance -60 keeps the louder level of 40000 for the left half, and that half is what the
    // single channel receives.
    ASSERT_EQ(K_MMSetBalance(nullptr, -60), RC_OK);
    EXPECT_EQ(wave_.values(), std::vector<DWORD>{40000}) << "the louder half is what is written";
    // 30 * 655 = 19650.
    ASSERT_EQ(K_MMSetVolume(nullptr, 30), RC_OK);
    EXPECT_EQ(wave_.values(), std::vector<DWORD>{19650});
    // A packed level with different halves gives the line its louder one.
    level = 1000u << 16 | 3000u;
    ASSERT_EQ(waveVolume(1, &level), 1);
    EXPECT_EQ(wave_.values(), std::vector<DWORD>{3000});
}

// The K_MM calls return RC_OK without a mixer but leave the output variables untouched, so a
// caller must initialise them to notice. The lower-level mixerControl does report the absence, by
// returning 0.
TEST_F(MixerTest, WithoutAMixerEverythingSucceedsAndNothingIsReported) {
    ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_NONE), HOST_AUDIO_NONE);
    int32_t volume = -7;
    int32_t balance = -7;
    EXPECT_EQ(K_MMSetVolume(nullptr, 40), RC_OK);
    EXPECT_EQ(K_MMSetBalance(nullptr, 40), RC_OK);
    EXPECT_EQ(K_MMGetVolume(nullptr, &volume), RC_OK);
    EXPECT_EQ(K_MMGetBalance(nullptr, &balance), RC_OK);
    EXPECT_EQ(volume, -7);
    EXPECT_EQ(balance, -7);
    uint32_t level = 5;
    EXPECT_EQ(waveVolume(0, &level), 0);
    EXPECT_EQ(level, 5u);
}

// Other tests pass a null handle and succeed, so the refusal here comes from the null result
// pointer.
TEST_F(MixerTest, NullResultPointersAreRefused) {
    EXPECT_EQ(K_MMGetVolume(nullptr, nullptr), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMGetBalance(nullptr, nullptr), RC_INVALID_PARAM);
}

}  // namespace
