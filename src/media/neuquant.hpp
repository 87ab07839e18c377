#pragma once
// NeuQuant (Dekker's self-organising colour network) over RGBA pixels: learns
// `colors` network colours from a sample of the pixels, then answers the
// nearest colour of any pixel. The palette is in the network's final order,
// sorted by green.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace bm::media {

class NeuQuant {
 public:
  // `pixels`: R, G, B, A per pixel. `sample_factor` 1 (every pixel) to 30.
  NeuQuant(int sample_factor, size_t colors, std::span<const uint8_t> pixels);

  size_t index_of(const uint8_t* rgba) const;
  // R, G, B, A of every network colour.
  const std::vector<std::array<int32_t, 4>>& colors() const { return colormap_; }

 private:
  struct Neuron {
    double r, g, b, a;
  };
  void learn(std::span<const uint8_t> pixels);
  int contest(double r, double g, double b, double a);
  void alter_single(double alpha, size_t i, const Neuron& q);
  void alter_neighbours(double alpha, int rad, size_t i, const Neuron& q);
  void build_colormap();
  void build_index();

  int sample_factor_;
  size_t netsize_;
  std::vector<Neuron> network_;
  std::vector<double> bias_, freq_;
  std::vector<std::array<int32_t, 4>> colormap_;  // r, g, b, a
  std::array<size_t, 256> netindex_{};
};

}  // namespace bm::media
