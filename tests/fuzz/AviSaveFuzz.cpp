// AVISaveV of a fuzzed file: every stream the reader gives is saved into a new file, which must
// then open and read through. A save may refuse a file, but never crash, hang, or size its
// buffers from what a header claims rather than from the samples there are.
#include <host/avifile.h>
#include <host/avisave.h>

#include <vector>

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::MemoryFile input(data, size);
    if (!input.ok()) return 0;
    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, input.path(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) != AVIERR_OK)
        return 0;
    std::vector<PAVISTREAM> streams;
    for (LONG i = 0; i < 16; ++i) {
        PAVISTREAM s = nullptr;
        if (AVIFileGetStream(file, &s, 0, i) != AVIERR_OK || !s) break;
        streams.push_back(s);
    }
    if (!streams.empty()) {
        fuzz::ScratchFile saved("saved.avi");
        if (AVISaveVA(saved.path(), nullptr, nullptr, static_cast<int>(streams.size()),
                      streams.data(), nullptr) == AVIERR_OK) {
            PAVIFILE again = nullptr;
            if (AVIFileOpenA(&again, saved.path(), OF_READ, nullptr) == AVIERR_OK) {
                fuzz::exerciseFile(again);
                AVIFileRelease(again);
            }
        }
    }
    for (PAVISTREAM s : streams) AVIStreamRelease(s);
    AVIFileRelease(file);
    return 0;
}
