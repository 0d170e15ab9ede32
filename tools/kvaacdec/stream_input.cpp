/*
 * Finds the compressed frames or access units in an input and guesses the input's type from its
 * first bytes. OpenStream loads a file whole and records units as offsets into it, while
 * ByteSource keeps a sliding window from which AdtsReader and RawUnitReader hand out pointers.
 * Those pointers last only until the window is refilled, so both readers drop a returned unit at
 * the start of the next call and not before. SniffInput works on a plain block of memory and
 * leaves it to the caller to skip the bytes it reports.
 */
#include "stream_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace kvaacdec {

const char* TransportName(Transport t) {
  switch (t) {
    case Transport::kAdts: return "adts";
    case Transport::kAdif: return "adif";
    case Transport::kRaw: return "raw";
  }
  return "?";
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  // A read error also ends the loop above, so it is told apart from the end of the file here; out
  // then keeps what was read before it.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool ParseHex(const std::string& hex, std::vector<uint8_t>* out) {
  out->clear();
  std::string digits;
  size_t i = 0;
  if (hex.size() >= 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) i = 2;
  for (; i < hex.size(); ++i) {
    const char c = hex[i];
    // Separators vanish before the digits are paired, so their places do not matter: "1 21 0"
    // gives 0x12 0x10 just as "12 10" does.
    if (c == ' ' || c == ':' || c == ',') continue;
    if (!std::isxdigit((unsigned char)c)) return false;
    digits.push_back(c);
  }
  if (digits.empty() || digits.size() % 2 != 0) return false;
  for (size_t k = 0; k < digits.size(); k += 2) out->push_back((uint8_t)std::stoi(digits.substr(k, 2), nullptr, 16));
  return true;
}

void SplitAdts(const std::vector<uint8_t>& b, std::vector<AccessUnit>* units, size_t* skipped) {
  units->clear();
  *skipped = 0;
  size_t pos = 0;
  const size_t n = b.size();
  while (pos + 7 <= n) {
    if (b[pos] == 0xFF && (b[pos + 1] & 0xF0) == 0xF0) {
      // The length has 13 bits: the low two of byte 3, all of byte 4 and the top three of byte 5.
      // With 0, 0x2E and 0x7F there it is 368 + 3 = 371.
      const size_t len = ((size_t)(b[pos + 3] & 0x03) << 11) | ((size_t)b[pos + 4] << 3) | (b[pos + 5] >> 5);
      // A clear protection bit means that a 2-byte checksum follows the 7 header bytes.
      const size_t headerLen = (b[pos + 1] & 0x01) ? 7 : 9;
      // Requiring room for the header also keeps the loop moving, as a length of 0 would never
      // advance pos.
      if (len >= headerLen && pos + len <= n) {
        units->push_back({pos, len});
        pos += len;
        continue;
      }
    }
    // Only one byte is given up after a false syncword, so a real header inside the rejected
    // length is still found.
    ++pos;
    ++*skipped;
  }
  *skipped += n - pos;
}

// An empty input succeeds with no units, and a unit of size 0 is kept as an entry.
bool SplitRawUnits(const std::vector<uint8_t>& b, std::vector<AccessUnit>* units) {
  units->clear();
  size_t pos = 0;
  while (pos < b.size()) {
    if (b.size() - pos < 4) return false;
    const size_t len = (size_t)b[pos] | ((size_t)b[pos + 1] << 8) | ((size_t)b[pos + 2] << 16) | ((size_t)b[pos + 3] << 24);
    pos += 4;
    // Compared with what is left and not as pos + len, which cannot wrap around.
    if (len > b.size() - pos) return false;
    units->push_back({pos, len});
    pos += len;
  }
  return true;
}

bool OpenStream(const std::string& path, StreamInput* in, std::string* error) {
  if (!ReadFile(path, &in->bytes)) {
    *error = "cannot read file";
    return false;
  }
  const std::vector<uint8_t>& b = in->bytes;
  if (b.size() >= 4 && b[0] == 'A' && b[1] == 'D' && b[2] == 'I' && b[3] == 'F') {
    in->transport = Transport::kAdif;
    return true;
  }
  if (b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xF0) == 0xF0) {
    in->transport = Transport::kAdts;
    SplitAdts(b, &in->units, &in->skippedBytes);
    if (in->units.empty()) {
      *error = "no ADTS frame found";
      return false;
    }
    return true;
  }
  // Raw units have no magic number to test for, so they are what remains after the other two
  // checks.
  in->transport = Transport::kRaw;
  if (!SplitRawUnits(b, &in->units)) {
    *error = "not an ADTS, ADIF or raw access-unit file (an access-unit size runs past the end)";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// ByteSource

ByteSource::~ByteSource() {
  if (f_ != nullptr && !stdin_) std::fclose(f_);
}

bool ByteSource::Open(const std::string& path) {
  if (path == "-") {
    f_ = stdin;
    stdin_ = true;
  } else {
    f_ = std::fopen(path.c_str(), "rb");
    if (f_ == nullptr) return false;
  }
  struct stat st;
  if (fstat(fileno(f_), &st) == 0) {
    // Opening a directory for reading can succeed, so it is refused here; errno is set after
    // fclose, which could change it.
    if (S_ISDIR(st.st_mode)) {
      if (!stdin_) std::fclose(f_);
      f_ = nullptr;
      errno = EISDIR;
      return false;
    }
    if (S_ISREG(st.st_mode)) fileSize_ = (uint64_t)st.st_size;
  }
  return true;
}

void ByteSource::OpenMemory(const uint8_t* data, size_t size) {
  // Only the pointer is kept: the memory must outlive this source.
  memory_ = data;
  memorySize_ = size;
  memoryPos_ = 0;
  fileSize_ = size;
}

size_t ByteSource::Fill(size_t n) {
  if (available() >= n || eof_) return available();
  // Unread bytes slide to the front, which makes earlier data() pointers stale. From here on
  // start_ is 0, so end_ alone is the number of bytes available.
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  // Even a request for 7 bytes gets a 64 KiB window, so that small requests do not each cost a
  // read.
  if (buffer_.size() < n) buffer_.resize(std::max<size_t>(n, 64 * 1024));
  while (end_ < n && !eof_) {
    if (memory_ != nullptr) {
      const size_t k = std::min(buffer_.size() - end_, memorySize_ - memoryPos_);
      std::memcpy(buffer_.data() + end_, memory_ + memoryPos_, k);
      memoryPos_ += k;
      end_ += k;
      if (memoryPos_ == memorySize_) eof_ = true;
      continue;
    }
    if (f_ == nullptr) {
      eof_ = true;
      break;
    }
    // read(2) returns what a pipe holds now: the decoder sees the input as it comes.
    const ssize_t k = read(fileno(f_), buffer_.data() + end_, buffer_.size() - end_);
    if (k > 0) {
      end_ += (size_t)k;
    } else if (k < 0 && errno == EINTR) {
      continue;
    } else {
      // An error ends the input like a normal end does; only readError() tells them apart.
      if (k < 0) readErrno_ = errno;
      eof_ = true;
    }
  }
  return available();
}

void ByteSource::Skip(size_t n) {
  // Skips within the window and reads nothing, so a longer skip takes repeated Fill and Skip
  // calls.
  n = std::min(n, available());
  start_ += n;
  consumed_ += n;
}

// ---------------------------------------------------------------------------
// Headers and sniffing

bool ReadAdtsHeader(const uint8_t* p, size_t n, AdtsHeader* h) {
  if (n < 7 || p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return false;
  h->id = (p[1] >> 3) & 1;
  h->layer = (p[1] >> 1) & 3;
  h->protectionAbsent = p[1] & 1;
  // Byte 2 packs several fields: 0x50 gives profile 1 and sfIndex 4, and its lowest bit is the top
  // bit of channelConfig, whose other two bits open byte 3.
  h->profile = p[2] >> 6;
  h->sfIndex = (p[2] >> 2) & 15;
  h->channelConfig = ((p[2] & 1) << 2) | (p[3] >> 6);
  h->frameLength = ((size_t)(p[3] & 0x03) << 11) | ((size_t)p[4] << 3) | (p[5] >> 5);
  h->blocks = (p[6] & 3) + 1;
  return true;
}

bool AdtsHeaderLooksSound(const AdtsHeader& h) {
  return h.layer == 0 && h.sfIndex < 12 && h.frameLength >= h.headerLength();
}

size_t Id3v2Length(const uint8_t* p, size_t n) {
  size_t total = 0;
  // Several tags may follow each other.
  while (n - std::min(n, total) >= 10) {
    const uint8_t* t = p + total;
    if (t[0] != 'I' || t[1] != 'D' || t[2] != '3' || t[3] == 0xFF || t[4] == 0xFF) break;
    if ((t[6] | t[7] | t[8] | t[9]) & 0x80) break;  // sizes are 7-bit bytes
    // Seven bits count in each byte: 0, 0, 2, 1 means 257, and with the 10-byte tag header the
    // total grows by 267. It may pass n, which ends the loop.
    const size_t size = ((size_t)t[6] << 21) | ((size_t)t[7] << 14) | ((size_t)t[8] << 7) | t[9];
    total += 10 + size + ((t[5] & 0x10) ? 10 : 0);  // footer
  }
  return total;
}

namespace {

// Whether the frame at p is followed by another header of the same stream
// (or ends the input exactly).
bool AdtsConfirmed(const uint8_t* p, size_t n, bool atEnd) {
  AdtsHeader h, next;
  if (!ReadAdtsHeader(p, n, &h) || !AdtsHeaderLooksSound(h)) return false;
  // A frame that just fills the window is proof only when no more input follows.
  if (h.frameLength == n) return atEnd;
  if (h.frameLength + 7 > n) return false;
  // The frame length may differ from frame to frame, so only fields that describe the stream are
  // compared.
  return ReadAdtsHeader(p + h.frameLength, n - h.frameLength, &next) && AdtsHeaderLooksSound(next) &&
         next.id == h.id && next.profile == h.profile && next.sfIndex == h.sfIndex;
}

bool RawChains(const uint8_t* p, size_t n, bool atEnd) {
  size_t pos = 0, units = 0;
  while (pos < n) {
    // A window that cuts a size short still passes after one whole unit: in 10 bytes, a unit of 5
    // takes 9 and leaves 1. At the real end of the input the same leftover is a mismatch.
    if (n - pos < 4) return !atEnd && units > 0;
    const size_t len = (size_t)p[pos] | ((size_t)p[pos + 1] << 8) | ((size_t)p[pos + 2] << 16) | ((size_t)p[pos + 3] << 24);
    if (len > RawUnitReader::kMaxUnit) return false;
    pos += 4;
    if (len > n - pos) return !atEnd && units > 0;  // beyond the window: cannot tell
    pos += len;
    ++units;
  }
  return units > 0;
}

}  // namespace

Sniffed SniffInput(const uint8_t* head, size_t n, bool atEnd) {
  Sniffed s;
  const size_t id3 = Id3v2Length(head, n);
  if (id3 > n) {
    // The kind stays unknown, and a skip larger than n shows that the head did not reach past the
    // tag.
    s.skip = id3;
    return s;  // a tag longer than the input
  }
  const uint8_t* p = head + id3;
  const size_t m = n - id3;
  s.skip = id3;
  auto at = [&](size_t off, const char* magic) {
    const size_t len = std::strlen(magic);
    return m >= off + len && std::memcmp(p + off, magic, len) == 0;
  };
  if (at(0, "ADIF")) {
    s.kind = InputKind::kAdif;
    return s;
  }
  AdtsHeader h;
  if (ReadAdtsHeader(p, m, &h) && AdtsHeaderLooksSound(h)) {
    s.kind = InputKind::kAdts;
    return s;
  }
  // Worked out before the container checks, so the caller gets it even when a magic number decides
  // the kind.
  s.rawChainOk = RawChains(p, m, atEnd);
  // Containers, by their magic numbers.
  struct Magic {
    size_t offset;
    const char* bytes;
    const char* name;
  } magics[] = {
      {4, "ftyp", "MP4"},      {4, "moov", "MP4"},         {4, "mdat", "MP4"},  {4, "free", "MP4"},
      {4, "wide", "MP4"},      {0, "\x1A\x45\xDF\xA3", "Matroska"},           {0, "OggS", "Ogg"},
      {0, "RIFF", "RIFF"},     {0, "fLaC", "FLAC"},        {0, "FORM", "AIFF"}, {0, "\x30\x26\xB2\x75", "ASF"},
      {0, "FLV", "FLV"},       {0, "caff", "CAF"},
  };
  for (const Magic& g : magics)
    if (at(g.offset, g.bytes)) {
      s.kind = InputKind::kContainer;
      s.containerName = g.name;
      return s;
    }
  // Two sync bytes one 188-byte packet apart, as a single 0x47 would be weak evidence.
  if (m >= 189 && p[0] == 0x47 && p[188] == 0x47) {
    s.kind = InputKind::kContainer;
    s.containerName = "MPEG-TS";
    return s;
  }
  if (ReadAdtsHeader(p, m, &h) && h.layer != 0) {  // MPEG audio layers I-III
    s.kind = InputKind::kContainer;
    s.containerName = "MPEG audio";
    return s;
  }
  if (s.rawChainOk) {
    s.kind = InputKind::kRaw;
    return s;
  }
  // Leading junk before ADTS frames: the first header that another header follows.
  for (size_t i = 1; i + 7 <= m; ++i)
    if (p[i] == 0xFF && (p[i + 1] & 0xF6) == 0xF0 && AdtsConfirmed(p + i, m - i, atEnd)) {
      // Inside arbitrary bytes a syncword turns up by chance, hence the layer test in the mask and
      // the second header; at the very start one sound header was enough.
      s.kind = InputKind::kAdts;
      s.skip = id3 + i;
      return s;
    }
  return s;
}

// ---------------------------------------------------------------------------
// AdtsReader, RawUnitReader

bool AdtsReader::Next(const uint8_t** frame, size_t* size) {
  src_->Skip(pendingSkip_);
  pendingSkip_ = 0;
  for (;;) {
    const size_t n = src_->Fill(7);
    if (n < 7) {
      skipped_ += n;
      src_->Skip(n);
      return false;
    }
    AdtsHeader h;
    if (ReadAdtsHeader(src_->data(), n, &h) && h.frameLength >= h.headerLength()) {
      // Fill may move the window, so the frame pointer is taken after it and the length comes from
      // the copied header.
      if (src_->Fill(h.frameLength) >= h.frameLength) {
        *frame = src_->data();
        *size = h.frameLength;
        pendingSkip_ = h.frameLength;
        // A whole frame found later shows that the input did not end inside the earlier candidate.
        truncated_ = false;
        return true;
      }
      // The input ends inside what looks like a frame.
      if (AdtsHeaderLooksSound(h)) truncated_ = true;
    }
    src_->Skip(1);
    ++skipped_;
  }
}

bool AdtsReader::PeekFollowing(AdtsHeader* h) {
  // This can refill and move the window: finish with the frame from Next first. The frame itself
  // stays in the window because pendingSkip_ is still counted.
  const size_t n = src_->Fill(pendingSkip_ + 7);
  return n >= pendingSkip_ + 7 && ReadAdtsHeader(src_->data() + pendingSkip_, n - pendingSkip_, h);
}

bool RawUnitReader::Next(const uint8_t** unit, size_t* size, bool* truncated) {
  src_->Skip(pendingSkip_);
  pendingSkip_ = 0;
  *truncated = false;
  const size_t n = src_->Fill(4);
  if (n == 0) return false;
  if (n < 4) {
    *truncated = true;
    src_->Skip(n);
    return false;
  }
  const uint8_t* p = src_->data();
  const size_t len = (size_t)p[0] | ((size_t)p[1] << 8) | ((size_t)p[2] << 16) | ((size_t)p[3] << 24);
  // The limit is tested first, so a damaged size never makes Fill grow the window to match it.
  if (len > kMaxUnit || src_->Fill(4 + len) < 4 + len) {
    *truncated = true;
    while (src_->available() > 0) src_->Skip(src_->Fill(1 << 16));
    return false;
  }
  *unit = src_->data() + 4;
  *size = len;
  pendingSkip_ = 4 + len;
  return true;
}

}  // namespace kvaacdec
