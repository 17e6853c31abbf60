// WAV files through the clipboard and the save path: the input goes on the clipboard as a RIFF
// WAVE, opens as a sound, is saved as a movie, loads in edit mode, and its sound is saved as a
// WAV file again, which must come back through the clipboard the same way.
#include <host/aviclipboard.h>
#include <host/avisave.h>
#include <host/kernel.h>
#include <host/user.h>
#include <krvid10n.h>

#include <vector>

#include "FuzzInput.h"
#include "audio/WavSave.h"

namespace {

// The clipboard's sound saved as a movie; false when there is none.
bool saveClipboardSound(const char* movie) {
    PAVIFILE file = nullptr;
    if (AVIGetFromClipboard(&file) != AVIERR_OK || !file) return false;
    fuzz::exerciseFile(file);
    PAVISTREAM sound = nullptr;
    bool saved = false;
    if (AVIFileGetStream(file, &sound, 0, 0) == AVIERR_OK && sound) {
        saved = AVISaveVA(movie, nullptr, nullptr, 1, &sound, nullptr) == AVIERR_OK;
        AVIStreamRelease(sound);
    }
    AVIFileRelease(file);
    return saved;
}

std::vector<uint8_t> fileBytes(const char* path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = fopen(path, "rb")) {
        uint8_t piece[4096];
        for (size_t n; (n = fread(piece, 1, sizeof piece, f)) > 0;)
            bytes.insert(bytes.end(), piece, piece + n);
        fclose(f);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz::putOnClipboard(CF_WAVE, data, size)) return 0;
    fuzz::ScratchFile movie("sound.avi"), wave("sound.wav");
    if (!saveClipboardSound(movie.path())) return 0;
    MovieHandle handle;
    K_MMInit(&handle);
    if (K_MMLoad(movie.path(), &handle, 1) != RC_OK) return 0;
    int32_t saved = kmm::saveWav(wave.path(), &handle);
    K_MMFree(&handle);
    if (saved != RC_OK) return 0;
    std::vector<uint8_t> again = fileBytes(wave.path());
    if (fuzz::putOnClipboard(CF_WAVE, again.data(), again.size())) {
        fuzz::ScratchFile second("again.avi");
        saveClipboardSound(second.path());
    }
    return 0;
}
