// The decode path allocates nothing: every heap allocation of the process is
// counted around each decode call, over the bundled example at every
// capability level, output channel count and output rate, with lost,
// damaged and random units among the good ones. (The conformance damage test
// counts the same way over the corpus' band-replication and parametric-stereo
// streams.)
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "alloc_count.h"
#include "driver_streams.h"

namespace {

using driver_streams::Bytes;
using driver_streams::LoadExample;

// Kept where the compiler cannot see them, so that the allocations stay.
int* volatile g_block;
void* volatile g_bytes;

TEST(Allocation, CounterSeesHeapAllocations) {
  kvaac_test::BeginAllocationCount();
  g_block = new int[16];
  g_bytes = std::malloc(100);
  const long n = kvaac_test::EndAllocationCount();
  delete[] g_block;
  std::free(g_bytes);
  EXPECT_EQ(n, 2) << kvaac_test::AllocationCountMethod();
}

TEST(Allocation, DecodeCallsAllocateNothing) {
  const auto& ex = LoadExample();
  ASSERT_FALSE(ex.frames.empty());
  struct Setting {
    int32_t level, channels, outRate;
  } settings[] = {{0, 2, 44100}, {0, 1, 44100}, {1, 2, 44100}, {2, 2, 44100}, {2, 1, 16000}, {2, 2, 8000}};
  std::mt19937 rng(7);
  for (const Setting& s : settings) {
    SCOPED_TRACE("level " + std::to_string(s.level) + ", " + std::to_string(s.channels) + " channel(s), " +
                 std::to_string(s.outRate) + " Hz");
    AacDecInstance* dec = nullptr;
    ASSERT_EQ(Kv_AAC_Dec_Create(&dec, s.level), 0);
    AacStreamConfig c = driver_streams::Config(s.channels);
    c.outRate = s.outRate;
    ASSERT_EQ(Kv_AAC_Dec_Init(dec, &c), 0);
    std::vector<int16_t> pcm(4 * 2048 * 2);
    long allocations = 0;
    int decoded = 0;
    for (size_t i = 0; i <= ex.frames.size(); ++i) {
      Bytes unit;
      bool lost = i == ex.frames.size() || i % 17 == 5;
      if (!lost) {
        unit = ex.frames[i];
        if (i % 13 == 7)
          for (uint8_t& b : unit) b = (uint8_t)rng();  // random bytes
        else if (i % 11 == 3)
          unit[10 + rng() % (unit.size() - 10)] ^= (uint8_t)(1 << (rng() % 8));  // a flipped bit
        else if (i % 19 == 9)
          unit.resize(unit.size() / 2);  // truncated
      }
      std::unique_ptr<uint8_t[]> copy(new uint8_t[unit.size()]);
      std::copy(unit.begin(), unit.end(), copy.get());
      int32_t length = (int32_t)unit.size(), bytes = (int32_t)pcm.size() * 2;
      kvaac_test::BeginAllocationCount();
      const int32_t r = Kv_AAC_Dec_DecodeFrame(dec, lost ? nullptr : copy.get(), &length, pcm.data(), &bytes);
      allocations += kvaac_test::EndAllocationCount();
      decoded += r == 0;
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(decoded, (int)ex.frames.size() / 2);
    Kv_AAC_Dec_Delete(dec);
  }
}

}  // namespace
