// Fuzz target: an ADTS (or ADIF) byte stream decoded the way kvaacdec does
// it. ADTS: the stream is split into frames by their aac_frame_length
// (SplitAdts, skipping what is not a frame), the decoder is configured by
// ParseConfigAndProbe on the first frame, and every frame is decoded from a
// heap buffer of exactly its size, one call per raw data block. ADIF (the
// stream starts with "ADIF"): configured from the header, then the rest of
// the stream is fed call after call as the decoder consumes it. A final
// call without data flushes the pending unit.
#include <algorithm>
#include <vector>

#include "fuzz_common.h"
#include "stream_input.h"

namespace {

constexpr size_t kMaxFrames = 256;  // keeps one input's run short

struct Decoder {
  explicit Decoder(const AacStreamConfig& parsed) : config(parsed) {
    if (Kv_AAC_Dec_Create(&dec, KV_AAC_DEC_LEVEL_SBR_PS) != 0) return;
    ok = Kv_AAC_Dec_Init(dec, &config) == 0 && config.outBytes > 0 && config.outBytes <= 8192;
    if (ok) pcm.reset(new int16_t[(size_t)config.outBytes / 2]());
  }
  ~Decoder() {
    if (dec != nullptr) Kv_AAC_Dec_Delete(dec);
  }

  int32_t Decode(kvaac_fuzz::AllocationGuard& guard, const uint8_t* data, int32_t* length) {
    const int32_t given = *length;
    int32_t bytes = config.outBytes;
    const int32_t result =
        guard.Watch("Kv_AAC_Dec_DecodeFrame", [&] { return Kv_AAC_Dec_DecodeFrame(dec, data, length, pcm.get(), &bytes); });
    kvaac_fuzz::Check(result == 0 || result == -1 || result == KV_AAC_DEC_CONFIG_CHANGED ||
                          result == KV_AAC_DEC_BUFFER_TOO_SMALL,
                      "DecodeFrame result");
    if (result == KV_AAC_DEC_CONFIG_CHANGED)
      kvaac_fuzz::Check(*length == 0 && bytes == config.outBytes, "a configuration change consumes and writes nothing");
    if (result == 0) {
      kvaac_fuzz::Check(bytes >= 0 && bytes <= config.outBytes, "DecodeFrame writes within the capacity");
      kvaac_fuzz::Check(*length >= 0 && *length <= given, "DecodeFrame consumes at most the bytes given");
    }
    return result;
  }

  AacStreamConfig config;
  AacDecInstance* dec = nullptr;
  bool ok = false;
  std::unique_ptr<int16_t[]> pcm;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kvaac_fuzz::AllocationGuard guard;
  if (size >= 4 && data[0] == 'A' && data[1] == 'D' && data[2] == 'I' && data[3] == 'F') {
    const kvaac_fuzz::HeapBytes stream(data, size);
    AacStreamConfig parsed{};
    int32_t len = stream.length();
    if (Kv_AAC_Dec_ParseConfigAndProbe(stream.data(), &len, &parsed, 1, nullptr, 0) != 0) return 0;
    Decoder d(parsed);
    if (!d.ok) return 0;
    size_t pos = (size_t)len, calls = 0;
    while (pos < size && calls++ < kMaxFrames) {
      int32_t n = (int32_t)(size - pos);
      if (d.Decode(guard, stream.data() + pos, &n) != 0 || n <= 0) break;
      pos += (size_t)n;
    }
    int32_t zero = 0;
    d.Decode(guard, nullptr, &zero);
    return 0;
  }

  const std::vector<uint8_t> bytes(data, data + size);
  std::vector<kvaacdec::AccessUnit> frames;
  size_t skipped = 0;
  kvaacdec::SplitAdts(bytes, &frames, &skipped);
  if (frames.empty()) return 0;
  if (frames.size() > kMaxFrames) frames.resize(kMaxFrames);

  AacStreamConfig parsed{};
  {
    const kvaac_fuzz::HeapBytes first(data + frames[0].offset, frames[0].size);
    int32_t len = first.length();
    if (Kv_AAC_Dec_ParseConfigAndProbe(first.data(), &len, &parsed, 1, nullptr, 0) != 0) return 0;
  }
  Decoder d(parsed);
  if (!d.ok) return 0;
  for (const kvaacdec::AccessUnit& f : frames) {
    const kvaac_fuzz::HeapBytes frame(data + f.offset, f.size);
    // Up to four raw data blocks per frame, one call each; the rest of a
    // frame whose block failed cannot be located.
    const int blocks = (frame.data()[6] & 3) + 1;
    size_t done = 0;
    for (int block = 0; block < blocks && (block == 0 || done < frame.size()); ++block) {
      int32_t len = (int32_t)(frame.size() - done);
      if (d.Decode(guard, frame.data() + done, &len) != 0) break;
      done += (size_t)len;
    }
  }
  int32_t zero = 0;
  d.Decode(guard, nullptr, &zero);
  return 0;
}
