// Long-term prediction history: the new output appended to the channel's
// history for every output stride and frame length, against a plain model,
// with guard words around the history that must stay untouched.
#include "syntax_layer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace kvaac;

namespace {

TEST(LtpHistory, AppendsEveryStrideAndFrameLength) {
  std::mt19937 rng(3);
  constexpr int kGuard = 8;
  constexpr int16_t kGuardWord = 0x5A5A;
  for (int stride : {1, 2, 3, 6, 8}) {
    for (int frameLength : {1024, 960, 512, 480, 7, 1}) {
      std::vector<int16_t> history(2 * frameLength + 2 * kGuard, kGuardWord);
      for (int i = 0; i < 2 * frameLength; ++i) history[kGuard + i] = (int16_t)rng();
      std::vector<int16_t> pcm((size_t)frameLength * stride);
      for (int16_t& v : pcm) v = (int16_t)rng();
      std::vector<int16_t> want = history;
      for (int i = 0; i < frameLength; ++i) want[kGuard + i] = history[kGuard + frameLength + i];
      for (int i = 0; i < frameLength; ++i) want[kGuard + frameLength + i] = pcm[(size_t)i * stride];
      LtpUpdateHistory(history.data() + kGuard, pcm.data(), stride, frameLength);
      ASSERT_EQ(history, want) << "stride " << stride << " frame length " << frameLength;
    }
  }
}

}  // namespace
