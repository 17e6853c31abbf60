// A picture kmm draws into and writes as a PNG file: 24-bit RGB, top row first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kmm_tool {

class Picture {
  public:
    Picture(int width, int height, uint32_t background);

    int width() const { return width_; }
    int height() const { return height_; }
    // 0x00RRGGBB; points outside the picture are ignored.
    void set(int x, int y, uint32_t colour);
    uint32_t get(int x, int y) const;
    void fill(int x, int y, int width, int height, uint32_t colour);
    // Draws text with the built-in 5 x 7 font, each character 6 pixels wide; returns the width
    // used.
    int text(int x, int y, const std::string& text, uint32_t colour);
    static int textWidth(const std::string& text) { return static_cast<int>(text.size()) * 6; }
    static constexpr int textHeight = 7;

    // Writes the picture through libavcodec's PNG encoder. Empty on success, otherwise the cause.
    std::string writePng(const std::string& path) const;

  private:
    int width_;
    int height_;
    std::vector<uint8_t> rgb_;
};

}  // namespace kmm_tool
