// One palette for every frame of a palettised movie.
//
// The imaging kernel gives each picture converted to 1, 4 or 8 bits a palette of its own, but an
// AVI stream has one palette in its format. The frames are therefore brought to a palette all of
// them share: the union of their colours when it fits (no frame changes), else the first frame's
// palette, each other colour taking the nearest one there.
#pragma once

#include <host/dib.h>
#include <krkrn10n.h>

#include <array>
#include <cstdint>
#include <vector>

namespace kmm {

class SharedPalette {
  public:
    // The colours a palette image uses (its first paletteSize entries).
    static std::vector<uint32_t> coloursOf(const KrBitmap& bitmap);

    // Adds the colours of one frame; frames are offered in order, the first one first.
    void offer(const std::vector<uint32_t>& colours, int32_t bitsPerPixel);
    // The 2^bits entries of the format's colour table.
    std::vector<RGBQUAD> table() const;

    // Rewrites the pixel indices of a packed DIB of this depth (bits rows of biWidth pixels)
    // from `frameColours` to the shared table, and its colour table when it has one.
    void remap(BITMAPINFOHEADER* header, uint8_t* bits, const std::vector<uint32_t>& frameColours,
               RGBQUAD* colourTable) const;

  private:
    int32_t bits_ = 8;
    bool overflowed_ = false;
    std::vector<uint32_t> colours_;  // 0x00RRGGBB, in the order first seen
};

}  // namespace kmm
