// The AVI reader: the input is an AVI file, opened as a program opens one, with every stream
// read through, searched, edited and decoded. Any input must give a result code, never a crash,
// a hang or an allocation beyond what the file holds.
#include <host/avifile.h>

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::MemoryFile input(data, size);
    if (!input.ok()) return 0;
    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, input.path(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) == AVIERR_OK) {
        fuzz::exerciseFile(file);
        AVIFileRelease(file);
    }
    return 0;
}
