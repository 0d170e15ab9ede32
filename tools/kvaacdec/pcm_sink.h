// PCM output of the CLI: a WAV file or raw interleaved s16le, '-' for
// standard output. A WAV file whose data outgrows the 32-bit sizes of its
// header becomes RF64 when it is closed (the data moves up by the 36 bytes
// of the ds64 chunk); a WAV file on a pipe keeps the "unknown" sizes
// 0xFFFFFFFF that streaming readers expect.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "unit_decoder.h"

namespace kvaacdec {

// Whether a name ends in .wav (in any case).
bool IsWavName(const std::string& path);

class PcmSink : public PcmWriter {
 public:
  // riffLimit: the largest RIFF size the plain header may state (tests lower it).
  explicit PcmSink(uint64_t riffLimit = 0xFFFFFFFFu) : riffLimit_(riffLimit) {}
  ~PcmSink() override;

  // WAV when the name ends in .wav.
  bool Open(const std::string& path, int channels, int rate) { return Open(path, IsWavName(path), channels, rate); }
  bool Open(const std::string& path, bool wav, int channels, int rate);
  // 16-bit samples in host order.
  bool Write(const int16_t* pcm, size_t samples) override;
  // Bytes already in s16le order.
  bool WriteBytes(const uint8_t* bytes, size_t count);
  // Finishes the WAV header; false when a write failed (then error() tells why).
  bool Close();
  // Closes and deletes the file (after a failure; never standard output or
  // anything that is not a regular file this sink created).
  void Remove();

  int error() const { return errno_; }  // errno of the first failure
  bool rf64() const { return rf64_; }
  uint64_t dataBytes() const { return bytes_; }

 private:
  bool WriteHeader(uint64_t dataBytes, bool final);
  bool ConvertToRf64();
  bool Fail();

  uint64_t riffLimit_;
  std::string path_;
  FILE* f_ = nullptr;
  bool stdout_ = false, regular_ = false, wav_ = false, rf64_ = false, failed_ = false;
  int errno_ = 0;
  int channels_ = 0, rate_ = 0;
  uint64_t bytes_ = 0;
  std::vector<uint8_t> buffer_;  // little-endian samples of one write
};

}  // namespace kvaacdec
