// The clipboard: the first byte picks the format the rest goes on the clipboard as (the movie
// format, a packed DIB, a RIFF WAVE), as another program would put it there. The library then
// asks what is there, opens it as a movie, reads it through, and puts it back as a movie.
#include <host/aviclipboard.h>
#include <host/kernel.h>
#include <host/user.h>
#include <krvid10n.h>


#include "FuzzInput.h"

namespace {

void openFromClipboard() {
    PAVIFILE file = nullptr;
    if (AVIGetFromClipboard(&file) != AVIERR_OK || !file) return;
    fuzz::exerciseFile(file);
    // Back as a movie, which must open again.
    if (AVIPutFileOnClipboard(file) == AVIERR_OK) {
        PAVIFILE again = nullptr;
        if (AVIGetFromClipboard(&again) == AVIERR_OK && again) {
            fuzz::exerciseFile(again);
            AVIFileRelease(again);
        }
    }
    AVIFileRelease(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const UINT movieFormat = RegisterClipboardFormatA("KRVID10N AVI movie");
    const UINT formats[] = {movieFormat, CF_DIB, CF_WAVE};
    fuzz::putOnClipboard(formats[data[0] % 3], data + 1, size - 1);
    K_MMIsClipboardReady();
    openFromClipboard();
    return 0;
}
