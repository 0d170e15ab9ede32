// The kernel tables an instance runs: chosen once at creation from the CPU
// features and the feature mask; the scalar kernels forced through the mask
// (in process) and through KVAAC_CPU_MASK (the command-line decoder) decode
// the conformance streams to the very same PCM as the kernels the processor
// allows.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "instance_layer.h"
#include "corpus_stream.h"
#include "base_layer.h"
#include "syntax_layer.h"
#include "test_support.h"

using namespace kvaac;

namespace {

// Restores the feature mask when a test ends.
struct MaskGuard {
  uint32_t saved;
  explicit MaskGuard(uint32_t mask) : saved(SetCpuFeatureMask(mask)) {}
  ~MaskGuard() { SetCpuFeatureMask(saved); }
};

const KernelSet* KernelsOfNewInstance() {
  AacDecInstance* dec = nullptr;
  EXPECT_EQ(Kv_AAC_Dec_Create(&dec, KV_AAC_DEC_LEVEL_SBR_PS), 0);
  if (dec == nullptr) return nullptr;
  const KernelSet* k = dec->kernels;
  Kv_AAC_Dec_Delete(dec);
  return k;
}

TEST(KernelSelection, MaskParsing) {
  EXPECT_EQ(ParseCpuFeatureMask("0"), 0u);
  EXPECT_EQ(ParseCpuFeatureMask("1"), 1u);
  EXPECT_EQ(ParseCpuFeatureMask("0x1"), 1u);
  EXPECT_EQ(ParseCpuFeatureMask("ff"), 0xFFu);
  EXPECT_EQ(ParseCpuFeatureMask("FFFFFFFF"), ~0u);
  for (const char* bad : {"", "x", "1g", "-1", "100000000"}) EXPECT_EQ(ParseCpuFeatureMask(bad), ~0u) << bad;
  EXPECT_EQ(ParseCpuFeatureMask(nullptr), ~0u);
}

// An instance takes the set of the features allowed when it is created, and
// keeps it.
TEST(KernelSelection, InstancesTakeTheSetOfTheMaskAtCreation) {
  EXPECT_EQ(KernelsOfNewInstance(), GetKernelSet(CpuFeatures()));
  const KernelSet* scalar = GetKernelSet(0);
  EXPECT_EQ(scalar->transform, GetTransformKernels(0));
  EXPECT_EQ(scalar->qmf, GetQmfKernels(0));
  EXPECT_EQ(scalar->dequant, GetDequantKernels(0));
  AacDecInstance* before = nullptr;
  ASSERT_EQ(Kv_AAC_Dec_Create(&before, KV_AAC_DEC_LEVEL_SBR_PS), 0);
  {
    MaskGuard guard(0);
    EXPECT_EQ(CpuFeatures(), 0u);
    EXPECT_EQ(KernelsOfNewInstance(), scalar);
  }
  EXPECT_EQ(before->kernels, GetKernelSet(CpuFeatures()));
  Kv_AAC_Dec_Delete(before);
  if (DetectedCpuFeatures() & kCpuAvx2) {
    MaskGuard guard(kCpuAvx2);
    EXPECT_EQ(KernelsOfNewInstance(), GetKernelSet(kCpuAvx2));
    EXPECT_NE(GetKernelSet(kCpuAvx2), scalar);
  }
}

// One stream of every object type and transport of the corpus.
std::vector<kvaac_test::ManifestRow> Selection(const std::string& dir) {
  std::vector<kvaac_test::ManifestRow> rows;
  std::set<std::string> seen;
  for (const kvaac_test::ManifestRow& row : kvaac_test::ReadManifest(dir))
    if (seen.insert(row.at("object_type") + "/" + row.at("transport")).second) rows.push_back(row);
  return rows;
}

TEST(KernelSelection, ScalarKernelsThroughTheMaskDecodeIdentically) {
  const std::string dir = kvaac_test::ConformanceDir();
  if (dir.empty()) GTEST_SKIP() << "conformance corpus not found (set KVAAC_CONFORMANCE_DIR)";
  const std::vector<kvaac_test::ManifestRow> rows = Selection(dir);
  ASSERT_FALSE(rows.empty());
  for (const kvaac_test::ManifestRow& row : rows) {
    SCOPED_TRACE(row.at("id"));
    corpus_stream::Stream s;
    ASSERT_TRUE(corpus_stream::Load(dir, row, &s));
    const corpus_stream::Decoded fast = corpus_stream::Decode(s.config, corpus_stream::Intact(s));
    corpus_stream::Decoded scalar;
    {
      MaskGuard guard(0);
      scalar = corpus_stream::Decode(s.config, corpus_stream::Intact(s));
    }
    ASSERT_FALSE(fast.pcm.empty());
    EXPECT_EQ(scalar.results, fast.results);
    EXPECT_TRUE(scalar.pcm == fast.pcm);
  }
}

// KVAAC_CPU_MASK=0 in the command-line decoder's environment: the same bytes
// as the decoder's own choice, for an HE-AAC v2, an HE-AAC and an LTP stream.
TEST(KernelSelection, ScalarKernelsThroughTheEnvironmentDecodeIdentically) {
  const std::string dir = kvaac_test::ConformanceDir();
  if (dir.empty()) GTEST_SKIP() << "conformance corpus not found (set KVAAC_CONFORMANCE_DIR)";
  for (const char* file : {"streams/v49_ps_adts_44100.aac", "streams/v34_he_adts_48000_s.aac",
                           "streams/v22_ltp_44100_s.aac"}) {
    SCOPED_TRACE(file);
    const std::string path = dir + "/" + file;
    if (!kvaac_test::FileExists(path)) GTEST_SKIP() << path << " not found";
    const std::string decode = std::string(KVAAC_CLI_PATH) + " decode '" + path + "' -o - 2>/dev/null";
    std::string fast, scalar, all;
    ASSERT_EQ(kvaac_test::RunCommand(decode, &fast), 0);
    ASSERT_EQ(kvaac_test::RunCommand("KVAAC_CPU_MASK=0 " + decode, &scalar), 0);
    ASSERT_EQ(kvaac_test::RunCommand("KVAAC_CPU_MASK=ffffffff " + decode, &all), 0);
    ASSERT_GT(fast.size(), 100000u);
    EXPECT_TRUE(scalar == fast);
    EXPECT_TRUE(all == fast);
  }
}

}  // namespace
