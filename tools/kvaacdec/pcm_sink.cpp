/*
 * Writes 16-bit PCM to a file or to standard output, with or without a WAV header in front. Open
 * puts out a header with placeholder sizes, Write converts samples to bytes and passes them to
 * WriteBytes, and the byte count kept there decides in Close whether the header is rewritten in
 * place or the file becomes RF64. The first failure is latched: later writes are refused and Close
 * returns false. Remove may follow Close, since the path and the regular-file flag outlive the
 * handle.
 */
#include "pcm_sink.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace kvaacdec {

namespace {

void Le32(uint8_t* p, uint32_t v) { p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8), p[2] = (uint8_t)(v >> 16), p[3] = (uint8_t)(v >> 24); }
void Le64(uint8_t* p, uint64_t v) {
  Le32(p, (uint32_t)v);
  Le32(p + 4, (uint32_t)(v >> 32));
}

// 12 bytes of RIFF, size and WAVE, 24 of fmt chunk and 8 of data chunk header.
constexpr size_t kPlainHeader = 44;
constexpr size_t kDs64Chunk = 36;  // "ds64", size 28, three 64-bit sizes and a table length

}  // namespace

// A lone - is too short to match, so the Open without a wav flag sends raw samples to standard
// output.
bool IsWavName(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) c = (char)std::tolower((unsigned char)c);
  return ext == ".wav";
}

PcmSink::~PcmSink() {
  if (f_ != nullptr && !stdout_) std::fclose(f_);
}

bool PcmSink::Fail() {
  // errno is zeroed before the calls that lead here, so a stale value is not recorded; a failure
  // that sets none becomes EIO.
  if (!failed_) errno_ = errno != 0 ? errno : EIO;
  failed_ = true;
  return false;
}

bool PcmSink::Open(const std::string& path, bool wav, int channels, int rate) {
  path_ = path;
  wav_ = wav;
  channels_ = channels;
  rate_ = rate;
  stdout_ = path == "-";
  errno = 0;
  // Read access as well: an RF64 conversion moves the data within the file.
  f_ = stdout_ ? stdout : std::fopen(path.c_str(), "w+b");
  if (f_ == nullptr) return Fail();
  struct stat st;
  regular_ = !stdout_ && fstat(fileno(f_), &st) == 0 && S_ISREG(st.st_mode);
  return !wav_ || WriteHeader(0, false);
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
  if (failed_ || f_ == nullptr) return false;
  if (count == 0) return true;
  errno = 0;
  if (std::fwrite(bytes, 1, count, f_) != count) return Fail();
  bytes_ += count;
  return true;
}

bool PcmSink::Close() {
  if (f_ == nullptr) return false;
  bool ok = !failed_;
  errno = 0;
  // Pending data goes out before the seek, because a failed seek below is read as an output that
  // cannot seek and not as an error.
  if (ok && std::fflush(f_) != 0) ok = Fail();
  if (ok && wav_) {
    // Pipes keep the streaming header; a seekable output gets the sizes.
    if (std::fseek(f_, 0, SEEK_SET) == 0) {
      // The RIFF size leaves out its first 8 bytes: with the default limit of 4294967295 a plain
      // header serves up to 4294967259 data bytes.
      if (kPlainHeader - 8 + bytes_ > riffLimit_)
        ok = ConvertToRf64() || Fail();
      else
        ok = WriteHeader(bytes_, true) || Fail();
      if (ok && std::fflush(f_) != 0) ok = Fail();
    }
  }
  errno = 0;
  if (stdout_) {
    if (std::fflush(f_) != 0 && ok) ok = Fail();
  } else if (std::fclose(f_) != 0 && ok) {
    ok = Fail();
  }
  f_ = nullptr;
  return ok;
}

void PcmSink::Remove() {
  if (f_ != nullptr && !stdout_) std::fclose(f_);
  f_ = nullptr;
  if (!stdout_ && regular_) std::remove(path_.c_str());
  regular_ = false;
}

bool PcmSink::WriteHeader(uint64_t dataBytes, bool final) {
  uint8_t h[kPlainHeader] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0};
  // Until the end the sizes say "unknown": a reader of an unfinished file, or
  // of a WAV stream on a pipe, takes what there is.
  Le32(h + 4, final ? (uint32_t)(kPlainHeader - 8 + dataBytes) : 0xFFFFFFFFu);
  h[22] = (uint8_t)channels_;
  Le32(h + 24, (uint32_t)rate_);
  Le32(h + 28, (uint32_t)(rate_ * channels_ * 2));
  h[32] = (uint8_t)(channels_ * 2);
  h[34] = 16;
  std::memcpy(h + 36, "data", 4);
  Le32(h + 40, final ? (uint32_t)dataBytes : 0xFFFFFFFFu);
  errno = 0;
  return std::fwrite(h, 1, kPlainHeader, f_) == kPlainHeader || Fail();
}

bool PcmSink::ConvertToRf64() {
  // Extends the file by the ds64 chunk first: when that fails, nothing has moved.
  std::vector<uint8_t> block(1 << 20);
  const uint64_t dataStart = kPlainHeader, total = kPlainHeader + bytes_;
  uint64_t end = total;
  // Blocks move from the end backwards because the target overlaps the source 36 bytes further on;
  // going forwards would overwrite unread data. With 2500000 data bytes the first block goes from
  // offset 1451468 to 1451504.
  while (end > dataStart) {
    const size_t n = (size_t)std::min<uint64_t>(block.size(), end - dataStart);
    const uint64_t from = end - n;
    if (fseeko(f_, (off_t)from, SEEK_SET) != 0 || std::fread(block.data(), 1, n, f_) != n) return false;
    // A stream opened for update needs a seek between reading and writing.
    if (fseeko(f_, (off_t)(from + kDs64Chunk), SEEK_SET) != 0 || std::fwrite(block.data(), 1, n, f_) != n) return false;
    end = from;
  }
  uint8_t h[kPlainHeader + kDs64Chunk] = {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E',
                                          'd', 's', '6', '4', 28, 0, 0, 0};
  Le64(h + 20, kPlainHeader + kDs64Chunk - 8 + bytes_);             // RIFF size
  Le64(h + 28, bytes_);                                             // data size
  Le64(h + 36, channels_ > 0 ? bytes_ / (uint64_t)(2 * channels_) : 0);  // sample frames
  Le32(h + 44, 0);                                                  // no table entries
  uint8_t* fmt = h + 48;
  std::memcpy(fmt, "fmt ", 4);
  Le32(fmt + 4, 16);
  fmt[8] = 1;
  fmt[10] = (uint8_t)channels_;
  Le32(fmt + 12, (uint32_t)rate_);
  Le32(fmt + 16, (uint32_t)(rate_ * channels_ * 2));
  fmt[20] = (uint8_t)(channels_ * 2);
  fmt[22] = 16;
  std::memcpy(fmt + 24, "data", 4);
  Le32(fmt + 28, 0xFFFFFFFFu);
  // Written last: its 80 bytes cover the first 36 bytes of the old data, which must have moved by
  // then.
  if (fseeko(f_, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof h, f_) != sizeof h) return false;
  rf64_ = true;
  return true;
}

}  // namespace kvaacdec
