// The RIFF reader: the input is a file read through mmio as the library's callers read one: a
// walk over every chunk and list (descend, read a little, ascend), then the WAVE reading steps
// (find the RIFF form, "fmt ", then "data" read in pieces), buffered and unbuffered. Every
// call must return, whatever sizes the chunks claim.
#include <host/mmsystem.h>

#include <algorithm>

#include "FuzzInput.h"

namespace {

void walk(HMMIO h, const MMCKINFO* parent, int depth, int& budget) {
    MMCKINFO chunk{};
    while (budget-- > 0 && mmioDescend(h, &chunk, parent, 0) == MMSYSERR_NOERROR) {
        if ((chunk.ckid == FOURCC_RIFF || chunk.ckid == FOURCC_LIST) && depth < 8) {
            walk(h, &chunk, depth + 1, budget);
        } else {
            char bytes[64];
            mmioRead(h, bytes, static_cast<LONG>(std::min<DWORD>(chunk.cksize, sizeof bytes)));
        }
        if (mmioAscend(h, &chunk, 0) != MMSYSERR_NOERROR) break;
    }
}

void readWave(HMMIO h) {
    if (mmioSeek(h, 0, SEEK_SET) != 0) return;
    MMCKINFO riff{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    if (mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR) return;
    MMCKINFO format{};
    format.ckid = mmioFOURCC('f', 'm', 't', ' ');
    if (mmioDescend(h, &format, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR) return;
    char header[64];
    mmioRead(h, header, static_cast<LONG>(std::min<DWORD>(format.cksize, sizeof header)));
    mmioAscend(h, &format, 0);
    MMCKINFO data{};
    data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    if (mmioDescend(h, &data, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR) return;
    char piece[1024];
    for (int i = 0; i < 256 && mmioRead(h, piece, sizeof piece) > 0; ++i) {
    }
    mmioAscend(h, &data, 0);
    mmioAscend(h, &riff, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::MemoryFile input(data, size);
    if (!input.ok()) return 0;
    for (DWORD flags : {MMIO_READ, MMIO_READ | MMIO_ALLOCBUF}) {
        MMIOINFO info{};
        info.cchBuffer = 512;  // small, so chunks cross buffer refills
        HMMIO h = mmioOpenA(const_cast<LPSTR>(input.path()), &info, flags);
        if (!h) continue;
        int budget = 4096;
        walk(h, nullptr, 0, budget);
        readWave(h);
        mmioClose(h, 0);
    }
    return 0;
}
