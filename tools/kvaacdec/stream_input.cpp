#include "stream_input.h"

#include <cctype>
#include <cstdio>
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
      const size_t len = ((size_t)(b[pos + 3] & 0x03) << 11) | ((size_t)b[pos + 4] << 3) | (b[pos + 5] >> 5);
      const size_t headerLen = (b[pos + 1] & 0x01) ? 7 : 9;
      if (len >= headerLen && pos + len <= n) {
        units->push_back({pos, len});
        pos += len;
        continue;
      }
    }
    ++pos;
    ++*skipped;
  }
  *skipped += n - pos;
}

bool SplitRawUnits(const std::vector<uint8_t>& b, std::vector<AccessUnit>* units) {
  units->clear();
  size_t pos = 0;
  while (pos < b.size()) {
    if (b.size() - pos < 4) return false;
    const size_t len = (size_t)b[pos] | ((size_t)b[pos + 1] << 8) | ((size_t)b[pos + 2] << 16) | ((size_t)b[pos + 3] << 24);
    pos += 4;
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
  in->transport = Transport::kRaw;
  if (!SplitRawUnits(b, &in->units)) {
    *error = "not an ADTS, ADIF or raw access-unit file (an access-unit size runs past the end)";
    return false;
  }
  return true;
}

}  // namespace kvaacdec
