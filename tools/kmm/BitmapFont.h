// The small bitmap font kmm labels its pictures with: 5 x 7 cells.
#pragma once

#include <cstdint>

namespace kmm_tool {

// Seven rows of the glyph for c, each row's five pixels in bits 4 (left) to 0 (right). A
// character the font lacks shows as a hollow box, so that a missing glyph is seen, not skipped.
const uint8_t* glyphRows(char c);

}  // namespace kmm_tool
