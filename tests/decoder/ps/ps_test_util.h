// Helpers of the parametric-stereo tests: a zeroed PS state, codewords taken
// from the decoder's code trees, and an MSB-first writer of ps_data().
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base_layer.h"
#include "ps_layer.h"
#include "test_support.h"

using namespace kvaac;

namespace ps_test {

// A PS state on the heap, zeroed as at instance creation.
struct State {
  std::unique_ptr<PsState> p{new PsState};
  State() { std::memset(p.get(), 0, sizeof(PsState)); }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(p.get()); }
  PsState* operator->() { return p.get(); }
};

using Tree = const int8_t (*)[2];
using Codes = std::map<int, std::string>;

// Every leaf of a code tree with the bits leading to it.
inline Codes CodesOf(Tree tree) {
  Codes out;
  std::vector<std::pair<int, std::string>> todo{{0, ""}};
  while (!todo.empty()) {
    const auto [node, prefix] = todo.back();
    todo.pop_back();
    for (int bit = 0; bit < 2; ++bit) {
      const int e = tree[node][bit];
      const std::string w = prefix + (char)('0' + bit);
      if (e < 0) {
        out[e + 64] = w;
      } else {
        todo.push_back({e, w});
      }
    }
  }
  return out;
}

struct Books {
  Codes iidDf[2], iidDt[2];  // [0] default, [1] fine resolution
  Codes iccDf, iccDt, ipdDf, ipdDt, opdDf, opdDt;
  Books() {
    iidDf[0] = CodesOf(PsHuffIidDefaultDf);
    iidDt[0] = CodesOf(PsHuffIidDefaultDt);
    iidDf[1] = CodesOf(PsHuffIidFineDf);
    iidDt[1] = CodesOf(PsHuffIidFineDt);
    iccDf = CodesOf(PsHuffIccDf);
    iccDt = CodesOf(PsHuffIccDt);
    ipdDf = CodesOf(PsHuffIpdDf);
    ipdDt = CodesOf(PsHuffIpdDt);
    opdDf = CodesOf(PsHuffOpdDf);
    opdDt = CodesOf(PsHuffOpdDt);
  }
};

inline const Books& TheBooks() {
  static const Books books;
  return books;
}

// Writer of ps_data() fields in bitstream order.
class PsWriter {
 public:
  kvaac_test::BitWriter w;

  void Header(bool iid, int iidMode, bool icc, int iccMode, bool ext) {
    w.Put(1, 1);
    w.Put(iid, 1);
    if (iid) w.Put((uint32_t)iidMode, 3);
    w.Put(icc, 1);
    if (icc) w.Put((uint32_t)iccMode, 3);
    w.Put(ext, 1);
  }
  void NoHeader() { w.Put(0, 1); }
  void Class0(int envIndex) {
    w.Put(0, 1);
    w.Put((uint32_t)envIndex, 2);
  }
  // Variable borders: envelope count 1..4 and the border values (1..32).
  void Class1(const std::vector<int>& borders) {
    w.Put(1, 1);
    w.Put((uint32_t)(borders.size() - 1), 2);
    for (int b : borders) w.Put((uint32_t)(b - 1), 5);
  }
  void Values(const Codes& df, const Codes& dt, bool timeDiff, const std::vector<int>& coded) {
    w.Put(timeDiff, 1);
    for (int v : coded) w.PutBits((timeDiff ? dt : df).at(v));
  }
  void Iid(bool fine, bool timeDiff, const std::vector<int>& coded) {
    Values(TheBooks().iidDf[fine], TheBooks().iidDt[fine], timeDiff, coded);
  }
  void Icc(bool timeDiff, const std::vector<int>& coded) {
    Values(TheBooks().iccDf, TheBooks().iccDt, timeDiff, coded);
  }
  // Coded values without the dt flag.
  void Codewords(const Codes& c, const std::vector<int>& coded) {
    for (int v : coded) w.PutBits(c.at(v));
  }
  // An extension block holding one IPD/OPD extension (its bits in ext),
  // padded to whole bytes.
  void IpdOpdExtension(const kvaac_test::BitWriter& ext) {
    const int bits = 2 + (int)ext.BitCount();
    const int bytes = (bits + 7) / 8;
    if (bytes >= 15) {
      w.Put(15, 4);
      w.Put((uint32_t)(bytes - 15), 8);
    } else {
      w.Put((uint32_t)bytes, 4);
    }
    w.Put(0, 2);  // extension id 0
    for (size_t i = 0; i < ext.BitCount(); ++i) w.Put((ext.Bytes()[i / 8] >> (7 - i % 8)) & 1u, 1);
    w.Put(0, 8 * bytes - bits);
  }
  size_t Bits() const { return w.BitCount(); }
};

// Parses the writer's bits; returns the bits consumed.
inline int32_t Parse(State* s, PsFrame* f, const PsWriter& pw) {
  BitReader r;
  const std::vector<uint8_t>& bytes = pw.w.Bytes();
  InitBitReader(&r, bytes.data(), (int32_t)bytes.size());
  ParsePsData(s->bytes(), f, &r);
  return r.consumed;
}

}  // namespace ps_test
