// Helpers shared by the tests: locating the shared corpus and tables, reading
// the conformance manifest, and an MSB-first bit writer for building streams.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kvaac_test {

// The shared folder (KVAAC_SHARED_DIR, default <repo>/../shared); empty when absent.
std::string SharedDir();
// <shared>/conformance (KVAAC_CONFORMANCE_DIR overrides); empty when absent.
std::string ConformanceDir();
// <shared>/tables (KVAAC_TABLES_DIR overrides); empty when absent.
std::string TablesDir();

bool ReadFile(const std::string& path, std::vector<uint8_t>* out);
bool FileExists(const std::string& path);

// One row of conformance/manifest.tsv, by column name.
using ManifestRow = std::map<std::string, std::string>;
std::vector<ManifestRow> ReadManifest(const std::string& conformanceDir);
// Any tab-separated file with a header line (e.g. the corpus' sanity.tsv).
std::vector<ManifestRow> ReadTsv(const std::string& path);

// Writes `text` to KVAAC_REPORT_DIR/name when that variable is set.
void WriteReport(const std::string& name, const std::string& text);

// Runs a shell command, returning its exit status and standard output.
int RunCommand(const std::string& command, std::string* output);

// MSB-first bit writer.
class BitWriter {
 public:
  void Put(uint32_t value, int bits);          // the low `bits` bits of value, MSB first
  void PutBits(const std::string& bitString);  // e.g. "1101"
  void Align();                                // zero bits to the next byte boundary
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  size_t BitCount() const { return bitCount_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bitCount_ = 0;
};

}  // namespace kvaac_test
