// Fuzz target: Kv_AAC_Dec_ParseConfig. The first input byte picks the mode
// (even: a raw AudioSpecificConfig, odd: a buffer starting with an ADIF or
// ADTS header); the rest is the configuration, in a buffer of its own size.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvaac_fuzz::Input in(data, size);
  const int32_t headerMode = (int32_t)(in.Byte() & 1);
  const kvaac_fuzz::HeapBytes config = in.Take(in.left());

  AacStreamConfig c{};
  int32_t length = config.length();
  Kv_AAC_Dec_ParseConfig(config.data(), &length, &c, headerMode);
  kvaac_fuzz::Check(length >= 0, "ParseConfig: bytes occupied is not negative");

  // A missing length or configuration record is refused.
  AacStreamConfig unused{};
  kvaac_fuzz::Check(Kv_AAC_Dec_ParseConfig(config.data(), nullptr, &unused, headerMode) == -1,
                    "ParseConfig without a length pointer fails");
  length = config.length();
  kvaac_fuzz::Check(Kv_AAC_Dec_ParseConfig(config.data(), &length, nullptr, headerMode) == -1,
                    "ParseConfig without a configuration record fails");
  return 0;
}
