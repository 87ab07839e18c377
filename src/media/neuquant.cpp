#include "media/neuquant.hpp"

// GCC 12's AVX-512 intrinsics start from a deliberately undefined register
// (`__Y = __Y`), which its own uninitialized-use warning then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cmath>
#include <limits>

#include "media/cpu.hpp"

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

bool cpu_has_avx512f() {
  static const bool has = __builtin_cpu_supports("avx512f");
  return has;
}

// The loops asked for, or the fastest this processor has, or the plain ones.
NeuQuantLoops supported(NeuQuantLoops loops) {
  if (loops == NeuQuantLoops::Fastest)
    return cpu_has_avx512f() ? NeuQuantLoops::Avx512
           : cpu_has_avx2()  ? NeuQuantLoops::Avx2
                             : NeuQuantLoops::Plain;
  if (loops == NeuQuantLoops::Avx512 && !cpu_has_avx512f()) return NeuQuantLoops::Plain;
  if (loops == NeuQuantLoops::Avx2 && !cpu_has_avx2()) return NeuQuantLoops::Plain;
  return loops;
}

// |c - v| for four neurons, as std::abs does it: the sign bit cleared.
__attribute__((target("avx2"))) inline __m256d abs_difference(const double* c, __m256d v) {
  return _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(_mm256_load_pd(c), v));
}

// The same for eight.
__attribute__((target("avx512f"))) inline __m512d abs_difference8(const double* c, __m512d v) {
  return _mm512_abs_pd(_mm512_sub_pd(_mm512_load_pd(c), v));
}

// The first of `values` (a multiple of eight, holding v) that is v.
__attribute__((target("avx512f"))) size_t first_of8(const double* values, double v) {
  const __m512d target = _mm512_set1_pd(v);
  for (size_t i = 0;; i += 8)
    if (const unsigned m = _mm512_cmp_pd_mask(_mm512_load_pd(values + i), target, _CMP_EQ_OQ))
      return i + size_t(__builtin_ctz(m));
}

}  // namespace

NeuQuant::NeuQuant(int sample_factor, size_t colors, std::span<const uint8_t> pixels,
                   NeuQuantLoops loops)
    : sample_factor_(sample_factor),
      netsize_(std::clamp<size_t>(colors, 1, kNeuQuantMaxColors)),
      loops_(supported(loops)) {
  for (size_t i = 0; i < netsize_; ++i) {
    const double v = double(i) * 256.0 / double(netsize_);
    r_[i] = g_[i] = b_[i] = v;
    a_[i] = i < 16 ? double(i) * 16.0 : 255.0;
    freq_[i] = 1.0 / double(netsize_);
    bias_[i] = 0.0;
    colormap_[i] = {0, 0, 0, 255};
  }
  learn(pixels);
  build_colormap();
  build_index();
}

void NeuQuant::alter_single(double alpha, size_t i, const Sample& q) {
  b_[i] -= alpha * (b_[i] - q.b);
  g_[i] -= alpha * (g_[i] - q.g);
  r_[i] -= alpha * (r_[i] - q.r);
  a_[i] -= alpha * (a_[i] - q.a);
}

// Neurons i +- 1 .. i +- (rad - 1) move towards q, less the further they are;
// neuron 0 is never a neighbour (the range below it is open). Each neuron's
// change is its own, so the vector loops give the plain loop's values exactly.
void NeuQuant::alter_neighbours(int rad, size_t i, const Sample& q) {
  const size_t from = size_t(std::max<int64_t>(int64_t(i) - rad, 0)) + 1;
  const size_t to = size_t(std::min<int64_t>(int64_t(i) + rad, int64_t(netsize_)));
  // rates[k] is neuron from + k's rate.
  const double* rates = spread_rate_.data() + (size_t(rad - 1) + from - i);
  if (loops_ == NeuQuantLoops::Avx512) return alter_neighbours_avx512(from, to, rates, q);
  if (loops_ == NeuQuantLoops::Avx2) return alter_neighbours_avx2(from, to, rates, q);
  for (size_t n = from; n < to; ++n) alter_single(rates[n - from], n, q);
}

__attribute__((target("avx2"))) void NeuQuant::alter_neighbours_avx2(size_t from, size_t to,
                                                                     const double* rates,
                                                                     const Sample& q) {
  const __m256d qs[4] = {_mm256_set1_pd(q.b), _mm256_set1_pd(q.g), _mm256_set1_pd(q.r),
                         _mm256_set1_pd(q.a)};
  double* columns[4] = {b_.data(), g_.data(), r_.data(), a_.data()};
  size_t n = from;
  for (; n + 4 <= to; n += 4) {
    const __m256d rate = _mm256_loadu_pd(rates + (n - from));
    for (int c = 0; c < 4; ++c) {
      const __m256d v = _mm256_loadu_pd(columns[c] + n);
      _mm256_storeu_pd(columns[c] + n,
                       _mm256_sub_pd(v, _mm256_mul_pd(rate, _mm256_sub_pd(v, qs[c]))));
    }
  }
  for (; n < to; ++n) alter_single(rates[n - from], n, q);
}

__attribute__((target("avx512f"))) void NeuQuant::alter_neighbours_avx512(size_t from, size_t to,
                                                                          const double* rates,
                                                                          const Sample& q) {
  const __m512d qs[4] = {_mm512_set1_pd(q.b), _mm512_set1_pd(q.g), _mm512_set1_pd(q.r),
                         _mm512_set1_pd(q.a)};
  double* columns[4] = {b_.data(), g_.data(), r_.data(), a_.data()};
  for (size_t n = from; n < to; n += 8) {
    const __mmask8 lanes = to - n >= 8 ? __mmask8(0xFF) : __mmask8((1u << (to - n)) - 1);
    const __m512d rate = _mm512_maskz_loadu_pd(lanes, rates + (n - from));
    for (int c = 0; c < 4; ++c) {
      const __m512d v = _mm512_maskz_loadu_pd(lanes, columns[c] + n);
      _mm512_mask_storeu_pd(columns[c] + n, lanes,
                            _mm512_sub_pd(v, _mm512_mul_pd(rate, _mm512_sub_pd(v, qs[c]))));
    }
  }
}

void NeuQuant::consider(size_t i, const Sample& q, double& best, double& best_bias, int& best_pos,
                        int& best_bias_pos) const {
  double dist = std::abs(b_[i] - q.b) + std::abs(r_[i] - q.r);
  if (dist < best || dist < best_bias + bias_[i]) {
    dist += std::abs(g_[i] - q.g) + std::abs(a_[i] - q.a);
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
}

int NeuQuant::contest(const Sample& q) {
  if (loops_ == NeuQuantLoops::Avx512) return contest_avx512(q);
  if (loops_ == NeuQuantLoops::Avx2) return contest_avx2(q);
  return contest_from(0, q, std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                      0, 0);
}

int NeuQuant::contest_from(size_t from, const Sample& q, double best, double best_bias,
                           int best_pos, int best_bias_pos) {
  for (size_t i = from; i < netsize_; ++i) {
    consider(i, q, best, best_bias, best_pos, best_bias_pos);
    freq_[i] -= kBeta * freq_[i];
    bias_[i] += kBetaGamma * freq_[i];
  }
  freq_[size_t(best_pos)] += kBeta;
  bias_[size_t(best_pos)] -= kBetaGamma;
  return best_bias_pos;
}

// The plain test for the neurons of `lanes` (bits of the eight from i on), on
// the values the vectors computed, in order.
inline void NeuQuant::replay(unsigned lanes, const double* partial, const double* dist,
                             const double* bias_dist, size_t i, double& best, double& best_bias,
                             int& best_pos, int& best_bias_pos) const {
  for (; lanes; lanes &= lanes - 1) {
    const unsigned l = unsigned(__builtin_ctz(lanes));
    if (partial[l] < best || partial[l] < best_bias + bias_[i + l]) {
      if (dist[l] < best) {
        best = dist[l];
        best_pos = int(i + l);
      }
      if (bias_dist[l] < best_bias) {
        best_bias = bias_dist[l];
        best_bias_pos = int(i + l);
      }
    }
  }
}

// The plain contest four neurons a vector, with the same double operations
// lane by lane. A neuron whose full distance does not beat the best so far and
// whose biased distance does not beat the best biased one cannot change either
// (the partial distance the plain loop tests first is never above the full
// one), and earlier winners only lower both marks; so only the neurons that
// might win are taken through the plain test, in order, which keeps the
// winners and their ties exactly. Every neuron ages as in the plain loop.
__attribute__((target("avx2"))) int NeuQuant::contest_avx2(const Sample& q) {
  double best = std::numeric_limits<double>::max(), best_bias = best;
  int best_pos = 0, best_bias_pos = 0;
  const __m256d qr = _mm256_set1_pd(q.r), qg = _mm256_set1_pd(q.g), qb = _mm256_set1_pd(q.b),
                qa = _mm256_set1_pd(q.a);
  const __m256d beta = _mm256_set1_pd(kBeta), beta_gamma = _mm256_set1_pd(kBetaGamma);
  // Eight neurons a round, as two groups of four.
  alignas(32) double partial[8], dist[8], bias_dist[8];
  size_t i = 0;
  for (; i + 8 <= netsize_; i += 8) {
    const __m256d marks[2] = {_mm256_set1_pd(best), _mm256_set1_pd(best_bias)};
    unsigned lanes = 0;
    for (size_t h = 0; h < 8; h += 4) {
      const size_t n = i + h;
      const __m256d bias = _mm256_load_pd(&bias_[n]);
      const __m256d p = _mm256_add_pd(abs_difference(&b_[n], qb), abs_difference(&r_[n], qr));
      const __m256d d =
          _mm256_add_pd(p, _mm256_add_pd(abs_difference(&g_[n], qg), abs_difference(&a_[n], qa)));
      const __m256d bd = _mm256_sub_pd(d, bias);
      _mm256_store_pd(partial + h, p);
      _mm256_store_pd(dist + h, d);
      _mm256_store_pd(bias_dist + h, bd);
      const __m256d better = _mm256_or_pd(_mm256_cmp_pd(d, marks[0], _CMP_LT_OQ),
                                          _mm256_cmp_pd(bd, marks[1], _CMP_LT_OQ));
      lanes |= unsigned(_mm256_movemask_pd(better)) << h;
    }
    replay(lanes, partial, dist, bias_dist, i, best, best_bias, best_pos, best_bias_pos);
    for (size_t h = 0; h < 8; h += 4) {
      __m256d freq = _mm256_load_pd(&freq_[i + h]);
      freq = _mm256_sub_pd(freq, _mm256_mul_pd(beta, freq));
      _mm256_store_pd(&freq_[i + h], freq);
      _mm256_store_pd(&bias_[i + h], _mm256_add_pd(_mm256_load_pd(&bias_[i + h]),
                                                   _mm256_mul_pd(beta_gamma, freq)));
    }
  }
  return contest_from(i, q, best, best_bias, best_pos, best_bias_pos);
}

// The contest eight neurons a vector, in one pass without branches: every
// neuron's distances are kept, and the winners found afterwards. The plain
// loop's distance winner is the first neuron of least distance: its partial
// distance is below the best so far, so its test always lets it through. Its
// biased winner is the first neuron of least biased distance whenever the
// test lets that neuron through, which the marks below it decide; only when
// they cannot (rounding in best_bias + bias) is the plain test replayed over
// the kept distances, in order.
__attribute__((target("avx512f"))) int NeuQuant::contest_avx512(const Sample& q) {
  if (netsize_ % 8 != 0) return contest_avx2(q);
  constexpr double kMax = std::numeric_limits<double>::max();
  const __m512d qr = _mm512_set1_pd(q.r), qg = _mm512_set1_pd(q.g), qb = _mm512_set1_pd(q.b),
                qa = _mm512_set1_pd(q.a);
  const __m512d beta = _mm512_set1_pd(kBeta), beta_gamma = _mm512_set1_pd(kBetaGamma);
  alignas(64) Column partial, dist, bias_dist, bias_before;
  __m512d least = _mm512_set1_pd(kMax), least_biased = least;
  for (size_t i = 0; i < netsize_; i += 8) {
    const __m512d bias = _mm512_load_pd(&bias_[i]);
    const __m512d p = _mm512_add_pd(abs_difference8(&b_[i], qb), abs_difference8(&r_[i], qr));
    const __m512d d =
        _mm512_add_pd(p, _mm512_add_pd(abs_difference8(&g_[i], qg), abs_difference8(&a_[i], qa)));
    const __m512d bd = _mm512_sub_pd(d, bias);
    _mm512_store_pd(&partial[i], p);
    _mm512_store_pd(&dist[i], d);
    _mm512_store_pd(&bias_dist[i], bd);
    _mm512_store_pd(&bias_before[i], bias);
    least = _mm512_min_pd(least, d);
    least_biased = _mm512_min_pd(least_biased, bd);
    __m512d freq = _mm512_load_pd(&freq_[i]);
    freq = _mm512_sub_pd(freq, _mm512_mul_pd(beta, freq));
    _mm512_store_pd(&freq_[i], freq);
    _mm512_store_pd(&bias_[i], _mm512_add_pd(bias, _mm512_mul_pd(beta_gamma, freq)));
  }
  const size_t best_pos = first_of8(dist.data(), _mm512_reduce_min_pd(least));
  const size_t j = first_of8(bias_dist.data(), _mm512_reduce_min_pd(least_biased));
  // The least distances before j: the plain loop's marks at j are no lower.
  __m512d below = _mm512_set1_pd(kMax), below_biased = below;
  for (size_t i = 0; i < j; i += 8) {
    const __mmask8 lanes = j - i >= 8 ? __mmask8(0xFF) : __mmask8((1u << (j - i)) - 1);
    below = _mm512_mask_min_pd(below, lanes, below, _mm512_load_pd(&dist[i]));
    below_biased =
        _mm512_mask_min_pd(below_biased, lanes, below_biased, _mm512_load_pd(&bias_dist[i]));
  }
  size_t best_bias_pos = j;
  if (!(partial[j] < _mm512_reduce_min_pd(below) ||
        partial[j] < _mm512_reduce_min_pd(below_biased) + bias_before[j])) {
    double best = kMax, best_bias = kMax;
    for (size_t i = 0; i < netsize_; ++i) {
      if (partial[i] < best || partial[i] < best_bias + bias_before[i]) {
        if (dist[i] < best) best = dist[i];
        if (bias_dist[i] < best_bias) {
          best_bias = bias_dist[i];
          best_bias_pos = i;
        }
      }
    }
  }
  freq_[best_pos] += kBeta;
  bias_[best_pos] -= kBetaGamma;
  return int(best_bias_pos);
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
  // The learning rate and the neighbours' rates change only once a cycle.
  double rate = 0;
  auto set_rates = [&]() {
    rate = double(alpha) / kInitAlpha;
    const double rad_sq = double(rad) * rad;
    // Distance d from the winner (1 .. rad - 1) learns at rate (r^2 - (d-1)^2) / r^2.
    for (int m = 0; m + 1 < rad; ++m)
      spread_rate_[size_t(rad - 1 + m + 1)] = spread_rate_[size_t(rad - 1 - m - 1)] =
          rate * (rad_sq - double(m) * m) / rad_sq;
    if (rad > 0) spread_rate_[size_t(rad - 1)] = 0;
  };
  set_rates();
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
    const Sample q{double(px[0]), double(px[1]), double(px[2]), double(px[3])};
    const int j = contest(q);
    alter_single(rate, size_t(j), q);
    if (rad > 0) alter_neighbours(rad, size_t(j), q);
    pos += step;
    while (pos >= count) pos -= count;
    ++i;
    if (i % delta == 0) {
      alpha -= alpha / alpha_dec;
      bias_radius -= bias_radius / kRadiusDec;
      rad = bias_radius >> kRadiusBiasShift;
      if (rad <= 1) rad = 0;
      set_rates();
    }
  }
}

void NeuQuant::build_colormap() {
  auto c = [](double v) { return int32_t(std::clamp(std::round(v), 0.0, 255.0)); };
  for (size_t i = 0; i < netsize_; ++i) colormap_[i] = {c(r_[i]), c(g_[i]), c(b_[i]), c(a_[i])};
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
