#include "pcm_sink.h"

#include <cstring>

namespace kvaacdec {

bool PcmSink::Open(const std::string& path, int channels, int rate) {
  wav_ = path.size() >= 4 && path.compare(path.size() - 4, 4, ".wav") == 0;
  channels_ = channels;
  rate_ = rate;
  f_ = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
  return f_ != nullptr && (!wav_ || WriteHeader(0));
}

bool PcmSink::Write(const int16_t* pcm, size_t samples) {
  buffer_.resize(samples * 2);
  for (size_t i = 0; i < samples; ++i) {
    buffer_[2 * i] = (uint8_t)((uint16_t)pcm[i] & 0xFF);
    buffer_[2 * i + 1] = (uint8_t)((uint16_t)pcm[i] >> 8);
  }
  return WriteBytes(buffer_.data(), buffer_.size());
}

bool PcmSink::WriteBytes(const uint8_t* bytes, size_t count) {
  bytes_ += count;
  return count == 0 || std::fwrite(bytes, 1, count, f_) == count;
}

bool PcmSink::Close() {
  if (f_ == nullptr) return false;
  bool ok = true;
  if (wav_ && f_ != stdout) ok = std::fseek(f_, 0, SEEK_SET) == 0 && WriteHeader(bytes_);
  ok = (f_ == stdout ? std::fflush(f_) : std::fclose(f_)) == 0 && ok;
  f_ = nullptr;
  return ok;
}

bool PcmSink::WriteHeader(size_t dataBytes) {
  auto u32 = [](uint8_t* p, uint32_t v) { p[0] = v, p[1] = v >> 8, p[2] = v >> 16, p[3] = v >> 24; };
  uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0};
  u32(h + 4, (uint32_t)(36 + dataBytes));
  h[22] = (uint8_t)channels_;
  u32(h + 24, (uint32_t)rate_);
  u32(h + 28, (uint32_t)(rate_ * channels_ * 2));
  h[32] = (uint8_t)(channels_ * 2);
  h[34] = 16;
  std::memcpy(h + 36, "data", 4);
  u32(h + 40, (uint32_t)dataBytes);
  return std::fwrite(h, 1, 44, f_) == 44;
}

}  // namespace kvaacdec
