// Test helpers for the Huffman codebooks: the codewords held by a node array,
// the codewords of the standard's table file, and a plain node-array walk.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "syntax_layer.h"
#include "test_support.h"

using namespace kvaac;

namespace huffman_codes {

// Symbols per codebook 0..11.
inline constexpr int kSymbols[12] = {121, 81, 81, 81, 81, 81, 81, 64, 64, 169, 169, 289};

// Walks a node array over a string of '0'/'1' (at least `width` characters),
// as the decoder does; returns the leaf entry, or 0 when the walk leaves the
// array or ends on an inner node.
inline uint32_t Walk(const SpectralCodebook& cb, const std::string& bits, int width) {
  size_t used = 0, s = 0;
  uint32_t e = 0;
  do {
    if (used + 2 > bits.size()) return 0;
    const size_t idx = 4 * s + (size_t)((bits[used] - '0') * 2 + (bits[used + 1] - '0'));
    if (idx >= cb.nodeCount) return 0;
    e = cb.nodes[idx];
    used += 2;
    if (e < 1024) s += e;
  } while (e < 1024 && (int)used < width);
  return e >= 1024 ? e : 0;
}

// Codewords by symbol index recovered from the node array by visiting every
// path; error set (and the result incomplete) when the array is malformed:
// out-of-range or cyclic links, leaves whose length does not fit their depth,
// replicated leaves that disagree, or a symbol reached by two codewords.
inline std::vector<std::string> CodewordsFromNodes(const SpectralCodebook& cb, int symbols, std::string* error) {
  std::vector<std::string> words(symbols);
  struct Frame { size_t s; std::string prefix; };
  std::vector<Frame> todo{{0, ""}};
  while (!todo.empty() && error->empty()) {
    const Frame f = todo.back();
    todo.pop_back();
    for (int t = 0; t < 4; ++t) {
      const size_t idx = 4 * f.s + t;
      const std::string bits = f.prefix + (t & 2 ? '1' : '0') + (t & 1 ? '1' : '0');
      if (idx >= cb.nodeCount) { *error = "link out of range at " + bits; break; }
      const uint32_t e = cb.nodes[idx];
      if (e >= 1024) {
        const size_t len = e >> 10, sym = e & 1023;
        if (len != bits.size() && len + 1 != bits.size()) { *error = "leaf length mismatch at " + bits; break; }
        if (len + 1 == bits.size() && cb.nodes[4 * f.s + (t ^ 1)] != e) { *error = "unreplicated leaf at " + bits; break; }
        if ((int)sym >= symbols) { *error = "symbol out of range at " + bits; break; }
        const std::string w = bits.substr(0, len);
        if (!words[sym].empty() && words[sym] != w) { *error = "symbol reached twice at " + bits; break; }
        words[sym] = w;
      } else {
        if (e == 0 || (int)bits.size() >= cb.peekWidth) { *error = "bad inner node at " + bits; break; }
        todo.push_back({f.s + e, bits});
      }
    }
  }
  return words;
}

// Codewords by codebook and index from spectral_huffman.txt; false when the
// shared tables are absent or the file cannot be read.
inline bool LoadTableFile(std::vector<std::vector<std::string>>* codes) {
  const std::string dir = kvaac_test::TablesDir();
  if (dir.empty()) return false;
  std::ifstream f(dir + "/spectral_huffman.txt");
  if (!f) return false;
  codes->assign(12, {});
  for (int cb = 0; cb < 12; ++cb) (*codes)[cb].resize(kSymbols[cb]);
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    int cb, idx, len;
    std::string word;
    if (!(is >> cb >> idx >> len >> word) || cb < 0 || cb > 11 || idx < 0 || idx >= kSymbols[cb]) return false;
    (*codes)[cb][idx] = word;
  }
  return true;
}

}  // namespace huffman_codes
