// What each category of the device enumerator lists, asked of the codec managers and the wave
// devices each time an enumerator is made (devices come and go).
#include <host/mmreg.h>
#include <host/msacm.h>
#include <host/uuids.h>
#include <host/vcm.h>

#include <cstdio>
#include <cstring>

#include "DeviceMoniker.h"
#include "filters/AudioCompressor.h"
#include "filters/VideoCompressor.h"

namespace host::devenum {
namespace {

std::u16string guidText(REFGUID g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return widen(text);
}

// Display names follow the platform's form for devices of a class manager:
// "@device:cm:{category}\key".
std::u16string displayName(REFCLSID category, const std::u16string& key) {
    return u"@device:cm:" + guidText(category) + u"\\" + key;
}

std::u16string fourccText(DWORD code) {
    std::u16string out;
    for (int shift = 0; shift < 32; shift += 8) {
        const char16_t c = static_cast<char16_t>((code >> shift) & 0xFF);
        if (c) out.push_back(c);
    }
    return out;
}

// Every video codec of the codec manager that opens for compression.
void listVideoCompressors(std::vector<DeviceEntry>& out) {
    for (DWORD i = 0;; ++i) {
        ICINFO info{};
        info.dwSize = sizeof info;
        if (!ICInfo(ICTYPE_VIDEO, i, &info)) break;
        HIC hic = ICOpen(ICTYPE_VIDEO, info.fccHandler, ICMODE_COMPRESS);
        if (!hic) continue;
        // The open instance knows its own description best.
        ICINFO opened{};
        if (ICGetInfo(hic, &opened, sizeof opened) > 0 && opened.szDescription[0]) info = opened;
        ICClose(hic);
        DeviceEntry e;
        const std::u16string handler = fourccText(info.fccHandler);
        e.displayName = displayName(CLSID_VideoCompressorCategory, handler);
        e.friendlyName = info.szDescription;
        e.strings.emplace_back(u"FccHandler", handler);
        e.strings.emplace_back(u"CLSID", guidText(CLSID_AVICo));
        const DWORD code = info.fccHandler;
        e.bind = [code](REFIID iid, void** object) {
            return createVideoCompressorFor(code, iid, object);
        };
        out.push_back(std::move(e));
    }
}

// True when the codec manager encodes PCM into the tag: it suggests a format of that tag for one
// of the usual PCM inputs, and a stream from that input to the suggestion opens.
bool encodesFromPcm(WORD tag) {
    static const struct {
        WORD channels;
        DWORD rate;
    } inputs[] = {{2, 44100}, {1, 22050}, {1, 8000}};
    for (const auto& in : inputs) {
        WAVEFORMATEX pcm{};
        pcm.wFormatTag = WAVE_FORMAT_PCM;
        pcm.nChannels = in.channels;
        pcm.nSamplesPerSec = in.rate;
        pcm.wBitsPerSample = 16;
        pcm.nBlockAlign = static_cast<WORD>(in.channels * 2);
        pcm.nAvgBytesPerSec = in.rate * pcm.nBlockAlign;
        alignas(WAVEFORMATEX) BYTE suggested[256] = {};
        auto* dst = reinterpret_cast<WAVEFORMATEX*>(suggested);
        dst->wFormatTag = tag;
        if (acmFormatSuggest(nullptr, &pcm, dst, sizeof suggested, ACM_FORMATSUGGESTF_WFORMATTAG) !=
                MMSYSERR_NOERROR ||
            dst->wFormatTag != tag)
            continue;
        if (acmStreamOpen(nullptr, nullptr, &pcm, dst, nullptr, 0, 0, ACM_STREAMOPENF_QUERY) ==
            MMSYSERR_NOERROR)
            return true;
    }
    return false;
}

// Every compressed format tag of the audio codec manager that PCM can be encoded into.
void listAudioCompressors(std::vector<DeviceEntry>& out) {
    for (DWORD i = 0;; ++i) {
        ACMFORMATTAGDETAILSA details{};
        details.cbStruct = sizeof details;
        details.dwFormatTagIndex = i;
        if (acmFormatTagDetailsA(nullptr, &details, ACM_FORMATTAGDETAILSF_INDEX) !=
            MMSYSERR_NOERROR)
            break;
        const WORD tag = static_cast<WORD>(details.dwFormatTag);
        if (tag == WAVE_FORMAT_PCM || !(details.fdwSupport & ACMDRIVERDETAILS_SUPPORTF_CODEC))
            continue;
        if (!encodesFromPcm(tag)) continue;
        DeviceEntry e;
        e.friendlyName = widen(details.szFormatTag);
        e.displayName = displayName(CLSID_AudioCompressorCategory,
                                    widen(std::to_string(tag).c_str()) + e.friendlyName);
        e.numbers.emplace_back(u"AcmId", static_cast<LONG>(tag));
        e.strings.emplace_back(u"CLSID", guidText(CLSID_KrAudioCompressor));
        e.bind = [tag](REFIID iid, void** object) {
            return createAudioCompressorFor(tag, iid, object);
        };
        out.push_back(std::move(e));
    }
}

// One moniker per wave device of a direction, named as the device names itself.
template <typename Caps>
void listWaveDevices(UINT count, MMRESULT (*getCaps)(UINT_PTR, Caps*, UINT), REFCLSID category,
                     const char16_t* idProperty, std::vector<DeviceEntry>& out) {
    for (UINT i = 0; i < count; ++i) {
        Caps caps{};
        if (getCaps(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        caps.szPname[MAXPNAMELEN - 1] = 0;
        DeviceEntry e;
        e.friendlyName = widen(caps.szPname);
        e.displayName = displayName(category, e.friendlyName);
        e.numbers.emplace_back(idProperty, static_cast<LONG>(i));
        out.push_back(std::move(e));
    }
}

}  // namespace

bool listCategory(REFCLSID category, std::vector<DeviceEntry>& out) {
    out.clear();
    if (IsEqualCLSID(category, CLSID_VideoCompressorCategory))
        listVideoCompressors(out);
    else if (IsEqualCLSID(category, CLSID_AudioCompressorCategory))
        listAudioCompressors(out);
    else if (IsEqualCLSID(category, CLSID_AudioRendererCategory))
        listWaveDevices(waveOutGetNumDevs(), waveOutGetDevCapsA, category, u"WaveOutId", out);
    else if (IsEqualCLSID(category, CLSID_AudioInputDeviceCategory))
        listWaveDevices(waveInGetNumDevs(), waveInGetDevCapsA, category, u"WaveInId", out);
    else
        return false;
    return true;
}

}  // namespace host::devenum
