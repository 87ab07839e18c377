#include "media/neuquant.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bm::media {

namespace {

constexpr int kRadiusDec = 30;
constexpr int kAlphaBiasShift = 10;
constexpr int kInitAlpha = 1 << kAlphaBiasShift;
constexpr double kGamma = 1024.0;
constexpr double kBeta = 1.0 / kGamma;
constexpr double kBetaGamma = kBeta * kGamma;
// Steps through the pixels; the first that does not divide the pixel count.
constexpr std::array<size_t, 4> kPrimes = {499, 491, 478, 503};

}  // namespace

NeuQuant::NeuQuant(int sample_factor, size_t colors, std::span<const uint8_t> pixels)
    : sample_factor_(sample_factor), netsize_(colors) {
  network_.reserve(netsize_);
  for (size_t i = 0; i < netsize_; ++i) {
    const double v = double(i) * 256.0 / double(netsize_);
    const double a = i < 16 ? double(i) * 16.0 : 255.0;
    network_.push_back({v, v, v, a});
  }
  freq_.assign(netsize_, 1.0 / double(netsize_));
  bias_.assign(netsize_, 0.0);
  colormap_.assign(netsize_, {0, 0, 0, 255});
  learn(pixels);
  build_colormap();
  build_index();
}

void NeuQuant::alter_single(double alpha, size_t i, const Neuron& q) {
  Neuron& n = network_[i];
  n.b -= alpha * (n.b - q.b);
  n.g -= alpha * (n.g - q.g);
  n.r -= alpha * (n.r - q.r);
  n.a -= alpha * (n.a - q.a);
}

void NeuQuant::alter_neighbours(double alpha, int rad, size_t i, const Neuron& q) {
  const int64_t lo = std::max<int64_t>(int64_t(i) - rad, 0);
  const int64_t hi = std::min<int64_t>(int64_t(i) + rad, int64_t(netsize_));
  int64_t j = int64_t(i) + 1, k = int64_t(i) - 1;
  int q_step = 0;
  const double rad_sq = double(rad) * rad;
  while (j < hi || k > lo) {
    const double a = alpha * (rad_sq - double(q_step) * q_step) / rad_sq;
    ++q_step;
    if (j < hi) alter_single(a, size_t(j++), q);
    if (k > lo) alter_single(a, size_t(k--), q);
  }
}

int NeuQuant::contest(double r, double g, double b, double a) {
  double best = std::numeric_limits<double>::max(), best_bias = best;
  int best_pos = 0, best_bias_pos = 0;
  for (size_t i = 0; i < netsize_; ++i) {
    const Neuron& n = network_[i];
    double dist = std::abs(n.b - b) + std::abs(n.r - r);
    if (dist < best || dist < best_bias + bias_[i]) {
      dist += std::abs(n.g - g) + std::abs(n.a - a);
      if (dist < best) {
        best = dist;
        best_pos = int(i);
      }
      const double bias_dist = dist - bias_[i];
      if (bias_dist < best_bias) {
        best_bias = bias_dist;
        best_bias_pos = int(i);
      }
    }
    freq_[i] -= kBeta * freq_[i];
    bias_[i] += kBetaGamma * freq_[i];
  }
  freq_[size_t(best_pos)] += kBeta;
  bias_[size_t(best_pos)] -= kBetaGamma;
  return best_bias_pos;
}

void NeuQuant::learn(std::span<const uint8_t> pixels) {
  const int init_rad = int(netsize_ / 8);
  constexpr int kRadiusBiasShift = 6;
  int bias_radius = init_rad * (1 << kRadiusBiasShift);
  const int alpha_dec = 30 + (sample_factor_ - 1) / 3;
  const size_t count = pixels.size() / 4;
  if (count == 0) return;
  const size_t samples = count / size_t(sample_factor_);
  const size_t cycles = std::min<size_t>(netsize_ >> 1, 100);
  const size_t delta = std::max<size_t>(1, cycles ? samples / cycles : 1);
  int alpha = kInitAlpha;
  int rad = bias_radius >> kRadiusBiasShift;
  if (rad <= 1) rad = 0;
  size_t step = kPrimes[3];
  for (size_t p : kPrimes) {
    if (count % p != 0) {
      step = p;
      break;
    }
  }
  size_t pos = 0;
  for (size_t i = 0; i < samples;) {
    const uint8_t* px = pixels.data() + pos * 4;
    const Neuron q{double(px[0]), double(px[1]), double(px[2]), double(px[3])};
    const int j = contest(q.r, q.g, q.b, q.a);
    const double a = double(alpha) / kInitAlpha;
    alter_single(a, size_t(j), q);
    if (rad > 0) alter_neighbours(a, rad, size_t(j), q);
    pos += step;
    while (pos >= count) pos -= count;
    ++i;
    if (i % delta == 0) {
      alpha -= alpha / alpha_dec;
      bias_radius -= bias_radius / kRadiusDec;
      rad = bias_radius >> kRadiusBiasShift;
      if (rad <= 1) rad = 0;
    }
  }
}

void NeuQuant::build_colormap() {
  auto c = [](double v) { return int32_t(std::clamp(std::round(v), 0.0, 255.0)); };
  for (size_t i = 0; i < netsize_; ++i) {
    const Neuron& n = network_[i];
    colormap_[i] = {c(n.r), c(n.g), c(n.b), c(n.a)};
  }
}

void NeuQuant::build_index() {
  // Selection sort by green, with an index from each green value into it.
  size_t previous = 0, start = 0;
  for (size_t i = 0; i < netsize_; ++i) {
    size_t small = i;
    int32_t small_g = colormap_[i][1];
    for (size_t j = i + 1; j < netsize_; ++j) {
      if (colormap_[j][1] < small_g) {
        small = j;
        small_g = colormap_[j][1];
      }
    }
    std::swap(colormap_[i], colormap_[small]);
    if (size_t(small_g) != previous) {
      netindex_[previous] = (start + i) >> 1;
      for (size_t j = previous + 1; j < size_t(small_g); ++j) netindex_[j] = i;
      previous = size_t(small_g);
      start = i;
    }
  }
  const size_t last = netsize_ - 1;
  netindex_[previous] = (start + last) >> 1;
  for (size_t j = previous + 1; j < 256; ++j) netindex_[j] = last;
}

size_t NeuQuant::index_of(const uint8_t* px) const {
  const int32_t r = px[0], g = px[1], b = px[2], a = px[3];
  int32_t best_d = 1 << 30;
  size_t best = 0;
  // Outwards from the first colour of this green, both ways, while green
  // alone is still closer than the best match.
  int64_t i = int64_t(netindex_[size_t(g)]);
  int64_t j = i - 1;
  const auto n = int64_t(netsize_);
  auto consider = [&](int64_t at) {
    const auto& p = colormap_[size_t(at)];
    int32_t e = p[1] - g;
    int32_t d = e * e;
    if (d >= best_d) return false;
    e = p[2] - b;
    d += e * e;
    if (d < best_d) {
      e = p[0] - r;
      d += e * e;
      if (d < best_d) {
        e = p[3] - a;
        d += e * e;
        if (d < best_d) {
          best_d = d;
          best = size_t(at);
        }
      }
    }
    return true;
  };
  bool up = true, down = true;
  while ((up && i < n) || (down && j >= 0)) {
    if (up && i < n) up = consider(i++);
    if (down && j >= 0) down = consider(j--);
  }
  return best;
}

}  // namespace bm::media
