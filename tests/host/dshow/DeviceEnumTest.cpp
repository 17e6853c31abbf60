// The system device enumerator: each category lists exactly what the codec managers and the wave
// devices have, its monikers bind to property bags, and bad arguments are refused.
#include <gtest/gtest.h>
#include <host/devenum.h>
#include <host/hostctl.h>
#include <host/mmreg.h>
#include <host/msacm.h>
#include <host/strmif.h>
#include <host/vcm.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Compares what the system device enumerator lists with what the codec managers and wave functions
// report when asked directly, in the same order. The fixture creates the enumerator; its list
// helper walks a category and reads two properties from each moniker's bag, while first fetches
// one moniker for tests of a single object. References and VARIANTs that the helpers return belong
// to the calling test. Strings are compared as ASCII: narrow turns other UTF-16 units into '?' and
// needs a terminated, non-null string.
std::string narrow(const char16_t* s) {
    std::string out;
    for (; *s; ++s) out.push_back(*s < 0x80 ? char(*s) : '?');
    return out;
}

// An id the enumerator does not know. It is expected to answer as an empty category does, with
// S_FALSE and no enumerator.
DEFINE_GUID(CLSID_NoSuchCategory, 0x12345678, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55,
            0x66, 0x66);

// Copying an entry copies the VARIANT's bits, so a BSTR inside is shared and not duplicated.
// Whoever receives the list clears a string value exactly once; a VT_I4 value needs no clearing.
struct Listed {
    std::string friendlyName;
    VARIANT extra;  // the category's own property
};

class DeviceEnumTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICreateDevEnum, reinterpret_cast<void**>(&devices_)),
                  S_OK);
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed, and then there is nothing to release.
        if (devices_) devices_->Release();
        // Some tests switch the audio backend, and the choice would otherwise carry over into
        // later tests.
        HostSetAudioBackend(HOST_AUDIO_AUTO);
    }

    // Every moniker's friendly name and the named property, in enumeration order.
    std::vector<Listed> list(REFCLSID category, const char16_t* property) {
        std::vector<Listed> out;
        IEnumMoniker* monikers = nullptr;
        HRESULT hr = devices_->CreateClassEnumerator(category, &monikers, 0);
        // An empty category is a valid answer and gives an empty list, not a test failure.
        if (hr == S_FALSE) {
            EXPECT_EQ(monikers, nullptr);
            return out;
        }
        EXPECT_EQ(hr, S_OK);
        if (!monikers) return out;
        IMoniker* m = nullptr;
        while (monikers->Next(1, &m, nullptr) == S_OK) {
            IPropertyBag* bag = nullptr;
            EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                       reinterpret_cast<void**>(&bag)),
                      S_OK);
            Listed entry;
            VARIANT name;
            VariantInit(&name);
            name.vt = VT_BSTR;
            EXPECT_EQ(bag->Read(u"FriendlyName", &name, nullptr), S_OK);
            entry.friendlyName = narrow(name.bstrVal);
            VariantClear(&name);
            // VT_EMPTY lets the bag answer in the property's own type, which the tests then check.
            VariantInit(&entry.extra);
            EXPECT_EQ(bag->Read(property, &entry.extra, nullptr), S_OK);
            // Any string in extra passes to the vector here, which is why entry.extra is not
            // cleared as name was.
            out.push_back(entry);
            bag->Release();
            m->Release();
        }
        monikers->Release();
        return out;
    }

    // Returns null when the category has no enumerator. The moniker holds its own reference, so it
    // outlives the enumerator released here, and the caller must release it.
    IMoniker* first(REFCLSID category) {
        IEnumMoniker* monikers = nullptr;
        if (devices_->CreateClassEnumerator(category, &monikers, 0) != S_OK) return nullptr;
        IMoniker* m = nullptr;
        monikers->Next(1, &m, nullptr);
        monikers->Release();
        return m;
    }

    ICreateDevEnum* devices_ = nullptr;
};

TEST_F(DeviceEnumTest, VideoCompressorsAreTheCodecsThatOpenToCompress) {
    struct Expected {
        std::string description;
        DWORD handler;
    };
    std::vector<Expected> expected;
    ICINFO info{};
    // The index runs until ICInfo fails, which marks the end of the video codecs.
    for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
        // Opening in compress mode is the filter: codecs that only decompress are skipped, and the
        // others keep the manager's order.
        HIC hic = ICOpen(ICTYPE_VIDEO, info.fccHandler, ICMODE_COMPRESS);
        if (!hic) continue;
        ICClose(hic);
        expected.push_back({narrow(info.szDescription), info.fccHandler});
    }
    ASSERT_FALSE(expected.empty());

    const std::vector<Listed> listed = list(CLSID_VideoCompressorCategory, u"FccHandler");
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].friendlyName, expected[i].description) << i;
        ASSERT_EQ(listed[i].extra.vt, VT_BSTR);
        const std::string fcc = narrow(listed[i].extra.bstrVal);
        // Fatal, because the next line indexes four characters.
        ASSERT_EQ(fcc.size(), 4u) << fcc;
        // mmioFOURCC puts the first character in the lowest byte, so "cvid" becomes 0x64697663.
        // This turns the text property back into the number that ICInfo gave.
        EXPECT_EQ(mmioFOURCC(fcc[0], fcc[1], fcc[2], fcc[3]), expected[i].handler) << fcc;
        // The list is const, so a copy of the struct is cleared instead. It frees the same string,
        // and the entry is not read again.
        VARIANT extra = listed[i].extra;
        VariantClear(&extra);
    }
}

TEST_F(DeviceEnumTest, AudioCompressorsAreCodecTagsThatReallyEncodePcm) {
    std::vector<std::pair<WORD, std::string>> codecTags;
    // There is no bound here: the first index that the manager refuses ends the loop.
    for (DWORD i = 0;; ++i) {
        ACMFORMATTAGDETAILSA details{};
        details.cbStruct = sizeof details;
        details.dwFormatTagIndex = i;
        if (acmFormatTagDetailsA(nullptr, &details, ACM_FORMATTAGDETAILSF_INDEX) !=
            MMSYSERR_NOERROR)
            break;
        if (details.fdwSupport & ACMDRIVERDETAILS_SUPPORTF_CODEC)
            codecTags.emplace_back(WORD(details.dwFormatTag), details.szFormatTag);
    }
    const std::vector<Listed> listed = list(CLSID_AudioCompressorCategory, u"AcmId");
    ASSERT_FALSE(listed.empty());
    // This index only moves forward. If the manager has tags A, B, C and the category lists A and
    // C, it goes 0, then 2; listing C before A would run it off the end and fail the check below.
    size_t next = 0;  // listed in the codec manager's order
    bool imaListed = false;
    for (const Listed& entry : listed) {
        ASSERT_EQ(entry.extra.vt, VT_I4);
        const WORD tag = WORD(entry.extra.lVal);
        EXPECT_NE(tag, WAVE_FORMAT_PCM);
        while (next < codecTags.size() && codecTags[next].first != tag) ++next;
        ASSERT_LT(next, codecTags.size()) << entry.friendlyName << " is no codec tag in order";
        EXPECT_EQ(entry.friendlyName, codecTags[next].second);
        imaListed |= tag == WAVE_FORMAT_IMA_ADPCM;

        // Encoding a second of silence through the codec manager gives bytes of that tag.
        WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
        // Codec formats carry extra bytes after the WAVEFORMATEX, so the buffer is larger than the
        // structure and is aligned for the cast.
        alignas(WAVEFORMATEX) BYTE formatBytes[256] = {};
        auto* dst = reinterpret_cast<WAVEFORMATEX*>(formatBytes);
        dst->wFormatTag = tag;
        bool encoded = false;
        // A codec may accept only certain rates, so the first one that encodes is enough.
        for (DWORD rate : {8000u, 22050u, 44100u}) {
            pcm.nSamplesPerSec = rate;
            // One channel of 16-bit samples takes 2 bytes a sample: 8000 Hz gives 16000 bytes a
            // second, which is also the input size for one second.
            pcm.nAvgBytesPerSec = rate * 2;
            // The flag makes the tag already in dst a condition, and the manager fills in the rest
            // of the format.
            if (acmFormatSuggest(nullptr, &pcm, dst, sizeof formatBytes,
                                 ACM_FORMATSUGGESTF_WFORMATTAG) != MMSYSERR_NOERROR)
                continue;
            HACMSTREAM stream = nullptr;
            if (acmStreamOpen(&stream, nullptr, &pcm, dst, nullptr, 0, 0, 0) != MMSYSERR_NOERROR)
                continue;
            std::vector<BYTE> in(pcm.nAvgBytesPerSec, 0), out(pcm.nAvgBytesPerSec * 2);
            ACMSTREAMHEADER header{};
            header.cbStruct = sizeof header;
            header.pbSrc = in.data();
            header.cbSrcLength = DWORD(in.size());
            header.pbDst = out.data();
            header.cbDstLength = DWORD(out.size());
            acmStreamPrepareHeader(stream, &header, 0);
            // A successful return is not enough: bytes must have come out, and the format must
            // still carry the requested tag. The result is stored first, so that header and stream
            // are given back before the loop is left.
            encoded =
                acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_END) == MMSYSERR_NOERROR &&
                header.cbDstLengthUsed > 0 && dst->wFormatTag == tag;
            // The header is unprepared while its stream is open and both buffers exist.
            acmStreamUnprepareHeader(stream, &header, 0);
            acmStreamClose(stream, 0);
            if (encoded) break;
        }
        EXPECT_TRUE(encoded) << entry.friendlyName;
    }
    EXPECT_TRUE(imaListed);
}

TEST_F(DeviceEnumTest, WaveDevicesAreListedByNameAndId) {
    // The test needs at least one output device, so it selects the virtual backend and does not
    // depend on the machine's hardware.
    ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);
    const std::vector<Listed> outputs = list(CLSID_AudioRendererCategory, u"WaveOutId");
    // Equal counts make each list index below a valid device number.
    ASSERT_EQ(outputs.size(), waveOutGetNumDevs());
    ASSERT_FALSE(outputs.empty());
    for (size_t i = 0; i < outputs.size(); ++i) {
        WAVEOUTCAPSA caps{};
        ASSERT_EQ(waveOutGetDevCapsA(UINT(i), &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_EQ(outputs[i].friendlyName, caps.szPname);
        ASSERT_EQ(outputs[i].extra.vt, VT_I4);
        // The id is the device's position, so the first output has id 0.
        EXPECT_EQ(outputs[i].extra.lVal, LONG(i));
    }
    const std::vector<Listed> inputs = list(CLSID_AudioInputDeviceCategory, u"WaveInId");
    // Unlike outputs, inputs may be absent: the count must match, but it may be zero.
    ASSERT_EQ(inputs.size(), waveInGetNumDevs());
    for (size_t i = 0; i < inputs.size(); ++i) {
        WAVEINCAPSA caps{};
        ASSERT_EQ(waveInGetDevCapsA(UINT(i), &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_EQ(inputs[i].friendlyName, caps.szPname);
        EXPECT_EQ(inputs[i].extra.lVal, LONG(i));
    }
    // The wave devices have no filters to bind to.
    IMoniker* speaker = first(CLSID_AudioRendererCategory);
    ASSERT_NE(speaker, nullptr);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(speaker->BindToObject(nullptr, nullptr, IID_IBaseFilter, &object), E_NOTIMPL);
    EXPECT_EQ(object, nullptr);
    speaker->Release();
}

TEST_F(DeviceEnumTest, EmptyAndUnknownCategoriesGiveNoEnumerator) {
    // With no backend the two wave categories become empty, so they can be compared with an
    // unknown id.
    ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_NONE), HOST_AUDIO_NONE);
    ASSERT_EQ(waveOutGetNumDevs(), 0u);
    for (const GUID* category :
         {&CLSID_AudioRendererCategory, &CLSID_AudioInputDeviceCategory, &CLSID_NoSuchCategory}) {
        // Starts non-null so that the null checked below must have been written by the call.
        IEnumMoniker* monikers = reinterpret_cast<IEnumMoniker*>(1);
        EXPECT_EQ(devices_->CreateClassEnumerator(*category, &monikers, 0), S_FALSE);
        EXPECT_EQ(monikers, nullptr);
    }
}

TEST_F(DeviceEnumTest, BadArgumentsAndUnknownInterfaces) {
    EXPECT_EQ(devices_->CreateClassEnumerator(CLSID_VideoCompressorCategory, nullptr, 0),
              E_POINTER);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(devices_->QueryInterface(IID_IMoniker, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(devices_->QueryInterface(IID_ICreateDevEnum, nullptr), E_POINTER);
    // The class exists but lacks this interface, so the error concerns the interface and not the
    // class.
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IPropertyBag, &p),
              E_NOINTERFACE);
    // It cannot be aggregated.
    IUnknown* inner = nullptr;
    // The enumerator serves as the outer object only to turn this into a request for aggregation.
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, devices_, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&inner)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(inner, nullptr);
}

TEST_F(DeviceEnumTest, MonikerNamesItselfAndBindsToItsPropertyBag) {
    IMoniker* m = first(CLSID_VideoCompressorCategory);
    ASSERT_NE(m, nullptr);
    LPOLESTR name = nullptr;
    ASSERT_EQ(m->GetDisplayName(nullptr, nullptr, &name), S_OK);
    const std::string display = narrow(name);
    // The name came from the COM task allocator and is freed with it, after narrow has made its
    // own copy.
    CoTaskMemFree(name);
    // Searching backwards from position 0 can match only there, so this is a prefix test. The part
    // after the backslash depends on the codec and is left open.
    EXPECT_EQ(display.rfind("@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\", 0), 0u)
        << display;

    // A compressor moniker binds to a filter, which has no storage interface.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(m->BindToObject(nullptr, nullptr, IID_IStorage, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_IStream, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, nullptr), E_POINTER);
    EXPECT_EQ(m->BindToObject(nullptr, nullptr, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(m->GetDisplayName(nullptr, nullptr, nullptr), E_POINTER);
    IBindCtx* bc = nullptr;
    ASSERT_EQ(CreateBindCtx(0, &bc), S_OK);
    IPropertyBag* bag = nullptr;
    // Binding has to work with a real bind context as well as with the null passed in the other
    // calls.
    EXPECT_EQ(m->BindToStorage(bc, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)),
              S_OK);
    if (bag) bag->Release();
    bc->Release();

    CLSID clsid{};
    ASSERT_EQ(m->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CDeviceMoniker));
    EXPECT_EQ(m->IsDirty(), S_FALSE);
    EXPECT_EQ(m->IsEqual(m), S_OK);
    IPersistStream* persist = nullptr;
    ASSERT_EQ(m->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)), S_OK);
    persist->Release();
    EXPECT_EQ(m->QueryInterface(IID_IStorage, &p), E_NOINTERFACE);
    // The output starts non-null, so the refusal must also clear it.
    IMoniker* composite = reinterpret_cast<IMoniker*>(1);
    EXPECT_EQ(m->ComposeWith(m, FALSE, &composite), E_NOTIMPL);
    EXPECT_EQ(composite, nullptr);

    IMoniker* audio = first(CLSID_AudioCompressorCategory);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(m->IsEqual(audio), S_FALSE);
    DWORD h1 = 0, h2 = 0;
    ASSERT_EQ(m->Hash(&h1), S_OK);
    ASSERT_EQ(audio->Hash(&h2), S_OK);
    // Stricter than the usual hash rule, under which only equal monikers must agree: these two,
    // from different categories, must differ.
    EXPECT_NE(h1, h2);
    audio->Release();
    m->Release();
}

// Lives on the test's stack, so its reference counts are constants and Release deletes nothing. It
// keeps only the latest error, and AddError needs a non-null name.
struct RecordingLog final : IErrorLog {
    std::u16string lastName;
    HRESULT lastCode = S_OK;
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP AddError(LPCOLESTR name, EXCEPINFO* info) override {
        lastName = name;
        lastCode = info ? info->scode : S_OK;
        return S_OK;
    }
};

TEST_F(DeviceEnumTest, PropertyBagReadsWritesAndRefuses) {
    IMoniker* m = first(CLSID_VideoCompressorCategory);
    ASSERT_NE(m, nullptr);
    IPropertyBag* bag = nullptr;
    ASSERT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)),
              S_OK);
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(bag->Read(u"FriendlyName", &v, nullptr), S_OK);  // VT_EMPTY: its own type
    EXPECT_EQ(v.vt, VT_BSTR);
    VariantClear(&v);
    // The property is a string, so asking for an integer shows that the bag refuses instead of
    // converting.
    v.vt = VT_I4;
    EXPECT_EQ(bag->Read(u"FriendlyName", &v, nullptr), DISP_E_TYPEMISMATCH);

    RecordingLog log;
    // The type is still VT_I4 from the refused read. Resetting it leaves the unknown name as the
    // only reason for the next error.
    VariantInit(&v);
    EXPECT_EQ(bag->Read(u"NoSuchProperty", &v, &log), E_INVALIDARG);
    EXPECT_EQ(log.lastName, u"NoSuchProperty");
    EXPECT_EQ(log.lastCode, E_INVALIDARG);
    EXPECT_EQ(bag->Read(nullptr, &v, nullptr), E_POINTER);
    EXPECT_EQ(bag->Read(u"FriendlyName", nullptr, nullptr), E_POINTER);

    // A value written is seen by every bag of the same moniker, as a copy.
    VARIANT written;
    VariantInit(&written);
    written.vt = VT_BSTR;
    written.bstrVal = SysAllocString(u"note");
    ASSERT_EQ(bag->Write(u"Note", &written), S_OK);
    // Changing and then freeing the caller's string would show up below if the bag had kept the
    // pointer; the second bag must still read "note".
    written.bstrVal[0] = u'N';
    VariantClear(&written);
    EXPECT_EQ(bag->Write(u"Note", nullptr), E_POINTER);
    IPropertyBag* again = nullptr;
    ASSERT_EQ(
        m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&again)),
        S_OK);
    VariantInit(&v);
    ASSERT_EQ(again->Read(u"Note", &v, nullptr), S_OK);
    EXPECT_EQ(std::u16string(v.bstrVal), u"note");
    VariantClear(&v);
    again->Release();
    bag->Release();
    m->Release();
}

TEST_F(DeviceEnumTest, EnumeratorStepsSkipsResetsAndClones) {
    IEnumMoniker* monikers = nullptr;
    ASSERT_EQ(devices_->CreateClassEnumerator(CLSID_AudioCompressorCategory, &monikers, 0), S_OK);
    IMoniker* got[64] = {};
    ULONG total = 0;
    ASSERT_EQ(monikers->Next(64, got, &total), S_FALSE);  // fewer than asked
    // At least two are needed so that Skip(total - 1) really moves.
    ASSERT_GE(total, 2u);
    for (ULONG i = 0; i < total; ++i) got[i]->Release();
    // Starts at 5 so that the zero checked below must have been stored by Next.
    ULONG fetched = 5;
    EXPECT_EQ(monikers->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    // The count may be left out only when one item is asked for; with two, the caller could not
    // tell how many it got.
    EXPECT_EQ(monikers->Next(2, got, nullptr), E_INVALIDARG);
    EXPECT_EQ(monikers->Next(1, nullptr, nullptr), E_POINTER);

    ASSERT_EQ(monikers->Reset(), S_OK);
    // Leaves exactly one moniker ahead: with five in all, four are skipped and the fifth comes
    // next.
    EXPECT_EQ(monikers->Skip(total - 1), S_OK);
    IEnumMoniker* clone = nullptr;
    ASSERT_EQ(monikers->Clone(&clone), S_OK);
    ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);  // the clone is at the last one too
    got[0]->Release();
    EXPECT_EQ(clone->Next(1, got, nullptr), S_FALSE);
    // The clone has used up its last moniker, but this enumerator still has one ahead. Skipping
    // two runs past the end, hence S_FALSE.
    EXPECT_EQ(monikers->Skip(2), S_FALSE);
    clone->Release();
    monikers->Release();
}

// One enumerator shared by threads hands each moniker out exactly once.
TEST_F(DeviceEnumTest, SharedEnumeratorFromSeveralThreads) {
    IEnumMoniker* monikers = nullptr;
    ASSERT_EQ(devices_->CreateClassEnumerator(CLSID_VideoCompressorCategory, &monikers, 0), S_OK);
    ULONG total = 0;
    IMoniker* all[256] = {};
    // S_FALSE also shows that the array was large enough, so the expected set is complete.
    ASSERT_EQ(monikers->Next(256, all, &total), S_FALSE);
    std::set<std::string> expected;
    for (ULONG i = 0; i < total; ++i) {
        LPOLESTR name = nullptr;
        all[i]->GetDisplayName(nullptr, nullptr, &name);
        expected.insert(narrow(name));
        CoTaskMemFree(name);
        all[i]->Release();
    }
    // The pass above left the enumerator at its end, and the threads would find nothing without
    // this.
    ASSERT_EQ(monikers->Reset(), S_OK);

    std::mutex seenLock;
    // A multiset keeps repeats, so a moniker handed out twice makes it larger than the expected
    // set. Comparing the contents afterwards finds any that were missed.
    std::multiset<std::string> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            IMoniker* m = nullptr;
            while (monikers->Next(1, &m, nullptr) == S_OK) {
                IPropertyBag* bag = nullptr;
                // Binding and reading are done here so that property bags are also used from
                // several threads at once; the values themselves are not compared.
                if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                               reinterpret_cast<void**>(&bag)))) {
                    VARIANT v;
                    VariantInit(&v);
                    bag->Read(u"FriendlyName", &v, nullptr);
                    VariantClear(&v);
                    bag->Release();
                }
                LPOLESTR name = nullptr;
                m->GetDisplayName(nullptr, nullptr, &name);
                {
                    // Only the insertion is guarded. The COM calls stay outside the lock so that
                    // they can overlap.
                    std::lock_guard guard(seenLock);
                    seen.insert(narrow(name));
                }
                CoTaskMemFree(name);
                m->Release();
            }
        });
    }
    // After the joins no thread touches seen, so it is read below without the lock.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(seen.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), expected);
    monikers->Release();
}

}  // namespace
