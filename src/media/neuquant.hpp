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

inline constexpr size_t kNeuQuantMaxColors = 256;

// Which contest loops learn: the vector ones give the plain ones' results
// exactly. Loops this processor lacks fall back to the plain ones.
enum class NeuQuantLoops { Plain, Avx2, Avx512, Fastest };

class NeuQuant {
 public:
  // `pixels`: R, G, B, A per pixel. `sample_factor` 1 (every pixel) to 30;
  // `colors` 1 to kNeuQuantMaxColors.
  NeuQuant(int sample_factor, size_t colors, std::span<const uint8_t> pixels,
           NeuQuantLoops loops = NeuQuantLoops::Fastest);

  size_t index_of(const uint8_t* rgba) const;
  // R, G, B, A of every network colour.
  std::span<const std::array<int32_t, 4>> colors() const { return {colormap_.data(), netsize_}; }

 private:
  struct Sample {
    double r, g, b, a;
  };
  // The network by channel, so the contest reads four neurons at a time;
  // fixed storage, so a frame allocates nothing.
  using Column = std::array<double, kNeuQuantMaxColors>;

  void learn(std::span<const uint8_t> pixels);
  int contest(const Sample& q);
  int contest_avx2(const Sample& q);
  int contest_avx512(const Sample& q);
  void replay(unsigned lanes, const double* partial, const double* dist, const double* bias_dist,
              size_t i, double& best, double& best_bias, int& best_pos, int& best_bias_pos) const;
  // The plain contest from neuron `from` on, given the marks so far; the
  // winner's frequency and bias are settled at the end.
  int contest_from(size_t from, const Sample& q, double best, double best_bias, int best_pos,
                   int best_bias_pos);
  // Neuron i's test in the contest, as the plain loop makes it.
  void consider(size_t i, const Sample& q, double& best, double& best_bias, int& best_pos,
                int& best_bias_pos) const;
  void alter_single(double alpha, size_t i, const Sample& q);
  void alter_neighbours(int rad, size_t i, const Sample& q);
  void alter_neighbours_avx2(size_t from, size_t to, const double* rates, const Sample& q);
  void alter_neighbours_avx512(size_t from, size_t to, const double* rates, const Sample& q);
  void build_colormap();
  void build_index();

  int sample_factor_;
  size_t netsize_;
  NeuQuantLoops loops_;
  alignas(64) Column r_{}, g_{}, b_{}, a_{}, bias_{}, freq_{};
  // Neighbour learning rates for the current rate and radius, by offset from
  // the winner + radius - 1; the winner's own rate is 0 (it learns apart), so
  // one run over both sides changes exactly its neighbours.
  std::array<double, 2 * kNeuQuantMaxColors> spread_rate_{};
  std::array<std::array<int32_t, 4>, kNeuQuantMaxColors> colormap_{};  // r, g, b, a
  std::array<size_t, 256> netindex_{};
};

}  // namespace bm::media
