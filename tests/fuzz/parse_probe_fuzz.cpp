// Fuzz target: Kv_AAC_Dec_ParseConfigAndProbe. Byte 0 picks the mode (even:
// raw AudioSpecificConfig, odd: ADIF/ADTS header); byte 1 is the length of
// the configuration that follows; the rest is the access unit to probe. In
// header mode the decoder probes the bytes after the header, so the
// configuration buffer then holds both parts; the probe unit is passed too
// (the decoder must ignore it). Each part lives in a buffer of its own size.
// Each probe runs twice, with the scratch buffer the probe allocates filled
// with different bytes: the outcome must not depend on them.
#include "fuzz_common.h"

namespace {

struct Outcome {
  int32_t result, length;
  AacStreamConfig config;
  bool operator==(const Outcome& o) const {
    return result == o.result && length == o.length && std::memcmp(&config, &o.config, sizeof config) == 0;
  }
};

// Runs probe with two fillings of the decoder's allocations and checks that they agree.
template <typename F>
void Twice(F&& probe) {
  Outcome a{}, b{};
  kvaac_fuzz::AllocationGuard::FillByte() = 0x00;
  probe(&a);
  kvaac_fuzz::AllocationGuard::FillByte() = 0xA7;
  probe(&b);
  kvaac_fuzz::Check(a == b, "ParseConfigAndProbe does not depend on memory it never wrote");
  kvaac_fuzz::Check(a.length >= 0, "ParseConfigAndProbe: bytes occupied is not negative");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kvaac_fuzz::AllocationGuard guard;
  kvaac_fuzz::Input in(data, size);
  const uint32_t mode = in.Byte();
  const int32_t headerMode = (int32_t)(mode & 1);
  const size_t configLength = in.Byte();
  if (headerMode == 0) {
    const kvaac_fuzz::HeapBytes config = in.Take(configLength);
    const kvaac_fuzz::HeapBytes unit = in.Take(in.left());
    // Bit 1 of the mode byte: probe with a missing unit instead.
    const bool noUnit = (mode & 2) != 0;
    Twice([&](Outcome* o) {
      o->length = config.length();
      o->result = Kv_AAC_Dec_ParseConfigAndProbe(config.data(), &o->length, &o->config, 0,
                                                 noUnit ? nullptr : unit.data(), noUnit ? 0 : unit.length());
    });
  } else {
    const uint8_t* start = in.here();
    const size_t all = in.left();
    const kvaac_fuzz::HeapBytes whole(start, all);
    const kvaac_fuzz::HeapBytes unit(start + (configLength < all ? configLength : all),
                                     configLength < all ? all - configLength : 0);
    Twice([&](Outcome* o) {
      o->length = whole.length();
      o->result = Kv_AAC_Dec_ParseConfigAndProbe(whole.data(), &o->length, &o->config, 1, unit.data(), unit.length());
    });
  }
  return 0;
}
