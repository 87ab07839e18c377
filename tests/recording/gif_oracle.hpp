/*
 * Slurps a GIF from a byte vector through a read callback when the oracle is built, then answers
 * from the structures giflib holds until the oracle's end closes the file and frees what at()
 * refers to.
 */
#pragma once
// giflib as the independent decoder of our GIF files in tests.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace bm::testing {

struct Decoded {
  GifFileType* gif = nullptr;
  ~Decoded() {
    int e;
    if (gif) DGifCloseFile(gif, &e);
  }
};

struct Reader {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

inline int read_bytes(GifFileType* gif, GifByteType* out, int n) {
  auto* r = static_cast<Reader*>(gif->UserData);
  // Near the end of the data fewer bytes than asked are copied, and the short count tells giflib
  // that the input ran out.
  const size_t k = std::min<size_t>(size_t(n), r->bytes->size() - r->at);
  std::copy_n(r->bytes->data() + r->at, k, out);
  r->at += k;
  return int(k);
}

// Decodes with giflib; the pixels of image i as RGBA through its local table.
struct GifOracle {
  Reader reader;
  Decoded d;
  explicit GifOracle(const std::vector<uint8_t>& bytes) : reader{&bytes} {
    int error = 0;
    d.gif = DGifOpen(&reader, read_bytes, &error);
    EXPECT_TRUE(d.gif) << error;
    EXPECT_EQ(DGifSlurp(d.gif), GIF_OK) << d.gif->Error;
  }
  int count() const { return d.gif->ImageCount; }
  GraphicsControlBlock gcb(int i) const {
    GraphicsControlBlock g{};
    // An image without a graphics control extension leaves the block zeroed.
    DGifSavedExtensionToGCB(d.gif, i, &g);
    return g;
  }
  const SavedImage& at(int i) const { return d.gif->SavedImages[i]; }
  std::vector<uint8_t> rgb(int i) const {
    const SavedImage& s = at(i);
    std::vector<uint8_t> out;
    const size_t n = size_t(s.ImageDesc.Width) * s.ImageDesc.Height;
    for (size_t k = 0; k < n; ++k) {
      // The image needs a colour table of its own.
      const GifColorType c = s.ImageDesc.ColorMap->Colors[s.RasterBits[k]];
      out.insert(out.end(), {c.Red, c.Green, c.Blue});
    }
    return out;
  }
};

}  // namespace bm::testing
