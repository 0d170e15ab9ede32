/*
 * Finds the shared test data, reads files and tab-separated tables, runs shell commands and packs
 * bits into bytes. The folder lookups build on each other: an environment variable wins, otherwise
 * a default path is tried, under SharedDir for the two subfolders, and whatever is not an existing
 * folder comes back as an empty string. ReadManifest goes through ReadTsv, and WriteReport makes
 * its folder through RunCommand.
 */
#include "test_support.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kvaac_test {

namespace {
bool IsDir(const std::string& p) {
  struct stat st;
  return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // A variable set to nothing counts as unset.
  return (v && *v) ? std::string(v) : fallback;
}
}  // namespace

std::string SharedDir() {
  const std::string d = EnvOr("KVAAC_SHARED_DIR", std::string(KVAAC_SOURCE_DIR) + "/../shared");
  // A variable naming a missing folder gives an empty result; the default is not tried instead.
  return IsDir(d) ? d : std::string();
}

std::string ConformanceDir() {
  const std::string shared = SharedDir();
  // Without a shared folder the default stays empty; appending would yield /conformance at the
  // file system's root.
  const std::string d = EnvOr("KVAAC_CONFORMANCE_DIR", shared.empty() ? std::string() : shared + "/conformance");
  return IsDir(d) ? d : std::string();
}

std::string TablesDir() {
  const std::string shared = SharedDir();
  const std::string d = EnvOr("KVAAC_TABLES_DIR", shared.empty() ? std::string() : shared + "/tables");
  return IsDir(d) ? d : std::string();
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<ManifestRow> ReadManifest(const std::string& dir) { return ReadTsv(dir + "/manifest.tsv"); }

std::vector<ManifestRow> ReadTsv(const std::string& path) {
  std::vector<ManifestRow> rows;
  std::ifstream f(path);
  std::string line;
  std::vector<std::string> names;
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream is(s);
    while (std::getline(is, cur, '\t')) out.push_back(cur);
    return out;
  };
  if (!std::getline(f, line)) return rows;
  names = split(line);
  while (std::getline(f, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> fields = split(line);
    ManifestRow row;
    // A short row lacks its last columns as keys, and fields beyond the header are dropped.
    for (size_t i = 0; i < names.size() && i < fields.size(); ++i) row[names[i]] = fields[i];
    rows.push_back(row);
  }
  return rows;
}

void WriteReport(const std::string& name, const std::string& text) {
  const char* dir = std::getenv("KVAAC_REPORT_DIR");
  if (!dir) return;
  std::string out;
  RunCommand(std::string("mkdir -p '") + dir + "'", &out);
  std::ofstream(std::string(dir) + "/" + name) << text;
}

int RunCommand(const std::string& command, std::string* output) {
  output->clear();
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) output->append(buf.data(), n);
  const int status = pclose(p);
  // A shell ended by a signal has no exit status and reports -1, as does a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BitWriter::Put(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    // bitCount_ % 8 is the next free bit counted from the top, so 0 means a new byte is due.
    // Put(5, 3) on an empty writer leaves 0xA0.
    if (bitCount_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1u) bytes_.back() |= (uint8_t)(0x80u >> (bitCount_ % 8));
    ++bitCount_;
  }
}

void BitWriter::PutBits(const std::string& s) {
  for (char c : s) Put(c == '1' ? 1u : 0u, 1);
}

void BitWriter::Align() {
  while (bitCount_ % 8 != 0) Put(0, 1);
}

}  // namespace kvaac_test
