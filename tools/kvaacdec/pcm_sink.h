// PCM output of the CLI: a WAV file (name ending in .wav) or raw interleaved
// s16le, '-' for standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kvaacdec {

class PcmSink {
 public:
  bool Open(const std::string& path, int channels, int rate);
  // 16-bit samples in host order.
  bool Write(const int16_t* pcm, size_t samples);
  // Bytes already in s16le order.
  bool WriteBytes(const uint8_t* bytes, size_t count);
  // Finishes the WAV header; false when a write failed.
  bool Close();

 private:
  bool WriteHeader(size_t dataBytes);
  FILE* f_ = nullptr;
  bool wav_ = false;
  int channels_ = 0, rate_ = 0;
  size_t bytes_ = 0;
  std::vector<uint8_t> buffer_;  // little-endian samples of one write
};

}  // namespace kvaacdec
