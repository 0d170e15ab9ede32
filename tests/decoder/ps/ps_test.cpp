// Parametric-stereo bitstream: the code trees against the standard's
// codebooks, header reuse, envelope counts and borders, clamping, the
// repetition of the previous frame, the mapping onto 20 stereo bands, the
// extension block, a random round trip through an independent encoder, and
// damaged input and state. Also the PS state's place in the instance block.
#include "ps_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "instance_layer.h"
#include "kvaacdec/kv_aac_dec.h"
#include "ps_test_util.h"
#include "sbr_layer.h"
#include "test_support.h"

using namespace kvaac;

namespace {

using ps_test::Books;
using ps_test::Parse;
using ps_test::PsWriter;
using ps_test::State;
using ps_test::TheBooks;

// Widens the signed bytes to int, so the vectors compare directly with expected values and gtest
// prints failures as numbers instead of characters.
std::vector<int> Row(const int8_t* x, int n) { return std::vector<int>(x, x + n); }
// Returns numEnv + 1 values, because an envelope is delimited by two neighbouring borders. Borders
// run from 0 to 32, so reading them as signed bytes doesn't change them.
std::vector<int> Borders(const PsState* s, int numEnv) {
  return Row(reinterpret_cast<const int8_t*>(s->border), numEnv + 1);
}

// Frequency-differential codes of absolute values.
std::vector<int> DfCodes(const std::vector<int>& v) {
  // The first value is coded relative to zero, every later one relative to the band below it. For
  // example {7, 6, -7} becomes {7, -1, -13}. The decoder's running sum undoes this exactly as long
  // as no value needs clamping.
  std::vector<int> c(v.size());
  for (size_t b = 0; b < v.size(); ++b) c[b] = b == 0 ? v[0] : v[b] - v[b - 1];
  return c;
}

// ---------------------------------------------------------------------------
// Code trees.

TEST(PsHuffman, TreesDecodeTheStandardCodebooks) {
  const std::string dir = kvaac_test::TablesDir();
  std::ifstream f(dir + "/ps_huffman.txt");
  // Without the tables there is nothing to compare with, so the test is skipped rather than
  // failed.
  if (dir.empty() || !f) GTEST_SKIP() << "shared tables not found";
  const std::map<std::string, ps_test::Tree> trees = {{"iid_default_df", PsHuffIidDefaultDf},
                                                      {"iid_default_dt", PsHuffIidDefaultDt},
                                                      {"iid_fine_df", PsHuffIidFineDf},
                                                      {"iid_fine_dt", PsHuffIidFineDt},
                                                      {"icc_df", PsHuffIccDf},
                                                      {"icc_dt", PsHuffIccDt},
                                                      {"ipd_df", PsHuffIpdDf},
                                                      {"ipd_dt", PsHuffIpdDt},
                                                      {"opd_df", PsHuffOpdDf},
                                                      {"opd_dt", PsHuffOpdDt}};
  std::mt19937 rng(5);
  std::string line;
  int records = 0;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    std::string name, word;
    int value = 0, length = 0;
    is >> name >> value >> length >> word;
    // An unknown tree name has to stop the test here, since trees.at(name) below would throw.
    ASSERT_TRUE(trees.count(name)) << name;
    kvaac_test::BitWriter w;
    w.PutBits(word);
    // The random tail also keeps the reader from running out of data right after the codeword. A
    // decoder that reads ahead and doesn't give the bits back shows up in the consumed count
    // below.
    w.Put(rng(), 24);  // whatever follows must not be read
    BitReader r;
    InitBitReader(&r, w.Bytes().data(), (int32_t)w.Bytes().size());
    EXPECT_EQ(DecodePsHuffman(trees.at(name), &r), value) << name << " " << word;
    EXPECT_EQ(r.consumed, length) << name << " " << word;
    ++records;
  }
  // The total catches a truncated or partly read file, which would otherwise pass with fewer
  // comparisons.
  EXPECT_EQ(records, 242);
}

// Running out of bits inside a codeword must give the harmless delta 0 and leave the reader
// exactly at the end. The second call checks that an exhausted reader stays there, and the third
// that a null buffer of length 0 is never read.
TEST(PsHuffman, StopsAtTheEndOfTheData) {
  // The longest IID codewords are runs of ones; one byte of ones ends mid-code.
  const uint8_t ones[1] = {0xFF};
  BitReader r;
  InitBitReader(&r, ones, 1);
  EXPECT_EQ(DecodePsHuffman(PsHuffIidDefaultDf, &r), 0);
  EXPECT_EQ(r.consumed, 8);
  EXPECT_EQ(DecodePsHuffman(PsHuffIidDefaultDf, &r), 0);
  EXPECT_EQ(r.consumed, 8);
  InitBitReader(&r, nullptr, 0);
  EXPECT_EQ(DecodePsHuffman(PsHuffIccDt, &r), 0);
  EXPECT_EQ(r.consumed, 0);
}

TEST(PsHuffman, CountTables) {
  // The first row is for frame class 0, where index 0 means that no envelope is coded; the second
  // is for class 1, which always codes at least one.
  const uint8_t env[2][4] = {{0, 1, 2, 4}, {1, 2, 3, 4}};
  // Modes 3 to 5 repeat the counts of modes 0 to 2 and differ only in IID quantisation. The last
  // two modes are reserved and must give 0, so that a damaged header leads to no parameters
  // instead of an index past the table.
  const uint8_t par[8] = {10, 20, 34, 10, 20, 34, 0, 0};
  const uint8_t ipd[8] = {5, 11, 17, 5, 11, 17, 0, 0};
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(PsNumEnvTable[c][i], env[c][i]);
  for (int m = 0; m < 8; ++m) {
    EXPECT_EQ(PsNumIidIccPar[m], par[m]);
    EXPECT_EQ(PsNumIpdOpdPar[m], ipd[m]);
  }
}

// ---------------------------------------------------------------------------
// Header, envelopes and borders.

TEST(PsBitstream, FrameWithoutHeaderUsesTheLastHeader) {
  State s;
  PsFrame f;
  std::vector<int> iid(20), icc(20);
  // IID climbs from -7 to 7 and drops back to -7 at band 15, so the difference there is -14. ICC
  // falls from 7 to 0 in the same way, which exercises large deltas as well as small ones.
  for (int b = 0; b < 20; ++b) iid[b] = (b % 15) - 7, icc[b] = b % 8;
  PsWriter a;
  a.Header(true, 1, true, 4, false);
  a.Class0(1);
  a.Iid(false, false, DfCodes(iid));
  a.Icc(false, DfCodes(icc));
  // Parse returns the number of bits consumed. Comparing it with the writer's count shows that the
  // parser read each field at its proper width, even where the values happen to agree.
  ASSERT_EQ(Parse(&s, &f, a), (int32_t)a.Bits());
  EXPECT_EQ(Row(s->iid[0], 20), iid);
  EXPECT_EQ(Row(s->icc[0], 20), icc);

  // No header: 20 IID and 20 ICC values again (time deltas of zero).
  PsWriter b;
  b.NoHeader();
  b.Class0(1);
  // Zero time deltas reproduce the values only if the parser kept the previous frame's parameters.
  // A history that had been reset would decode to all zeros.
  b.Iid(false, true, std::vector<int>(20, 0));
  b.Icc(true, std::vector<int>(20, 0));
  ASSERT_EQ(Parse(&s, &f, b), (int32_t)b.Bits());
  EXPECT_EQ(s->iidMode, 1);
  EXPECT_EQ(s->iccMode, 4);
  EXPECT_EQ(s->nrIidPar, 20);
  EXPECT_EQ(s->nrIccPar, 20);
  // The IPD/OPD count follows the IID mode, here 1, and not the ICC mode.
  EXPECT_EQ(s->nrIpdOpdPar, 11);
  EXPECT_EQ(f.numEnv, 1);
  EXPECT_EQ(f.iidDt[0], 1);
  EXPECT_EQ(f.iccDt[0], 1);
  EXPECT_EQ(Row(s->iid[0], 20), iid);
  EXPECT_EQ(Row(s->icc[0], 20), icc);
}

TEST(PsBitstream, ClassZeroIndexZeroRepeatsThePreviousEnvelope) {
  State s;
  PsFrame f;
  std::vector<int> iid(20), icc(20);
  for (int b = 0; b < 20; ++b) iid[b] = 7 - (b % 15), icc[b] = (b * 3) % 8;
  PsWriter a;
  a.Header(true, 1, true, 1, false);
  // The first envelope carries zeros and the second the real values. The repeat below can
  // therefore match only if it takes the last envelope of the frame.
  a.Class1({10, 32});
  a.Iid(false, false, std::vector<int>(20, 0));
  a.Iid(false, false, DfCodes(iid));
  a.Icc(false, std::vector<int>(20, 0));
  a.Icc(false, DfCodes(icc));
  ASSERT_EQ(Parse(&s, &f, a), (int32_t)a.Bits());
  ASSERT_EQ(f.numEnv, 2);

  PsWriter b;
  b.NoHeader();
  b.Class0(0);
  // The four bits are the header flag, the frame class and a two-bit envelope index. No parameter
  // data follows.
  ASSERT_EQ(Parse(&s, &f, b), 4);
  EXPECT_EQ(f.frameClass, 0);
  // No envelope was coded, yet the frame still reports one that spans all 32 slots, so the code
  // that uses it never meets an empty frame.
  EXPECT_EQ(f.numEnv, 1);
  EXPECT_EQ(Borders(s.p.get(), 1), (std::vector<int>{0, 32}));
  EXPECT_EQ(Row(s->iid[0], 20), iid);
  EXPECT_EQ(Row(s->icc[0], 20), icc);

  // IID switched off: the repeated envelope carries IID 0, ICC as before.
  PsWriter c;
  c.Header(false, 0, true, 1, false);
  c.Class0(0);
  ASSERT_EQ(Parse(&s, &f, c), (int32_t)c.Bits());
  EXPECT_EQ(Row(s->iid[0], 20), std::vector<int>(20, 0));
  EXPECT_EQ(Row(s->icc[0], 20), icc);
  // The history is cleared over all 34 entries, not just the 20 in use. Time deltas after IID is
  // switched on again then start from zero, whatever the new resolution.
  EXPECT_EQ(Row(s->prevIid, 34), std::vector<int>(34, 0));
}

TEST(PsBitstream, EnvelopeBorders) {
  struct Case {
    int frameClass;
    int envIndex;              // class 0
    std::vector<int> written;  // class 1 border values
    // Expected result, including the leading 0; its size minus one is the expected envelope count.
    std::vector<int> borders;
  };
  // Each written border is raised above its predecessor and capped so that later ones still fit
  // below 32. With {32, 32, 32, 32} three borders must follow the first, so it becomes 29, then
  // 30, 31 and 32. With {3, 1, 2, 20} the 1 becomes 4 and the 2 becomes 5. If the last border is
  // still below 32, one more envelope is appended to reach it.
  const Case cases[] = {
      {0, 1, {}, {0, 32}},
      {0, 2, {}, {0, 16, 32}},
      {0, 3, {}, {0, 8, 16, 24, 32}},
      {1, 0, {32}, {0, 32}},
      {1, 0, {5, 12}, {0, 5, 12, 32}},  // a third envelope repeats the second
      {1, 0, {32, 32, 32, 32}, {0, 29, 30, 31, 32}},
      {1, 0, {8, 8}, {0, 8, 9, 32}},
      {1, 0, {20, 10}, {0, 20, 21, 32}},
      {1, 0, {1, 2, 3, 4}, {0, 1, 2, 3, 4, 32}},  // five envelopes
      {1, 0, {30, 31, 31, 32}, {0, 29, 30, 31, 32}},
      {1, 0, {3, 1, 2, 20}, {0, 3, 4, 5, 20, 32}},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.frameClass << " index " << c.envIndex << " borders "
                                    << testing::PrintToString(c.written));
    State s;
    PsFrame f;
    PsWriter w;
    w.Header(true, 1, false, 0, false);
    // Number of envelopes with coded data. The decoded count can be one higher when the parser
    // appends an envelope, so the two are kept apart.
    const int sent = c.frameClass == 0 ? PsNumEnvTable[0][c.envIndex] : (int)c.written.size();
    if (c.frameClass == 0) {
      w.Class0(c.envIndex);
    } else {
      w.Class1(c.written);
    }
    std::vector<std::vector<int>> iid(sent, std::vector<int>(20));
    for (int e = 0; e < sent; ++e) {
      // Random values differ from envelope to envelope, so data stored under the wrong index is
      // noticed.
      for (int b = 0; b < 20; ++b) iid[e][b] = (int)(rng() % 15) - 7;
      w.Iid(false, false, DfCodes(iid[e]));
    }
    ASSERT_EQ(Parse(&s, &f, w), (int32_t)w.Bits());
    const int numEnv = (int)c.borders.size() - 1;
    EXPECT_EQ(f.frameClass, c.frameClass);
    ASSERT_EQ(f.numEnv, numEnv);
    EXPECT_EQ(Borders(s.p.get(), numEnv), c.borders);
    for (int e = 0; e < numEnv; ++e) {
      // An appended envelope has no data of its own and is expected to equal the last one sent,
      // hence the min.
      EXPECT_EQ(Row(s->iid[e], 20), iid[std::min(e, sent - 1)]) << "envelope " << e;
    }
  }
}

// ---------------------------------------------------------------------------
// Differential decoding.

TEST(PsBitstream, ReconstructedValuesAreClamped) {
  struct Case {
    const char* name;
    int iidMode;  // IID enabled with this mode, ICC with mode 1
    bool timeDiff;
    std::vector<int> prevFrame;  // absolute IID values of a first frame (empty: none)
    std::vector<int> coded;      // first coded IID values of the tested frame (rest 0)
    std::vector<int> decoded;    // first reconstructed values
  };
  // Clamping happens after every step, and the clamped value is the base for the next delta. In
  // the first row -9 becomes -7, then -7 + 1 = -6 and -6 - 1 = -7. Clamping only at output would
  // give -9 + 1 = -8, so -7 in the second place. The limits are 7 for the default tables and 15
  // for the fine ones. In the time rows each band stands alone, for example 3 + 14 = 17 becomes 7.
  const Case cases[] = {
      {"default start -9", 1, false, {}, {-9, 1, -1}, {-7, -6, -7}},
      {"default start +12", 1, false, {}, {12, -1, -14}, {7, 6, -7}},
      {"default running sum", 1, false, {}, {7, 7, -14, -14}, {7, 7, -7, -7}},
      {"fine start -20", 4, false, {}, {-20, 30, -30}, {-15, 15, -15}},
      {"time deltas clamp", 1, true, {7, -7, 3}, {5, -5, 14}, {7, -7, 7}},
      {"fine time deltas", 4, true, {15, -15, 0}, {1, -1, -30}, {15, -15, -15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    PsFrame f;
    // IID modes from 3 upwards use the fine codebooks, so the writer must pick the same set as the
    // header announces.
    const bool fine = c.iidMode >= 3;
    // Only the time-delta rows need a first frame; it sets the history that their deltas are added
    // to.
    if (!c.prevFrame.empty()) {
      PsWriter a;
      a.Header(true, c.iidMode, false, 0, false);
      a.Class0(1);
      std::vector<int> v(20, 0);
      std::copy(c.prevFrame.begin(), c.prevFrame.end(), v.begin());
      a.Iid(fine, false, DfCodes(v));
      ASSERT_EQ(Parse(&s, &f, a), (int32_t)a.Bits());
    }
    PsWriter w;
    w.Header(true, c.iidMode, true, 1, false);
    w.Class0(1);
    std::vector<int> coded(20, 0);
    std::copy(c.coded.begin(), c.coded.end(), coded.begin());
    w.Iid(fine, c.timeDiff, coded);
    std::vector<int> icc(20, 0);
    // The third value tells the two ways of clamping apart: 0 + 0 + 7 gives 7, while an unclamped
    // sum of -3 + 0 + 7 would give 4.
    icc[0] = -3, icc[2] = 7;  // a first value of -3 starts at 0
    w.Icc(false, icc);
    ASSERT_EQ(Parse(&s, &f, w), (int32_t)w.Bits());
    EXPECT_EQ(Row(s->iid[0], (int)c.decoded.size()), c.decoded);
    EXPECT_EQ(Row(s->icc[0], 3), (std::vector<int>{0, 0, 7}));
  }
}

TEST(PsBitstream, TimeDeltasFollowThePreviousEnvelope) {
  State s;
  PsFrame f;
  PsWriter w;
  w.Header(false, 0, true, 1, false);
  w.Class0(2);  // two envelopes
  std::vector<int> first(20), second(20);
  // The second envelope mirrors the first. Its deltas are 7 - 2 * (b % 8), which stays within -7
  // to 7.
  for (int b = 0; b < 20; ++b) first[b] = b % 8, second[b] = 7 - (b % 8);
  w.Icc(false, DfCodes(first));
  std::vector<int> dt(20);
  for (int b = 0; b < 20; ++b) dt[b] = second[b] - first[b];
  // These deltas refer to the first envelope of the same frame. Applied to the empty history they
  // would give 5 in band 1 instead of the expected 6.
  w.Icc(true, dt);
  ASSERT_EQ(Parse(&s, &f, w), (int32_t)w.Bits());
  EXPECT_EQ(Row(s->icc[0], 20), first);
  EXPECT_EQ(Row(s->icc[1], 20), second);
  // The history holds the last envelope, ready for time deltas in the next frame.
  EXPECT_EQ(Row(s->prevIcc, 20), second);
  EXPECT_EQ(f.iccDt[0], 0);
  EXPECT_EQ(f.iccDt[1], 1);
}

// ---------------------------------------------------------------------------
// Mapping onto 20 stereo bands.

TEST(PsBitstream, IccModeZeroExpandsTenValues) {
  State s;
  PsFrame f;
  PsWriter w;
  w.Header(false, 0, true, 0, false);
  w.Class0(1);
  w.Icc(false, DfCodes({0, 1, 2, 3, 4, 5, 6, 7, 7, 7}));
  ASSERT_EQ(Parse(&s, &f, w), (int32_t)w.Bits());
  EXPECT_EQ(Row(s->icc[0], 20), (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 7, 7, 7, 7}));
  // The history must stay unexpanded, because time deltas of the next frame are coded for ten
  // bands. Storing the doubled values would add them to the wrong bands.
  EXPECT_EQ(Row(s->prevIcc, 10), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 7, 7}));  // transmitted resolution
}

TEST(PsBitstream, ThirtyFourBandsMapToTwenty) {
  State s;
  PsFrame f;
  PsWriter w;
  w.Header(true, 5, true, 2, false);
  w.Class0(1);
  std::vector<int> iid(34, 0);
  // The sums leave a remainder on division by three, which shows the rounding direction. (2 * -15
  // - 14) / 3 gives -14 and (-14 + 2 * 0) / 3 gives -4; rounding down would give -15 and -5.
  iid[0] = -15, iid[1] = -14;
  w.Iid(true, false, DfCodes(iid));
  w.Icc(false, DfCodes(std::vector<int>(34, 7)));
  ASSERT_EQ(Parse(&s, &f, w), (int32_t)w.Bits());
  EXPECT_EQ(s->iid[0][0], -14);  // third(-44)
  EXPECT_EQ(s->iid[0][1], -4);   // third(-14)
  // The weights of each mean add up to its divisor, so a constant input has to come out unchanged.
  EXPECT_EQ(Row(s->icc[0], 20), std::vector<int>(20, 7));
  EXPECT_EQ(s->prevIid[0], -15);
}

// Independent statement of the 34-to-20 mapping: weighted means rounded
// toward zero, except the four-band mean of band 18, which rounds to
// nearest with halves toward zero for negative sums and down for positive.
std::vector<int> Map34(const std::vector<int>& x) {
  auto trunc = [](int s, int d) { return s / d; };  // C++ division truncates
  // Adding 1 before the division moves -3 to -1 but leaves -2 at 0, and -6 gives -1. Positive sums
  // are simply cut, so 3 gives 0 and 7 gives 1.
  auto quarter = [](int s) { return s > 0 ? s / 4 : -((-s + 1) / 4); };
  std::vector<int> y(20);
  // The lowest six values feed four outputs with weights of 2 and 1. x[1] counts in both y[0] and
  // y[1], and x[4] in both y[2] and y[3].
  y[0] = trunc(2 * x[0] + x[1], 3);
  y[1] = trunc(x[1] + 2 * x[2], 3);
  y[2] = trunc(2 * x[3] + x[4], 3);
  y[3] = trunc(x[4] + 2 * x[5], 3);
  y[4] = trunc(x[6] + x[7], 2);
  y[5] = trunc(x[8] + x[9], 2);
  y[6] = x[10];
  y[7] = x[11];
  y[8] = trunc(x[12] + x[13], 2);
  y[9] = trunc(x[14] + x[15], 2);
  y[10] = x[16];
  y[11] = x[17];
  y[12] = x[18];
  y[13] = x[19];
  y[14] = trunc(x[20] + x[21], 2);
  y[15] = trunc(x[22] + x[23], 2);
  y[16] = trunc(x[24] + x[25], 2);
  y[17] = trunc(x[26] + x[27], 2);
  y[18] = quarter(x[28] + x[29] + x[30] + x[31]);
  y[19] = trunc(x[32] + x[33], 2);
  return y;
}

TEST(PsBitstream, MappingOfThirtyFourValuesAgainstAReference) {
  struct Quarter {
    int in[4];
    int out;
  };
  // Chosen around the rounding steps of band 18: sums of -3 and -2 fall on different sides, and
  // -59 and 59 give -15 and 14, so the sign matters.
  const Quarter quarters[] = {{{-1, -1, -1, 0}, -1},       {{1, 1, 1, 0}, 0},     {{-1, -1, 0, 0}, 0},
                              {{-2, -2, -2, 0}, -1},       {{2, 2, 2, 1}, 1},     {{-15, -15, -15, -15}, -15},
                              {{-15, -15, -15, -14}, -15}, {{15, 15, 15, 14}, 14}};
  for (const Quarter& q : quarters) {
    int8_t x[34] = {};
    for (int i = 0; i < 4; ++i) x[28 + i] = (int8_t)q.in[i];
    PsMapTo20Bands(x, 5);
    EXPECT_EQ(x[18], q.out) << q.in[0] << " " << q.in[1] << " " << q.in[2] << " " << q.in[3];
  }
  std::mt19937 rng(3);
  for (int it = 0; it < 20000; ++it) {
    // The wide range is paired with mode 2 and the narrow one with mode 5. Both must match the
    // same reference, since the mapping depends on the band count and not on the quantisation.
    const int range = it % 2 ? 15 : 7;
    std::vector<int> v(34);
    int8_t x[34];
    // The mapping works in place and overwrites x, so v keeps the input for the reference.
    for (int b = 0; b < 34; ++b) x[b] = (int8_t)(v[b] = (int)(rng() % (2 * range + 1)) - range);
    PsMapTo20Bands(x, it % 2 ? 2 : 5);
    ASSERT_EQ(Row(x, 20), Map34(v));
  }
  // Ten values double up; twenty and the reserved modes stay as they are.
  for (int mode : {0, 3, 1, 4, 6, 7}) {
    int8_t x[34];
    // All bands differ, so an in-place doubling that overwrites a value before reading it is
    // caught.
    for (int b = 0; b < 34; ++b) x[b] = (int8_t)(b - 10);
    PsMapTo20Bands(x, mode);
    for (int j = 0; j < 20; ++j) {
      EXPECT_EQ(x[j], (mode == 0 || mode == 3) ? (j / 2) - 10 : j - 10) << "mode " << mode << " band " << j;
    }
  }
}

// ---------------------------------------------------------------------------
// Extension block.

TEST(PsBitstream, ExtensionBlock) {
  const Books& books = TheBooks();
  // Header with IID mode 1 (11 IPD/OPD values) and extensions; one envelope.
  auto start = [](PsWriter* w) {
    // ICC is off, so the extension block comes directly after the IID data.
    w->Header(true, 1, false, 0, true);
    w->Class0(1);
    w->Iid(false, false, std::vector<int>(20, 0));
  };
  {
    SCOPED_TRACE("unknown ids skipped by their declared size");
    State s;
    PsFrame f;
    PsWriter w;
    start(&w);
    w.w.Put(2, 4);  // two bytes: ids 1, 2, 3, 1, 2, 3 and 4 bits left over
    // Id 0 is left out, as it marks the IPD/OPD extension. Six ids take 12 of the 16 declared
    // bits.
    for (int i = 0; i < 6; ++i) w.w.Put((uint32_t)(i % 3 + 1), 2);
    w.w.Put(0xF, 4);
    const size_t end = w.Bits();
    // The ones lie beyond the declared size and must not be consumed.
    w.w.Put(0xFFFF, 16);
    EXPECT_EQ(Parse(&s, &f, w), (int32_t)end);
    EXPECT_EQ(s->enableIpdOpd, 0);
  }
  {
    SCOPED_TRACE("size escape");
    State s;
    PsFrame f;
    PsWriter w;
    start(&w);
    w.w.Put(15, 4);
    // A size of 15 means that another byte is added: 15 + 3 = 18 bytes, or 144 bits, which is 72
    // two-bit ids.
    w.w.Put(3, 8);  // 18 bytes
    for (int i = 0; i < 72; ++i) w.w.Put(3, 2);
    const size_t end = w.Bits();
    w.w.Put(0xFFFF, 16);
    EXPECT_EQ(Parse(&s, &f, w), (int32_t)end);
  }
  {
    SCOPED_TRACE("IPD/OPD extension");
    State s;
    PsFrame f;
    PsWriter w;
    start(&w);
    std::vector<int> ipd = {1, 2, 0, 3, 0, 0, 7, 0, 0, 0, 1}, opd(11, 0);
    kvaac_test::BitWriter ext;
    ext.Put(1, 1);  // enable_ipdopd
    ext.Put(0, 1);
    for (int v : ipd) ext.PutBits(books.ipdDf.at(v));
    ext.Put(0, 1);
    for (int v : opd) ext.PutBits(books.opdDf.at(v));
    ext.Put(0, 1);  // reserved
    w.IpdOpdExtension(ext);
    const size_t end = w.Bits();
    w.w.Put(0xFFFF, 16);
    EXPECT_EQ(Parse(&s, &f, w), (int32_t)end);
    EXPECT_EQ(s->enableIpdOpd, 1);
    EXPECT_EQ(Row(s->ipd[0], 11), (std::vector<int>{1, 3, 3, 6, 6, 6, 7, 7, 7, 7, 7}));
    EXPECT_EQ(Row(s->opd[0], 11), std::vector<int>(11, 0));
    EXPECT_EQ(Row(s->prevIpd, 11), (std::vector<int>{1, 3, 3, 6, 6, 6, 7, 7, 7, 7, 7}));

    // The next frame without extension data: IPD/OPD off, values zero.
    PsWriter n;
    n.NoHeader();
    n.Class0(1);
    n.Iid(false, true, std::vector<int>(20, 0));
    // The extension flag persists from the earlier header, so the size field is still present in a
    // frame without a header.
    n.w.Put(0, 4);  // empty extension block
    EXPECT_EQ(Parse(&s, &f, n), (int32_t)n.Bits());
    EXPECT_EQ(s->enableIpdOpd, 0);
    EXPECT_EQ(Row(s->ipd[0], 11), std::vector<int>(11, 0));
  }
  {
    SCOPED_TRACE("IPD/OPD extension longer than its declared size");
    State s;
    PsFrame f;
    PsWriter w;
    start(&w);
    // One byte is far too little: the id, flags and 22 codewords of at least one bit each need 28
    // bits or more.
    w.w.Put(1, 4);  // one byte declared
    w.w.Put(0, 2);
    w.w.Put(1, 1);
    // 1 + 11 + 1 + 11 + 1 bits of zero codes (codeword "0"... whatever they are)
    w.w.Put(0, 1);
    w.Codewords(books.ipdDf, std::vector<int>(11, 0));
    w.w.Put(0, 1);
    w.Codewords(books.opdDf, std::vector<int>(11, 0));
    w.w.Put(0, 1);
    const size_t end = w.Bits();
    w.w.Put(0xFFFF, 16);
    EXPECT_EQ(Parse(&s, &f, w), (int32_t)end);  // stays where the extension ended
    EXPECT_EQ(s->enableIpdOpd, 1);
  }
  {
    SCOPED_TRACE("no envelope: IPD/OPD repeat the previous frame");
    State s;
    PsFrame f;
    // IPD rises while OPD falls, so swapping the two would be noticed. The history is set directly
    // because no earlier frame is parsed here.
    for (int i = 0; i < 17; ++i) s->prevIpd[i] = (int8_t)(i % 8), s->prevOpd[i] = (int8_t)(7 - i % 8);
    PsWriter w;
    w.Header(false, 0, false, 0, true);
    w.Class0(0);
    // The declared byte is filled exactly by the id, the enable flag, the reserved bit and four
    // padding bits.
    w.w.Put(1, 4);
    w.w.Put(0, 2);
    w.w.Put(1, 1);  // enable_ipdopd, no envelopes
    w.w.Put(0, 1);  // reserved
    w.w.Put(0, 4);
    EXPECT_EQ(Parse(&s, &f, w), (int32_t)w.Bits());
    EXPECT_EQ(f.numEnv, 1);
    // All 17 entries are checked although IID was never enabled, so the repeat must not depend on
    // a transmitted parameter count.
    for (int i = 0; i < 17; ++i) {
      EXPECT_EQ(s->ipd[0][i], i % 8);
      EXPECT_EQ(s->opd[0][i], 7 - i % 8);
    }
  }
}

// ---------------------------------------------------------------------------
// Round trip through an independent encoder.

TEST(PsBitstream, RandomFramesRoundTrip) {
  const Books& books = TheBooks();
  std::mt19937 rng(2024);
  // Inclusive at both ends. Plain modulo on mt19937 gives the same sequence with every standard
  // library, which the library's distributions don't guarantee.
  auto rnd = [&](int lo, int hi) { return lo + (int)(rng() % (uint32_t)(hi - lo + 1)); };
  for (int seq = 0; seq < 60; ++seq) {
    State s;
    PsFrame f;
    // The modes stay fixed for a whole sequence, so a repeated header never changes the resolution
    // of the history.
    const int iidMode = rnd(0, 5), iccMode = rnd(0, 5);
    const bool iidOn = rnd(0, 3) != 0, iccOn = rnd(0, 3) != 0, extOn = rnd(0, 1) != 0;
    // A kind never enabled keeps the zero state's mode and counts.
    const int nIid = iidOn ? PsNumIidIccPar[iidMode] : 0, nIcc = iccOn ? PsNumIidIccPar[iccMode] : 0;
    const int nIpd = iidOn ? PsNumIpdOpdPar[iidMode] : 0;
    const int iidMax = iidMode >= 3 ? 15 : 7;
    // Copy of the decoder's history at transmitted resolution, sized for the largest mode. It
    // supplies the base for time deltas in a frame's first envelope.
    std::vector<int> prevIid(34, 0), prevIcc(34, 0), prevIpd(17, 0), prevOpd(17, 0);
    for (int frame = 0; frame < 12; ++frame) {
      SCOPED_TRACE(testing::Message() << "sequence " << seq << " frame " << frame);
      PsWriter w;
      // The first frame needs a header, since the fresh state has no settings to fall back on.
      // Later frames carry one about one time in five.
      if (frame == 0 || rnd(0, 4) == 0) {
        w.Header(iidOn, iidMode, iccOn, iccMode, extOn);
      } else {
        w.NoHeader();
      }
      int numEnv;
      std::vector<int> borders;
      const int frameClass = rnd(0, 1);
      if (frameClass == 0) {
        // Index 0 is left out because it codes no envelope and would repeat old data.
        const int idx = rnd(1, 3);
        w.Class0(idx);
        numEnv = PsNumEnvTable[0][idx];
        for (int e = 0; e <= numEnv; ++e) borders.push_back(32 * e / numEnv);
      } else {
        numEnv = rnd(1, 4);
        std::vector<int> pos;
        // Distinct inner borders from 1 to 31, sorted and closed with 32, need no correction. The
        // decoder must then return precisely what was written, with no appended envelope.
        while ((int)pos.size() < numEnv - 1) {
          const int p = rnd(1, 31);
          if (std::find(pos.begin(), pos.end(), p) == pos.end()) pos.push_back(p);
        }
        std::sort(pos.begin(), pos.end());
        pos.push_back(32);
        w.Class1(pos);
        borders.push_back(0);
        borders.insert(borders.end(), pos.begin(), pos.end());
      }
      // Absolute values, coded as frequency or time deltas.
      std::vector<std::vector<int>> iid(numEnv), icc(numEnv), ipd(numEnv), opd(numEnv);
      for (int e = 0; e < numEnv && iidOn; ++e) {
        iid[e].resize(nIid);
        for (int& v : iid[e]) v = rnd(-iidMax, iidMax);
        const bool dt = rnd(0, 1) != 0;
        // Same rule as in the decoder: the first envelope refers to the previous frame, later ones
        // to the envelope before them.
        const std::vector<int>& p = e == 0 ? prevIid : iid[e - 1];
        std::vector<int> coded = DfCodes(iid[e]);
        if (dt)
          for (int b = 0; b < nIid; ++b) coded[b] = iid[e][b] - p[b];
        w.Iid(iidMode >= 3, dt, coded);
      }
      for (int e = 0; e < numEnv && iccOn; ++e) {
        icc[e].resize(nIcc);
        for (int& v : icc[e]) v = rnd(0, 7);
        const bool dt = rnd(0, 1) != 0;
        const std::vector<int>& p = e == 0 ? prevIcc : icc[e - 1];
        std::vector<int> coded = DfCodes(icc[e]);
        if (dt)
          for (int b = 0; b < nIcc; ++b) coded[b] = icc[e][b] - p[b];
        w.Icc(dt, coded);
      }
      bool ipdOn = false;
      if (extOn) {
        ipdOn = rnd(0, 1) != 0;
        kvaac_test::BitWriter ext;
        ext.Put(ipdOn, 1);
        if (ipdOn) {
          for (int e = 0; e < numEnv; ++e) {
            // Coded values 0..7; reconstruction clamps running sums to 0..7.
            for (int k = 0; k < 2; ++k) {
              // IPD comes before OPD within each envelope, and each has its own delta flag.
              std::vector<int>& v = k == 0 ? ipd[e] : opd[e];
              const std::vector<int>& p = e == 0 ? (k == 0 ? prevIpd : prevOpd) : (k == 0 ? ipd[e - 1] : opd[e - 1]);
              const bool dt = rnd(0, 1) != 0;
              ext.Put(dt, 1);
              v.resize(nIpd);
              int run = 0;
              for (int b = 0; b < nIpd; ++b) {
                // Here the code is drawn first and the expected value follows from it, the reverse
                // of IID and ICC, where absolute values are drawn and then coded.
                const int c = rnd(0, 7);
                ext.PutBits(k == 0 ? (dt ? books.ipdDt : books.ipdDf).at(c) : (dt ? books.opdDt : books.opdDf).at(c));
                run = dt ? p[b] + c : (b == 0 ? c : run + c);
                run = std::min(run, 7);
                v[b] = run;
              }
            }
          }
        }
        ext.Put(0, 1);
        w.IpdOpdExtension(ext);
      }
      ASSERT_EQ(Parse(&s, &f, w), (int32_t)w.Bits());
      ASSERT_EQ(f.numEnv, numEnv);
      EXPECT_EQ(Borders(s.p.get(), numEnv), borders);
      EXPECT_EQ(s->enableIpdOpd, ipdOn ? 1 : 0);
      for (int e = 0; e < numEnv; ++e) {
        // Applied only to the expected output. The history is compared unmapped further down.
        auto map = [](std::vector<int> v, int mode) {
          if (mode == 0 || mode == 3) {
            std::vector<int> y(20);
            for (int j = 0; j < 20; ++j) y[j] = v[j / 2];
            return y;
          }
          if (mode == 2 || mode == 5) return Map34(v);
          return v;
        };
        const std::vector<int> wantIid = iidOn ? map(iid[e], iidMode) : std::vector<int>(20, 0);
        const std::vector<int> wantIcc = iccOn ? map(icc[e], iccMode) : std::vector<int>(20, 0);
        EXPECT_EQ(Row(s->iid[e], 20), wantIid) << "envelope " << e;
        EXPECT_EQ(Row(s->icc[e], 20), wantIcc) << "envelope " << e;
        if (ipdOn) {
          // IPD and OPD aren't mapped to 20 bands, so they are compared at their transmitted
          // count.
          EXPECT_EQ(Row(s->ipd[e], nIpd), ipd[e]);
          EXPECT_EQ(Row(s->opd[e], nIpd), opd[e]);
        }
      }
      if (iidOn)
        std::copy(iid[numEnv - 1].begin(), iid[numEnv - 1].end(), prevIid.begin());
      else
        std::fill(prevIid.begin(), prevIid.begin() + nIid, 0);
      if (iccOn)
        std::copy(icc[numEnv - 1].begin(), icc[numEnv - 1].end(), prevIcc.begin());
      else
        std::fill(prevIcc.begin(), prevIcc.begin() + nIcc, 0);
      // A frame with IPD/OPD disabled clears its history, so time deltas in the next enabled frame
      // start from zero.
      if (ipdOn) {
        std::copy(ipd[numEnv - 1].begin(), ipd[numEnv - 1].end(), prevIpd.begin());
        std::copy(opd[numEnv - 1].begin(), opd[numEnv - 1].end(), prevOpd.begin());
      } else {
        std::fill(prevIpd.begin(), prevIpd.begin() + nIpd, 0);
        std::fill(prevOpd.begin(), prevOpd.begin() + nIpd, 0);
      }
      EXPECT_EQ(Row(s->prevIid, nIid), std::vector<int>(prevIid.begin(), prevIid.begin() + nIid));
      EXPECT_EQ(Row(s->prevIcc, nIcc), std::vector<int>(prevIcc.begin(), prevIcc.begin() + nIcc));
    }
  }
}

// ---------------------------------------------------------------------------
// Damaged input and state.

TEST(PsBitstream, RandomDataAndStateStayInRange) {
  std::mt19937 rng(77);
  State s;
  for (int it = 0; it < 4000; ++it) {
    // Modes, counts and history then hold arbitrary bytes, and a frame without a header would use
    // them. The parser has to bound them itself before using them as indices.
    if (it % 50 == 0) {
      // An overlay overwritten by a second channel.
      uint8_t* b = s.bytes();
      for (size_t i = 0; i < sizeof(PsState); ++i) b[i] = (uint8_t)rng();
    }
    // Lengths run from 0 to 39 bytes, so empty input and frames that end in mid-field are both
    // covered.
    std::vector<uint8_t> data(rng() % 40);
    for (uint8_t& d : data) d = (uint8_t)rng();
    BitReader r;
    InitBitReader(&r, data.data(), (int32_t)data.size());
    PsFrame f;
    // The fill pattern exposes output fields that the parser leaves unset, such as work, which
    // must read 0 afterwards.
    std::memset(&f, 0xA5, sizeof f);
    ParsePsData(s.bytes(), &f, &r);
    ASSERT_GE(f.numEnv, 1);
    // Four coded envelopes at most, plus one appended to reach slot 32.
    ASSERT_LE(f.numEnv, 5);
    ASSERT_EQ(f.work, 0);
    ASSERT_EQ(s->border[0], 0);
    ASSERT_EQ(s->border[f.numEnv], 32);
    // Strictly rising borders mean that no envelope is empty, even when the written positions were
    // random.
    for (int e = 1; e <= f.numEnv; ++e) ASSERT_GT(s->border[e], s->border[e - 1]);
    ASSERT_LE(s->nrIidPar, 34);
    ASSERT_LE(s->nrIccPar, 34);
    ASSERT_LE(s->nrIpdOpdPar, 17);
    // The count tables have eight entries, so a mode above 7 would index past their end.
    ASSERT_LE(s->iidMode, 7);
    ASSERT_LE(s->iccMode, 7);
  }
}

// Each call leaves out one of the three pointers and must return without using it.
TEST(PsBitstream, NullArgumentsAreIgnored) {
  State s;
  PsFrame f{};
  BitReader r;
  InitBitReader(&r, nullptr, 0);
  ParsePsData(nullptr, &f, &r);
  ParsePsData(s.bytes(), nullptr, &r);
  ParsePsData(s.bytes(), &f, nullptr);
  EXPECT_EQ(r.consumed, 0);
}

// ---------------------------------------------------------------------------
// The state in the instance block.

TEST(PsState, FitsItsRegionOfTheInstance) {
  // The first bound already fails the build when the state grows too large; the next one compares
  // it with the size that the layer declares for the region.
  static_assert(sizeof(PsState) <= 13108);
  EXPECT_LE(sizeof(PsState), (size_t)kPsStateBytes);
  EXPECT_EQ(alignof(PsState), 4u);
  AacDecInstance* d = nullptr;
  ASSERT_EQ(Kv_AAC_Dec_Create(&d, 2), 0);
  const uint8_t* ps = SbrPsState(d->sbrState[0]);
  ASSERT_NE(ps, nullptr);
  // Both channels must lead to the same state, as there is one PS state for the whole instance.
  EXPECT_EQ(ps, SbrPsState(d->sbrState[1]));
  EXPECT_EQ(ps, d->psState);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ps) % alignof(PsState), 0u);
  // The state must end before programConfig begins, otherwise writing to it would overwrite that
  // data.
  EXPECT_LE(ps + sizeof(PsState), reinterpret_cast<const uint8_t*>(d->programConfig));
  // Nothing of the first channel's band-replication buffers is overlaid.
  const uint8_t* block0 = d->sbrBlock[0];
  // The state may lie on either side of the first 6676 bytes of the block, but must not overlap
  // them.
  EXPECT_TRUE(ps >= block0 + 6676 || ps + sizeof(PsState) <= block0);
  EXPECT_EQ(Kv_AAC_Dec_Delete(d), 0);
}

}  // namespace
