// The mixer functions on the virtual mixer.
#include <gtest/gtest.h>

#include <host/hostctl.h>
#include <host/mmsystem.h>
#include <host/user.h>

#include <vector>

namespace {

// Drives the mixer calls through one open handle, on a virtual backend that is chosen anew for
// each test and so starts with its volumes at full. The usual path is findVolume, which turns a
// source type into a control id and a channel count, then set and get, which send values for that
// id through a request built by details. Settings belong to the backend and not to the handle, so
// a test may close and reopen the mixer and find them again, while choosing the backend again
// clears them. A test that closes the handle itself has to reopen it or null it, because TearDown
// closes what it finds.
class MixerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The backend comes before the handle: choosing it resets the settings, so what an earlier
        // test set does not reach this one.
        ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);
        ASSERT_EQ(mixerOpen(&mixer_, 0, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
    }
    void TearDown() override {
        // Null after a failed open, or where a test has closed the handle itself.
        if (mixer_) mixerClose(mixer_);
    }

    // The query functions take one object type for handles and device numbers alike, and a flag in
    // the call tells which it is.
    HMIXEROBJ object() const { return reinterpret_cast<HMIXEROBJ>(mixer_); }

    // The calls check the structure's size before they use it, so a line starts zeroed with its
    // size filled in. BadInputGivesThePlatformCodes shows the refusal of a shorter one.
    MIXERLINEA line() {
        MIXERLINEA l = {};
        l.cbStruct = sizeof l;
        return l;
    }

    // The way the library finds a volume: destination by type, source by walking connections.
    DWORD findVolume(DWORD sourceType, DWORD* channels) {
        MIXERLINEA dst = line();
        dst.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
        // Expectations and not assertions in this helper: an assertion returns without a value,
        // which a function that returns a DWORD cannot do.
        EXPECT_EQ(mixerGetLineInfoA(object(), &dst,
                                    MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
                  MMSYSERR_NOERROR);
        // Sources are numbered from 0 within their destination, so the connection count is the
        // loop's limit.
        for (DWORD i = 0; i < dst.cConnections; ++i) {
            MIXERLINEA src = line();
            src.dwDestination = dst.dwDestination;
            src.dwSource = i;
            EXPECT_EQ(
                mixerGetLineInfoA(object(), &src, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE),
                MMSYSERR_NOERROR);
            if (src.dwComponentType != sourceType) continue;
            MIXERCONTROLA control = {};
            MIXERLINECONTROLSA lc = {};
            lc.cbStruct = sizeof lc;
            lc.dwLineID = src.dwLineID;
            lc.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
            // Asking by type returns a single control, so there is room for exactly one.
            lc.cControls = 1;
            lc.cbmxctrl = sizeof control;
            lc.pamxctrl = &control;
            EXPECT_EQ(mixerGetLineControlsA(
                          object(), &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
                      MMSYSERR_NOERROR);
            EXPECT_EQ(control.Bounds.dwMaximum, 65535u);
            *channels = src.cChannels;
            // The first line of the wanted type wins, and the walk ends there.
            return control.dwControlID;
        }
        // Reached when no connection matched. The failure is recorded but the caller goes on with
        // 0 as the id and its channel count untouched.
        ADD_FAILURE() << "no source line of type " << sourceType;
        return 0;
    }

    MMRESULT get(DWORD control, DWORD channels, std::vector<DWORD>& values) {
        // The filler lies far above the largest volume, 65535, so a value the call did not write
        // cannot pass for an answer. The assignment also gives the list the room that the call
        // writes into.
        values.assign(channels, 0xDEADBEEF);
        MIXERCONTROLDETAILS d = details(control, channels, values);
        return mixerGetControlDetailsA(object(), &d,
                                       MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE);
    }

    // The number of values is the number of channels asked for, so {1234} on a stereo line is a
    // one-channel request. The list is a copy because the request needs a pointer it may write
    // through.
    MMRESULT set(DWORD control, std::vector<DWORD> values) {
        MIXERCONTROLDETAILS d = details(control, static_cast<DWORD>(values.size()), values);
        return mixerSetControlDetails(object(), &d,
                                      MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE);
    }

    // The request points into the caller's list, which must not be resized or destroyed before the
    // call is made.
    static MIXERCONTROLDETAILS details(DWORD control, DWORD channels, std::vector<DWORD>& values) {
        MIXERCONTROLDETAILS d = {};
        d.cbStruct = sizeof d;
        d.dwControlID = control;
        d.cChannels = channels;
        d.cMultipleItems = 0;
        // The size of one value, not of the whole list: the call works out the total from the
        // channel count.
        d.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
        d.paDetails = values.data();
        return d;
    }

    HMIXER mixer_ = nullptr;
};

TEST_F(MixerTest, StereoWaveOutVolumeReadsAndWritesPerChannel) {
    DWORD channels = 0;
    const DWORD volume = findVolume(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, &channels);
    ASSERT_EQ(channels, 2u);
    std::vector<DWORD> values;
    ASSERT_EQ(get(volume, 2, values), MMSYSERR_NOERROR);
    // A fresh virtual mixer starts at full volume on both channels.
    EXPECT_EQ(values, (std::vector<DWORD>{65535, 65535}));
    // Two different values, so swapped or merged channels would show.
    ASSERT_EQ(set(volume, {40000, 20000}), MMSYSERR_NOERROR);
    ASSERT_EQ(get(volume, 2, values), MMSYSERR_NOERROR);
    EXPECT_EQ(values, (std::vector<DWORD>{40000, 20000}));

    // The setting lives in the mixer, not in the handle.
    ASSERT_EQ(mixerClose(mixer_), MMSYSERR_NOERROR);
    ASSERT_EQ(mixerOpen(&mixer_, 0, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
    ASSERT_EQ(get(volume, 2, values), MMSYSERR_NOERROR);
    EXPECT_EQ(values, (std::vector<DWORD>{40000, 20000}));

    // One value for all channels: set both, read the louder.
    ASSERT_EQ(set(volume, {1234}), MMSYSERR_NOERROR);
    ASSERT_EQ(get(volume, 2, values), MMSYSERR_NOERROR);
    EXPECT_EQ(values, (std::vector<DWORD>{1234, 1234}));
    // Read as one channel, 100 and 300 give 300, the larger and not the average.
    ASSERT_EQ(set(volume, {100, 300}), MMSYSERR_NOERROR);
    ASSERT_EQ(get(volume, 1, values), MMSYSERR_NOERROR);
    EXPECT_EQ(values[0], 300u);
}

TEST_F(MixerTest, MonoLinesHaveOneValue) {
    DWORD channels = 0;
    const DWORD microphone = findVolume(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, &channels);
    ASSERT_EQ(channels, 1u);
    std::vector<DWORD> values;
    ASSERT_EQ(set(microphone, {32750}), MMSYSERR_NOERROR);
    ASSERT_EQ(get(microphone, 1, values), MMSYSERR_NOERROR);
    EXPECT_EQ(values, (std::vector<DWORD>{32750}));
    // A mono line has a single value to give, so a request for two is refused and not filled up
    // with copies.
    EXPECT_EQ(get(microphone, 2, values), MMSYSERR_INVALPARAM);

    // The wave-out line made mono keeps its loudness.
    const DWORD wave = findVolume(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, &channels);
    // Unequal values, so the step to mono has to choose one: 50000, the louder.
    ASSERT_EQ(set(wave, {30000, 50000}), MMSYSERR_NOERROR);
    ASSERT_TRUE(HostSetWaveOutLineChannels(1));
    // The control keeps its id when the channel count changes, so an id found earlier stays
    // usable.
    EXPECT_EQ(findVolume(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, &channels), wave);
    EXPECT_EQ(channels, 1u);
    ASSERT_EQ(get(wave, 1, values), MMSYSERR_NOERROR);
    EXPECT_EQ(values, (std::vector<DWORD>{50000}));
    ASSERT_TRUE(HostSetWaveOutLineChannels(2));
    ASSERT_EQ(get(wave, 2, values), MMSYSERR_NOERROR);
    // The quieter channel's 30000 is gone: going back to stereo copies the mono value to both.
    EXPECT_EQ(values, (std::vector<DWORD>{50000, 50000}));
    // The line can have one channel or two, and other counts are refused.
    EXPECT_FALSE(HostSetWaveOutLineChannels(3));
}

TEST_F(MixerTest, LinesByEveryKindOfQuery) {
    MIXERCAPSA caps = {};
    ASSERT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.cDestinations, 1u);
    EXPECT_STREQ(caps.szPname, "Virtual Mixer");
    // An open handle is accepted in the place of the device number.
    ASSERT_EQ(mixerGetDevCapsA(reinterpret_cast<UINT_PTR>(mixer_), &caps, sizeof caps),
              MMSYSERR_NOERROR);

    MIXERLINEA dst = line();
    dst.dwDestination = 0;
    // Without a query flag the line is looked up by its destination number.
    ASSERT_EQ(mixerGetLineInfoA(object(), &dst, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    EXPECT_EQ(dst.dwComponentType, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
    // The two sources are the wave-out line and the microphone, and the two controls are checked
    // one by one further down.
    EXPECT_EQ(dst.cConnections, 2u);
    EXPECT_EQ(dst.cControls, 2u);
    EXPECT_FALSE(dst.fdwLine & MIXERLINE_LINEF_SOURCE);

    MIXERLINEA byId = line();
    byId.dwLineID = dst.dwLineID;
    // The line id alone is enough, for the other fields are zero here and are filled in by the
    // call.
    ASSERT_EQ(mixerGetLineInfoA(object(), &byId, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_LINEID),
              MMSYSERR_NOERROR);
    EXPECT_STREQ(byId.szName, dst.szName);

    // By device number, and by handle without the handle flag, as programs often pass it.
    MIXERLINEA wave = line();
    wave.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
    ASSERT_EQ(mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(0), &wave,
                                MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
              MMSYSERR_NOERROR);
    EXPECT_TRUE(wave.fdwLine & MIXERLINE_LINEF_SOURCE);
    // The line's target ties it to the wave-out device, as the microphone's ties it to wave-in
    // below.
    EXPECT_EQ(wave.Target.dwType, DWORD(MIXERLINE_TARGETTYPE_WAVEOUT));
    MIXERLINEA again = line();
    again.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
    ASSERT_EQ(mixerGetLineInfoA(object(), &again, MIXER_GETLINEINFOF_COMPONENTTYPE),
              MMSYSERR_NOERROR);
    EXPECT_EQ(again.dwLineID, wave.dwLineID);

    // The other way round: the kind of device is given, and the line that serves it is found.
    MIXERLINEA target = line();
    target.Target.dwType = MIXERLINE_TARGETTYPE_WAVEIN;
    ASSERT_EQ(
        mixerGetLineInfoA(object(), &target, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_TARGETTYPE),
        MMSYSERR_NOERROR);
    EXPECT_EQ(target.dwComponentType, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);

    // All the controls of the speakers line: its volume and its mute switch.
    std::vector<MIXERCONTROLA> controls(2);
    MIXERLINECONTROLSA lc = {};
    lc.cbStruct = sizeof lc;
    lc.dwLineID = dst.dwLineID;
    // The count has to match the number of controls on the line. BadInputGivesThePlatformCodes
    // asks with 1 and is refused.
    lc.cControls = 2;
    lc.cbmxctrl = sizeof(MIXERCONTROLA);
    lc.pamxctrl = controls.data();
    ASSERT_EQ(
        mixerGetLineControlsA(object(), &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL),
        MMSYSERR_NOERROR);
    EXPECT_EQ(controls[0].dwControlType, MIXERCONTROL_CONTROLTYPE_VOLUME);
    EXPECT_EQ(controls[1].dwControlType, MIXERCONTROL_CONTROLTYPE_MUTE);
    EXPECT_EQ(controls[1].cbStruct, sizeof(MIXERCONTROLA));

    // A switch takes any non-zero value as on.
    ASSERT_EQ(set(controls[1].dwControlID, {7}), MMSYSERR_NOERROR);
    std::vector<DWORD> values;
    ASSERT_EQ(get(controls[1].dwControlID, 1, values), MMSYSERR_NOERROR);
    // The 7 is stored as a plain 1, so a reader can compare with 1.
    EXPECT_EQ(values[0], 1u);

    MIXERCONTROLA one = {};
    lc.dwControlID = controls[1].dwControlID;
    lc.cControls = 1;
    lc.pamxctrl = &one;
    // The line id is cleared first, so the check below proves that the call filled it in. The
    // control id alone leads to its line.
    lc.dwLineID = 0;
    ASSERT_EQ(
        mixerGetLineControlsA(object(), &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYID),
        MMSYSERR_NOERROR);
    EXPECT_EQ(lc.dwLineID, dst.dwLineID);
    EXPECT_STREQ(one.szName, controls[1].szName);
}

TEST_F(MixerTest, SettingsDoNotOutliveAFreshBackend) {
    DWORD channels = 0;
    const DWORD volume = findVolume(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, &channels);
    ASSERT_EQ(set(volume, {1, 2}), MMSYSERR_NOERROR);
    mixerClose(mixer_);
    // Choosing the kind of backend that is already in use still builds a new one, so the volumes 1
    // and 2 are gone.
    ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);
    ASSERT_EQ(mixerOpen(&mixer_, 0, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
    std::vector<DWORD> values;
    ASSERT_EQ(get(volume, 2, values), MMSYSERR_NOERROR);
    EXPECT_EQ(values, (std::vector<DWORD>{65535, 65535}));
}

TEST_F(MixerTest, ControlChangesArePostedToCallbackWindows) {
    WNDCLASSA wc = {};
    // The default procedure is enough because the message is taken from the queue and not
    // dispatched to the window.
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "MixerTestWindow";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "MixerTestWindow", "", 0, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    HMIXER watcher = nullptr;
    // A second handle on the same mixer. The change below goes through the fixture's handle and is
    // still reported to this one's window.
    ASSERT_EQ(mixerOpen(&watcher, 0, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    DWORD channels = 0;
    const DWORD volume = findVolume(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, &channels);
    ASSERT_EQ(set(volume, {5, 5}), MMSYSERR_NOERROR);
    MSG msg;
    // The peek does not wait, so the message has to be in the queue when the set returns. The
    // filter passes this one message, whatever else the window has received.
    ASSERT_TRUE(
        PeekMessageA(&msg, window, MM_MIXM_CONTROL_CHANGE, MM_MIXM_CONTROL_CHANGE, PM_REMOVE));
    // The message carries the handle that was opened with the window, not the one through which
    // the change was made.
    EXPECT_EQ(msg.wParam, reinterpret_cast<WPARAM>(watcher));
    EXPECT_EQ(static_cast<DWORD>(msg.lParam), volume);
    // The handle is closed before its window goes, so no later change is posted to a window that
    // no longer exists.
    mixerClose(watcher);
    DestroyWindow(window);
}

TEST_F(MixerTest, BadInputGivesThePlatformCodes) {
    MIXERLINEA l = line();
    l.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_HEADPHONES;
    EXPECT_EQ(
        mixerGetLineInfoA(object(), &l, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
        UINT(MIXERR_INVALLINE));
    l = line();
    // There is one destination, number 0, so 1 is the first number out of range. Likewise 2 for
    // the sources below, which are 0 and 1.
    l.dwDestination = 1;
    EXPECT_EQ(mixerGetLineInfoA(object(), &l, MIXER_OBJECTF_HMIXER), UINT(MIXERR_INVALLINE));
    l = line();
    l.dwSource = 2;
    EXPECT_EQ(mixerGetLineInfoA(object(), &l, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE),
              UINT(MIXERR_INVALLINE));
    l = line();
    l.dwLineID = 0x777;
    EXPECT_EQ(mixerGetLineInfoA(object(), &l, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_LINEID),
              UINT(MIXERR_INVALLINE));
    l = line();
    // Four bytes short of the real size: the structure is refused before its contents are looked
    // at.
    l.cbStruct = sizeof l - 4;
    EXPECT_EQ(mixerGetLineInfoA(object(), &l, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mixerGetLineInfoA(object(), nullptr, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALPARAM);
    l = line();
    // 9 stands for none of the query kinds, and an unknown kind is a flag error and not a missing
    // line.
    EXPECT_EQ(mixerGetLineInfoA(object(), &l, MIXER_OBJECTF_HMIXER | 9), MMSYSERR_INVALFLAG);
    // Read as a device number here, because the flag says so, and there is no mixer 5.
    EXPECT_EQ(mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(5), &l, MIXER_OBJECTF_MIXER),
              MMSYSERR_BADDEVICEID);

    DWORD channels = 0;
    const DWORD volume = findVolume(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, &channels);
    MIXERCONTROLA control = {};
    MIXERLINECONTROLSA lc = {};
    lc.cbStruct = sizeof lc;
    lc.dwLineID = 0x777;
    lc.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    lc.cControls = 1;
    lc.cbmxctrl = sizeof control;
    lc.pamxctrl = &control;
    EXPECT_EQ(mixerGetLineControlsA(object(), &lc,
                                    MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
              UINT(MIXERR_INVALLINE));
    MIXERLINEA wave = line();
    wave.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
    mixerGetLineInfoA(object(), &wave, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE);
    // The line is valid now, so what fails next is the search for a control: the line has none of
    // the bass type.
    lc.dwLineID = wave.dwLineID;
    lc.dwControlType = MIXERCONTROL_CONTROLTYPE_BASS;
    EXPECT_EQ(mixerGetLineControlsA(object(), &lc,
                                    MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
              UINT(MIXERR_INVALCONTROL));
    // The size is checked before the search: the bass type is still asked for, yet the code is the
    // one for a bad parameter.
    lc.cbmxctrl = sizeof control - 1;
    EXPECT_EQ(mixerGetLineControlsA(object(), &lc,
                                    MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
              MMSYSERR_INVALPARAM);
    lc.cbmxctrl = sizeof control;
    lc.cControls = 1;  // the line has two
    EXPECT_EQ(
        mixerGetLineControlsA(object(), &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL),
        MMSYSERR_INVALPARAM);

    std::vector<DWORD> values;
    EXPECT_EQ(get(0x999, 2, values), UINT(MIXERR_INVALCONTROL));
    EXPECT_EQ(get(volume, 3, values), MMSYSERR_INVALPARAM);
    // 65536 is one past the maximum. The second value, 0, would be valid, but the request is
    // refused as a whole and both channels stay at 65535.
    EXPECT_EQ(set(volume, {65536, 0}), UINT(MIXERR_INVALVALUE));
    ASSERT_EQ(get(volume, 2, values), MMSYSERR_NOERROR);
    EXPECT_EQ(values, (std::vector<DWORD>{65535, 65535}));  // unchanged
    MIXERCONTROLDETAILS d = details(volume, 2, values);
    d.paDetails = nullptr;
    EXPECT_EQ(mixerGetControlDetailsA(object(), &d, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALPARAM);
    d = details(volume, 2, values);
    // Two bytes cannot hold a value, which is a DWORD.
    d.cbDetails = 2;
    EXPECT_EQ(mixerSetControlDetails(object(), &d, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mixerGetControlDetailsA(object(), nullptr, MIXER_OBJECTF_HMIXER),
              MMSYSERR_INVALPARAM);

    HMIXER h = nullptr;
    EXPECT_EQ(mixerOpen(nullptr, 0, 0, 0, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mixerOpen(&h, 1, 0, 0, 0), MMSYSERR_BADDEVICEID);
    // A mixer can notify a window, as the test above shows, but it does not accept a callback
    // function.
    EXPECT_EQ(mixerOpen(&h, 0, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALFLAG);
    EXPECT_EQ(mixerGetDevCapsA(0, nullptr, sizeof(MIXERCAPSA)), MMSYSERR_INVALPARAM);
    // The line only serves as a pointer that is not null, so that the device number is what the
    // call objects to.
    EXPECT_EQ(mixerGetDevCapsA(3, reinterpret_cast<LPMIXERCAPSA>(&l), sizeof(MIXERCAPSA)),
              MMSYSERR_BADDEVICEID);

    // A closed handle is no mixer any more.
    HMIXER closed = mixer_;
    ASSERT_EQ(mixerClose(closed), MMSYSERR_NOERROR);
    // Cleared so that TearDown does not close the handle a second time.
    mixer_ = nullptr;
    EXPECT_EQ(mixerClose(closed), MMSYSERR_INVALHANDLE);
    l = line();
    EXPECT_EQ(mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(closed), &l, MIXER_OBJECTF_HMIXER),
              MMSYSERR_INVALHANDLE);
}

}  // namespace
