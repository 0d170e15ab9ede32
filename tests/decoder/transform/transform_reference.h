// Plain double-precision references for the transform tests: DFT, IMDCT and
// MDCT by their defining sums, the unfolding of the folded IMDCT output, and
// an SNR measure.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace transform_ref {

constexpr double kPi = 3.14159265358979323846;

// cos(pi * a / (4N)) for a = 0..8N-1: every MDCT kernel value of block length N.
inline std::vector<double> KernelCos(int N) {
  std::vector<double> t(8 * N);
  for (int a = 0; a < 8 * N; ++a) t[a] = std::cos(kPi * a / (4.0 * N));
  return t;
}

// y[n] = sum_k X[k] cos(pi/N (n + (N+1)/2)(k + 1/2)), n = 0..2N-1.
inline std::vector<double> Imdct(const int32_t* X, int N) {
  static std::vector<double> cache[2];
  std::vector<double>& t = cache[N == 1024 ? 0 : 1];
  if (t.empty()) t = KernelCos(N);
  std::vector<double> y(2 * N, 0.0);
  for (int n = 0; n < 2 * N; ++n) {
    const int64_t p = 2 * n + N + 1;  // cos argument: pi * p * (2k+1) / (4N)
    double acc = 0;
    for (int k = 0; k < N; ++k) {
      if (X[k] == 0) continue;
      acc += X[k] * t[(p * (2 * k + 1)) % (8 * N)];
    }
    y[n] = acc;
  }
  return y;
}

// X[k] = sum_n x[n] cos(pi/N (n + (N+1)/2)(k + 1/2)) over 2N samples, k = 0..N-1.
inline std::vector<double> Mdct(const std::vector<double>& x, int N) {
  const std::vector<double> t = KernelCos(N);
  std::vector<double> X(N, 0.0);
  for (int k = 0; k < N; ++k) {
    double acc = 0;
    for (int n = 0; n < 2 * N; ++n) acc += x[n] * t[((2 * n + N + 1) * (int64_t)(2 * k + 1)) % (8 * N)];
    X[k] = acc;
  }
  return X;
}

// The 2N samples y of a block from its N folded words u (M = N/2, 0 <= n < M):
// y[n] = u[M+1+n] | -u[M-1-n], y[M+n] = u[n] | -u[N-n], y[N+n] = u[M+n] | -u[M-n],
// y[N+M+n] = -u[n+1] | u[N-1-n], for even | odd n. Exact (64-bit) negation.
inline std::vector<int64_t> Unfold(const int32_t* u, int N) {
  const int M = N / 2;
  std::vector<int64_t> y(2 * N);
  for (int n = 0; n < M; ++n) {
    const bool even = n % 2 == 0;
    y[n] = even ? u[M + 1 + n] : -(int64_t)u[M - 1 - n];
    y[M + n] = even ? u[n] : -(int64_t)u[N - n];
    y[N + n] = even ? u[M + n] : -(int64_t)u[M - n];
    y[N + M + n] = even ? -(int64_t)u[n + 1] : u[N - 1 - n];
  }
  return y;
}

// Signal-to-noise ratio in dB of `got` against `want`.
template <class A, class B>
double SnrDb(const A& want, const B& got, size_t count) {
  double s = 0, e = 0;
  for (size_t i = 0; i < count; ++i) {
    const double w = (double)want[i], d = (double)got[i] - w;
    s += w * w;
    e += d * d;
  }
  if (e == 0) return 400.0;
  return 10.0 * std::log10(s / e);
}

// Root-mean-square difference of `got` from `want`.
template <class A, class B>
double RmsError(const A& want, const B& got, size_t count) {
  double e = 0;
  for (size_t i = 0; i < count; ++i) {
    const double d = (double)got[i] - (double)want[i];
    e += d * d;
  }
  return std::sqrt(e / count);
}

}  // namespace transform_ref
