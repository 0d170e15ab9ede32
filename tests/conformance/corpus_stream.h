// A conformance stream as access units, configured the way kvaacdec
// configures it, and a decode of a sequence of units through the public API.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "kvaacdec/kv_aac_dec.h"
#include "stream_input.h"
#include "test_support.h"

namespace corpus_stream {

using Bytes = std::vector<uint8_t>;

struct Stream {
  std::string id, kind;         // manifest id and object_type
  bool adts = false;            // units are whole ADTS frames
  Bytes asc;                    // raw units: the AudioSpecificConfig
  Bytes file;                   // ADTS: the whole file
  std::vector<Bytes> units;     // ADTS frames (header included) or raw access units
  AacStreamConfig config{};     // parsed and probed, before Init
};

// Loads a manifest row: ADTS streams as frames, raw streams with their first
// ASC, ADIF streams as their raw access units with the .pce.asc.
inline bool Load(const std::string& dir, const kvaac_test::ManifestRow& row, Stream* s) {
  s->id = row.at("id");
  s->kind = row.at("object_type");
  const std::string transport = row.at("transport");
  std::string file = dir + "/" + row.at("file");
  if (transport == "adif") file = file.substr(0, file.size() - 5) + ".au";
  kvaacdec::StreamInput in;
  std::string error;
  if (!kvaacdec::OpenStream(file, &in, &error) || in.units.empty()) return false;
  s->adts = transport == "adts";
  if (s->adts) s->file = in.bytes;
  for (const kvaacdec::AccessUnit& u : in.units)
    s->units.emplace_back(in.bytes.begin() + (long)u.offset, in.bytes.begin() + (long)(u.offset + u.size));
  int32_t len;
  s->config = AacStreamConfig{};
  if (s->adts) {
    len = (int32_t)s->units[0].size();
    return Kv_AAC_Dec_ParseConfigAndProbe(s->units[0].data(), &len, &s->config, 1, nullptr, 0) == 0;
  }
  const std::string& ascs = row.at("asc_files");
  if (!kvaac_test::ReadFile(dir + "/" + ascs.substr(0, ascs.find(',')), &s->asc)) return false;
  len = (int32_t)s->asc.size();
  return Kv_AAC_Dec_ParseConfigAndProbe(s->asc.data(), &len, &s->config, 0, s->units[0].data(),
                                        (int32_t)s->units[0].size()) == 0;
}

// One input to the decoder: a unit's bytes, or a lost unit.
struct Unit {
  Bytes bytes;
  bool lost = false;
};

struct Decoded {
  std::vector<int32_t> results;             // per call, the last one the call without data
  std::vector<int32_t> outBytes;            // PCM bytes written per call
  std::vector<int16_t> pcm;                 // everything written, in order
  long allocations = 0;                     // heap allocations made inside the decode calls
  int32_t frameBytes = 0;                   // config.outBytes after Init
  int32_t channels = 0, outRate = 0;        // output channels and rate after Init
};

// Decodes `units` on a level-2 instance configured with `config`, each unit
// in a heap block of exactly its size, then one call without data. Every
// call's output is kept (a failed call may still output the pending frame).
inline Decoded Decode(const AacStreamConfig& config, const std::vector<Unit>& units) {
  Decoded d;
  AacStreamConfig c = config;
  AacDecInstance* dec = nullptr;
  EXPECT_EQ(Kv_AAC_Dec_Create(&dec, KV_AAC_DEC_LEVEL_SBR_PS), 0);
  if (dec == nullptr) return d;
  EXPECT_EQ(Kv_AAC_Dec_Init(dec, &c), 0);
  d.frameBytes = c.outBytes;
  d.channels = c.channels;
  d.outRate = c.outRate;
  std::vector<int16_t> pcm(4 * 2048 * 2 + 64);
  for (size_t i = 0; i <= units.size(); ++i) {
    const bool data = i < units.size() && !units[i].lost;
    std::unique_ptr<uint8_t[]> copy;
    int32_t length = 0;
    if (data) {
      length = (int32_t)units[i].bytes.size();
      copy.reset(new uint8_t[units[i].bytes.size()]);  // new[0] is a distinct non-null block
      std::copy(units[i].bytes.begin(), units[i].bytes.end(), copy.get());
    }
    int32_t bytes = (int32_t)pcm.size() * 2;
    kvaac_test::BeginAllocationCount();
    const int32_t r = Kv_AAC_Dec_DecodeFrame(dec, data ? copy.get() : nullptr, &length, pcm.data(), &bytes);
    d.allocations += kvaac_test::EndAllocationCount();
    // A call refused before it produced anything leaves *pcmBytes as given.
    if (bytes == (int32_t)pcm.size() * 2 || (r != 0 && r != -1)) bytes = 0;
    d.results.push_back(r);
    d.outBytes.push_back(bytes);
    d.pcm.insert(d.pcm.end(), pcm.begin(), pcm.begin() + bytes / 2);
  }
  Kv_AAC_Dec_Delete(dec);
  return d;
}

inline std::vector<Unit> Intact(const Stream& s) {
  std::vector<Unit> u;
  for (const Bytes& b : s.units) u.push_back({b, false});
  return u;
}

}  // namespace corpus_stream
