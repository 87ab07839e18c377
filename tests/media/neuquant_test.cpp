// NeuQuant: the vectorised contest against the plain loops, and the palettes
// the quantiser has always learnt from fixed fixtures.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "media/cpu.hpp"
#include "media/neuquant.hpp"

namespace bm::media {
namespace {

// Photo-like: gradients with noise on every pixel, and blocks of alpha 0.
std::vector<uint8_t> fixture(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      const int n = int(rng() % 17) - 8;
      auto c = [&](int v) { return uint8_t(std::clamp(v + n, 0, 255)); };
      p[0] = c(int(x * 255 / (w - 1)));
      p[1] = c(int(y * 255 / (h - 1)));
      p[2] = c(int((x * 7 + y * 3) % 256));
      p[3] = (x / 16 + y / 16) % 5 == 0 ? 0 : 255;
    }
  return px;
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t v : bytes) h = (h ^ v) * 1099511628211ull;
  return h;
}

struct Learnt {
  std::vector<uint8_t> palette, indices;
};

Learnt learn(const std::vector<uint8_t>& px, size_t colors, NeuQuantLoops loops) {
  const NeuQuant nq(10, colors, px, loops);
  Learnt out;
  for (const auto& c : nq.colors())
    for (int32_t v : c) out.palette.push_back(uint8_t(v));
  for (size_t i = 0; i < px.size(); i += 4) out.indices.push_back(uint8_t(nq.index_of(&px[i])));
  return out;
}

const struct {
  uint32_t w, h;
  size_t colors;
  uint64_t palette, indices;  // digests of what the quantiser has always given
} kCases[] = {
    {480, 270, 256, 0xa2d09ac512d89e29ull, 0x7cf81da81e615a96ull},
    {333, 127, 256, 0xfa23e51fedc81374ull, 0x3de09f688e667f8eull},
    {200, 100, 61, 0x19689a98ddee561eull, 0xf1ced16fcd8473b4ull},  // not a multiple of 4
};

// The loops this processor can run (the others would fall back to the plain ones).
std::vector<NeuQuantLoops> runnable_loops() {
  std::vector<NeuQuantLoops> loops = {NeuQuantLoops::Plain};
  if (cpu_has_avx2()) loops.push_back(NeuQuantLoops::Avx2);
  if (__builtin_cpu_supports("avx512f")) loops.push_back(NeuQuantLoops::Avx512);
  return loops;
}

TEST(NeuQuant, LearnsThePalettesItAlwaysLearnt) {
  for (const auto& c : kCases) {
    const auto px = fixture(c.w, c.h, c.w + c.h);
    for (NeuQuantLoops loops : runnable_loops()) {
      const Learnt l = learn(px, c.colors, loops);
      EXPECT_EQ(fnv1a(l.palette), c.palette) << c.w << "x" << c.h << " loops " << int(loops);
      EXPECT_EQ(fnv1a(l.indices), c.indices) << c.w << "x" << c.h << " loops " << int(loops);
    }
  }
}

TEST(NeuQuant, VectorContestsMatchThePlainOne) {
  // Few colours (many ties between neurons) and many; a network size that is
  // no multiple of eight leaves a tail to the plain loop.
  std::mt19937 rng(11);
  for (uint32_t levels : {2u, 5u, 256u}) {
    std::vector<uint8_t> px(size_t{97} * 61 * 4);
    for (auto& b : px) b = uint8_t(rng() % levels * (255 / (levels - 1)));
    for (size_t colors : {256u, 100u}) {
      const Learnt plain = learn(px, colors, NeuQuantLoops::Plain);
      for (NeuQuantLoops loops : runnable_loops()) {
        const Learnt fast = learn(px, colors, loops);
        EXPECT_EQ(plain.palette, fast.palette) << levels << " " << colors << " " << int(loops);
        EXPECT_EQ(plain.indices, fast.indices) << levels << " " << colors << " " << int(loops);
      }
    }
  }
}

}  // namespace
}  // namespace bm::media
