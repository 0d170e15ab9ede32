// Several instances at once: eight threads decode different corpus streams,
// each with its own instance, twice over, and every output equals the
// single-threaded decode. Instances share nothing but constant tables; the
// ThreadSanitizer run of this test (test.sh) checks that no data is shared.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "corpus_stream.h"
#include "kvaacdec/kv_aac_dec.h"
#include "test_support.h"

namespace {

// Decodes every unit and the final flush; the PCM of all calls.
std::vector<int16_t> DecodeAll(const corpus_stream::Stream& s) {
  std::vector<int16_t> out;
  AacStreamConfig c = s.config;
  AacDecInstance* dec = nullptr;
  if (Kv_AAC_Dec_Create(&dec, KV_AAC_DEC_LEVEL_SBR_PS) != 0) return out;
  if (Kv_AAC_Dec_Init(dec, &c) == 0) {
    std::vector<int16_t> pcm(4 * 2048 * 2);
    for (size_t i = 0; i <= s.units.size(); ++i) {
      int32_t length = i < s.units.size() ? (int32_t)s.units[i].size() : 0;
      int32_t bytes = (int32_t)pcm.size() * 2;
      const int32_t r = Kv_AAC_Dec_DecodeFrame(dec, i < s.units.size() ? s.units[i].data() : nullptr, &length,
                                               pcm.data(), &bytes);
      if ((r == 0 || r == -1) && bytes < (int32_t)pcm.size() * 2) out.insert(out.end(), pcm.begin(), pcm.begin() + bytes / 2);
    }
  }
  Kv_AAC_Dec_Delete(dec);
  return out;
}

TEST(Threads, EightInstancesDecodeAsTheyDoAlone) {
  const std::string corpus = kvaac_test::ConformanceDir();
  if (corpus.empty()) GTEST_SKIP() << "conformance corpus not found (set KVAAC_CONFORMANCE_DIR)";
  // Two streams of each kind: ADTS and raw, AAC-LC, LTP, HE-AAC, HE-AAC v2.
  std::map<std::string, int> perKind;
  std::vector<corpus_stream::Stream> streams;
  for (const kvaac_test::ManifestRow& row : kvaac_test::ReadManifest(corpus)) {
    if (row.at("transport") == "adif" || perKind[row.at("object_type")] >= 2 || streams.size() >= 8) continue;
    corpus_stream::Stream s;
    if (!corpus_stream::Load(corpus, row, &s)) continue;
    ++perKind[row.at("object_type")];
    streams.push_back(std::move(s));
  }
  ASSERT_EQ(streams.size(), 8u);
  std::vector<std::vector<int16_t>> alone;
  for (const corpus_stream::Stream& s : streams) {
    alone.push_back(DecodeAll(s));
    ASSERT_FALSE(alone.back().empty()) << s.id;
  }
  for (int round = 0; round < 2; ++round) {
    std::vector<std::vector<int16_t>> together(streams.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < streams.size(); ++i)
      threads.emplace_back([&, i] { together[i] = DecodeAll(streams[i]); });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < streams.size(); ++i)
      EXPECT_TRUE(together[i] == alone[i]) << streams[i].id << " (round " << round << ")";
  }
  for (const corpus_stream::Stream& s : streams) std::printf("  %s\n", s.id.c_str());
}

}  // namespace
