// AVISaveV: streams into a new AVI file, written under a temporary name beside the target and
// renamed over it once the file is complete and reads back with every sample.
#include <host/avisave.h>
#include <host/kernel.h>

#include <new>
#include <string>
#include <vector>

#include "avi/FileIo.h"
#include "avi/InterleavedWriter.h"
#include "save/SaveStreamPlan.h"
#include "streams/ComRef.h"

namespace host::vfw {
namespace {

// A temporary file in the target's folder (so the final rename stays on one file system); it is
// deleted unless kept. It is created as any new file is (0666 less the umask), or takes the mode of
// the file it will replace, so the saved file ends with the mode a user expects.
class TemporaryBeside {
  public:
    explicit TemporaryBeside(const char* target) {
        PosixFile file;
        if (!createSiblingTemp(target, file, path_)) return;
        copyPermissions(target, file);
    }
    ~TemporaryBeside() {
        if (!path_.empty()) DeleteFileA(path_.c_str());
    }
    TemporaryBeside(const TemporaryBeside&) = delete;
    TemporaryBeside& operator=(const TemporaryBeside&) = delete;

    bool made() const { return !path_.empty(); }
    const char* path() const { return path_.c_str(); }
    void keep() { path_.clear(); }

  private:
    std::string path_;
};

bool validOptions(const AVICOMPRESSOPTIONS* o) {
    return o && (o->dwFlags & AVICOMPRESSF_VALID);
}

// The first options that ask for interleaving say how many frames a period has.
DWORD interleaveFrames(int n, LPAVICOMPRESSOPTIONS* options) {
    for (int i = 0; options && i < n; ++i) {
        const AVICOMPRESSOPTIONS* o = options[i];
        if (validOptions(o) && (o->dwFlags & AVICOMPRESSF_INTERLEAVE) && o->dwInterleaveEvery > 0)
            return o->dwInterleaveEvery;
    }
    return 1;
}

HRESULT createTarget(PAVIFILE file, SaveStreamPlan& plan) {
    HRESULT hr = AVIFileCreateStreamA(file, plan.target.put(), &plan.outInfo);
    if (FAILED(hr)) return hr;
    hr = AVIStreamSetFormat(plan.target.get(), static_cast<LONG>(plan.outInfo.dwStart),
                            plan.outFormat.data(), static_cast<LONG>(plan.outFormat.size()));
    if (FAILED(hr)) return hr;
    // A codec's private data goes along with the samples it belongs to.
    LONG size = 0;
    if (!plan.converter && !plan.audioCompressor &&
        SUCCEEDED(plan.source->ReadData(ckidSTREAMHANDLERDATA, nullptr, &size)) && size > 0) {
        std::vector<uint8_t> data(static_cast<size_t>(size));
        if (SUCCEEDED(plan.source->ReadData(ckidSTREAMHANDLERDATA, data.data(), &size)) && size > 0)
            return plan.target->WriteData(ckidSTREAMHANDLERDATA, data.data(), size);
    }
    return AVIERR_OK;
}

HRESULT writeFile(const char* path, CLSID* handler, std::vector<SaveStreamPlan>& plans,
                  DWORD interleave, AVISAVECALLBACK progress) {
    ComRef<IAVIFile> file;
    HRESULT hr = AVIFileOpenA(file.put(), path, OF_CREATE | OF_WRITE, handler);
    if (FAILED(hr)) return hr;
    for (SaveStreamPlan& plan : plans) {
        hr = createTarget(file.get(), plan);
        if (FAILED(hr)) break;
    }
    if (SUCCEEDED(hr)) hr = writeInterleaved(plans, interleave, progress);
    // The file is finished when its last reference goes.
    for (SaveStreamPlan& plan : plans) plan.target.reset();
    file.reset();
    return hr;
}

// Releasing a file cannot report a failed write, so the finished file is opened again.
HRESULT verify(const char* path, const std::vector<SaveStreamPlan>& plans) {
    ComRef<IAVIFile> file;
    if (FAILED(AVIFileOpenA(file.put(), path, OF_READ, nullptr))) return AVIERR_FILEWRITE;
    for (size_t i = 0; i < plans.size(); ++i) {
        ComRef<IAVIStream> stream;
        if (FAILED(AVIFileGetStream(file.get(), stream.put(), 0, static_cast<LONG>(i))))
            return AVIERR_FILEWRITE;
        if (AVIStreamLength(stream.get()) != plans[i].written) return AVIERR_FILEWRITE;
    }
    return AVIERR_OK;
}

HRESULT save(LPCSTR szFile, CLSID* handler, AVISAVECALLBACK progress, int n, PAVISTREAM* streams,
             LPAVICOMPRESSOPTIONS* options) {
    if (!szFile || !*szFile || n <= 0 || !streams) return AVIERR_BADPARAM;
    for (int i = 0; i < n; ++i)
        if (!streams[i]) return AVIERR_BADPARAM;
    std::vector<SaveStreamPlan> plans(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        HRESULT hr = planStream(streams[i], options ? options[i] : nullptr, plans[i]);
        if (FAILED(hr)) return hr;
    }
    TemporaryBeside temporary(szFile);
    if (!temporary.made()) return AVIERR_FILEOPEN;
    HRESULT hr =
        writeFile(temporary.path(), handler, plans, interleaveFrames(n, options), progress);
    if (FAILED(hr)) return hr;
    hr = verify(temporary.path(), plans);
    if (FAILED(hr)) return hr;
    if (!MoveFileExA(temporary.path(), szFile, MOVEFILE_REPLACE_EXISTING)) return AVIERR_FILEWRITE;
    temporary.keep();
    return AVIERR_OK;
}

}  // namespace
}  // namespace host::vfw

extern "C" HRESULT WINAPI AVISaveVA(LPCSTR szFile, CLSID* pclsidHandler,
                                    AVISAVECALLBACK lpfnCallback, int nStreams, PAVISTREAM* ppavi,
                                    LPAVICOMPRESSOPTIONS* plpOptions) {
    try {
        return host::vfw::save(szFile, pclsidHandler, lpfnCallback, nStreams, ppavi, plpOptions);
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
}
