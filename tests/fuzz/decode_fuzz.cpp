// Fuzz target: configuration, creation and frame decoding through the
// public interface.
//
// Input layout:
//   [L] [L bytes: AudioSpecificConfig]
//   units: [2-byte little-endian length n] [n bytes], repeated:
//          n = 0 is a lost unit (a call without data); n = 0xFFFF repeats
//          Init, with the next byte changing the configuration: bits 0-1
//          sbrMode (as parsed, 0, 5, 6), bits 2-6 as in the settings byte
//   last two bytes (taken from the end first):
//     settings: bits 0-1 level (mod 3), bits 2-3 output channels (1, 2, else
//               as parsed), bits 4-5 outRate (as parsed, 8000, 16000, 0),
//               bit 6 singleRate, bit 7 probe the first unit when parsing
//     options:  bits 0-1 output capacity (exact, half, 16384, exact), bit 2
//               decode even when Init refused the configuration, bit 3 a
//               first Create whose allocation fails
// Each unit is decoded from a heap buffer of exactly its size into a PCM
// buffer of exactly the offered capacity; a final call without data flushes
// the pending unit.
#include <vector>

#include "fuzz_common.h"

namespace {

constexpr int kMaxCalls = 96;  // keeps one input's run short

struct Unit {
  bool lost = false;
  bool reinit = false;
  uint32_t change = 0;  // reinit: the configuration change
  kvaac_fuzz::HeapBytes bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kvaac_fuzz::AllocationGuard guard;
  kvaac_fuzz::Input in(data, size);
  uint8_t tail[2];
  in.TakeTail(tail, 2);
  const uint32_t settings = tail[1], options = tail[0];

  const kvaac_fuzz::HeapBytes asc = in.Take(in.Byte());
  std::vector<Unit> units;
  while (in.left() > 0 && units.size() < (size_t)kMaxCalls) {
    const uint32_t n = in.Le16();
    Unit u;
    if (n == 0) u.lost = true;
    else if (n == 0xFFFF) u.reinit = true, u.change = in.Byte();
    else u.bytes = in.Take(n);
    units.push_back(std::move(u));
  }

  const int32_t level = (int32_t)(settings & 3) % 3;
  AacStreamConfig config{};
  int32_t length = asc.length();
  const Unit* first = nullptr;
  for (const Unit& u : units)
    if (!u.lost && !u.reinit) {
      first = &u;
      break;
    }
  if ((settings & 0x80) && first != nullptr)
    Kv_AAC_Dec_ParseConfigAndProbe(asc.data(), &length, &config, 0, first->bytes.data(), first->bytes.length());
  else
    Kv_AAC_Dec_ParseConfig(asc.data(), &length, &config, 0);
  auto request = [](AacStreamConfig* c, uint32_t bits) {
    const uint32_t channels = (bits >> 2) & 3;
    if (channels == 1 || channels == 2) c->channels = (int32_t)channels;
    static const int32_t kRates[4] = {-1, 8000, 16000, 0};
    if (kRates[(bits >> 4) & 3] >= 0) c->outRate = kRates[(bits >> 4) & 3];
    if (bits & 0x40) c->singleRate = 1;
  };
  request(&config, settings);

  kvaac_fuzz::Check(Kv_AAC_Dec_GetInstanceSize(level) > 0, "a known level has an instance size");
  AacDecInstance* dec = nullptr;
  if (options & 8) {
    kvaac_fuzz::AllocationGuard::FailNext() = true;
    AacDecInstance* none = reinterpret_cast<AacDecInstance*>(&dec);
    kvaac_fuzz::Check(Kv_AAC_Dec_Create(&none, level) == KV_AAC_DEC_NOMEM && none == nullptr,
                      "Create reports a failed allocation");
    kvaac_fuzz::AllocationGuard::FailNext() = false;
  }
  if (Kv_AAC_Dec_Create(&dec, level) != 0) return 0;
  const AacStreamConfig requested = config;
  bool configured = Kv_AAC_Dec_Init(dec, &config) == 0;
  if (!configured && !(options & 4)) {
    Kv_AAC_Dec_Delete(dec);
    return 0;
  }

  // The PCM buffer for the configuration in force (outBytes is at most 8192).
  std::unique_ptr<int16_t[]> pcmStore;
  int16_t* pcm = nullptr;
  int32_t capacity = 0;
  auto sizeOutput = [&] {
    const int32_t outBytes = configured && config.outBytes > 0 && config.outBytes <= 8192 ? config.outBytes : 8192;
    switch (options & 3) {
      case 1: capacity = outBytes / 2; break;
      case 2: capacity = 16384; break;
      default: capacity = outBytes; break;
    }
    pcmStore.reset(new int16_t[(size_t)capacity / 2]());
    pcm = pcmStore.get();
  };
  sizeOutput();

  auto decode = [&](const uint8_t* unit, int32_t given) {
    int32_t len = given, bytes = capacity;
    const int32_t result =
        guard.Watch("Kv_AAC_Dec_DecodeFrame", [&] { return Kv_AAC_Dec_DecodeFrame(dec, unit, &len, pcm, &bytes); });
    kvaac_fuzz::Check(result == 0 || result == -1 || result == KV_AAC_DEC_CONFIG_CHANGED ||
                          result == KV_AAC_DEC_BUFFER_TOO_SMALL,
                      "DecodeFrame result");
    if (result == 0) {
      kvaac_fuzz::Check(bytes >= 0 && bytes <= capacity, "DecodeFrame writes within the capacity");
      kvaac_fuzz::Check(len >= 0 && len <= given, "DecodeFrame consumes at most the bytes given");
    } else if (result == KV_AAC_DEC_BUFFER_TOO_SMALL) {
      kvaac_fuzz::Check(bytes == capacity && len == given, "a too-small buffer leaves the counts alone");
    } else if (result == KV_AAC_DEC_CONFIG_CHANGED) {
      kvaac_fuzz::Check(bytes == capacity && len == 0, "a configuration change consumes and writes nothing");
    }
  };

  for (const Unit& u : units) {
    if (u.reinit) {
      config = requested;
      static const int32_t kSbrModes[4] = {-1, 0, 5, 6};
      if (kSbrModes[u.change & 3] >= 0) config.sbrMode = kSbrModes[u.change & 3];
      request(&config, u.change);
      configured = Kv_AAC_Dec_Init(dec, &config) == 0;
      sizeOutput();
    } else if (u.lost) {
      decode(nullptr, 0);
    } else {
      decode(u.bytes.data(), u.bytes.length());
    }
  }
  decode(nullptr, 0);
  Kv_AAC_Dec_Delete(dec);
  return 0;
}
