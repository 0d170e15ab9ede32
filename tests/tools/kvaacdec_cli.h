// Helpers of the kvaacdec tests: running the CLI, files in the test's
// temporary folder, the fixtures, and reading WAV (and RF64) files.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace kvaacdec_test {

using Bytes = std::vector<uint8_t>;

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }
// A folder of this test process's own (the temporary folder is shared with
// other runs), removed when the process ends.
inline const std::string& TmpDir() {
  // Never destroyed: the exit handler runs after static destructors.
  static const std::string& dir = *[] {
    auto* d = new std::string(testing::TempDir() + "/kvaacdec_cli." + std::to_string((long)getpid()));
    std::filesystem::create_directories(*d);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(TmpDir(), ec);
    });
    return d;
  }();
  return dir;
}
inline std::string Tmp(const std::string& name) { return TmpDir() + "/" + name; }
inline std::string Fixture(const std::string& name) {
  return std::string(KVAAC_SOURCE_DIR) + "/tests/tools/fixtures/" + name;
}
inline std::string Example() { return std::string(KVAAC_SOURCE_DIR) + "/examples/example_lc_44100_s.aac"; }

inline void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
}
inline Bytes ReadBytes(const std::string& path) {
  Bytes b;
  kvaac_test::ReadFile(path, &b);
  return b;
}

struct CliRun {
  int status = -1;
  std::string out, err;
};
// Runs `kvaacdec ARGS` through the shell (ARGS may redirect), standard
// error collected apart.
inline CliRun Cli(const std::string& args) {
  CliRun r;
  const std::string errPath = Tmp("stderr.txt");
  r.status = kvaac_test::RunCommand(std::string(KVAAC_CLI_PATH) + " " + args + " 2>" + Quote(errPath), &r.out);
  const Bytes e = ReadBytes(errPath);
  r.err.assign(e.begin(), e.end());
  return r;
}

// Whether this kvaacdec reads containers (built with libavformat).
inline bool HaveContainers() {
  static const bool have = [] {
    std::string out;
    kvaac_test::RunCommand(std::string(KVAAC_CLI_PATH) + " --help", &out);
    return out.find("built without libavformat") == std::string::npos;
  }();
  return have;
}

inline uint32_t Le32(const Bytes& b, size_t at) {
  return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}
inline uint64_t Le64(const Bytes& b, size_t at) { return Le32(b, at) | ((uint64_t)Le32(b, at + 4) << 32); }

struct Wav {
  bool ok = false, rf64 = false;
  int channels = 0, rate = 0;
  size_t dataOffset = 0;
  uint64_t dataBytes = 0;  // as the header states it
  std::vector<int16_t> samples;
  size_t frames() const { return channels ? samples.size() / (size_t)channels : 0; }
};

// Reads a RIFF or RF64 WAV file chunk by chunk.
inline Wav ParseWav(const Bytes& b) {
  Wav w;
  if (b.size() < 12) return w;
  const std::string riff(b.begin(), b.begin() + 4), wave(b.begin() + 8, b.begin() + 12);
  if ((riff != "RIFF" && riff != "RF64") || wave != "WAVE") return w;
  w.rf64 = riff == "RF64";
  uint64_t ds64Data = 0;
  for (size_t pos = 12; pos + 8 <= b.size();) {
    const std::string id(b.begin() + (long)pos, b.begin() + (long)pos + 4);
    uint64_t size = Le32(b, pos + 4);
    if (id == "ds64" && pos + 8 + 16 <= b.size()) ds64Data = Le64(b, pos + 8 + 8);
    if (id == "fmt " && pos + 24 <= b.size()) {
      w.channels = (int)(b[pos + 10] | b[pos + 11] << 8);
      w.rate = (int)Le32(b, pos + 12);
    }
    if (id == "data") {
      if (w.rf64 && size == 0xFFFFFFFFu) size = ds64Data;
      w.dataOffset = pos + 8;
      w.dataBytes = size;
      const size_t n = (size_t)std::min<uint64_t>(size, b.size() - w.dataOffset);
      w.samples.resize(n / 2);
      for (size_t i = 0; i < w.samples.size(); ++i)
        w.samples[i] = (int16_t)(b[w.dataOffset + 2 * i] | b[w.dataOffset + 2 * i + 1] << 8);
      w.ok = w.channels > 0;
      break;
    }
    pos += 8 + (size_t)size + (size & 1);
  }
  return w;
}
inline Wav ReadWav(const std::string& path) { return ParseWav(ReadBytes(path)); }

}  // namespace kvaacdec_test
