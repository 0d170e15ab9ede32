// Decodes an ADTS stream of single-block frames to raw PCM through the
// installed static library (consumer INPUT OUTPUT).
#include <kvaacdec/kv_aac_dec.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  AacStreamConfig config{};
  int32_t length = (int32_t)data.size();
  if (data.empty() || Kv_AAC_Dec_ParseConfigAndProbe(data.data(), &length, &config, 1, nullptr, 0) != 0) return 1;
  AacDecInstance* dec = nullptr;
  if (Kv_AAC_Dec_Create(&dec, KV_AAC_DEC_LEVEL_SBR_PS) != 0 || Kv_AAC_Dec_Init(dec, &config) != 0) return 1;
  std::vector<int16_t> pcm((size_t)config.outBytes / 2);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) return 1;
  size_t pos = 0;
  bool any = false;
  // An ADTS header takes at least 7 bytes, so a shorter tail cannot begin a frame and ends the
  // loop.
  while (pos + 7 <= data.size()) {
    // consumed goes in as the bytes left and comes back as the bytes used. A result of zero or
    // less ends the program, since pos would otherwise never advance.
    int32_t consumed = (int32_t)(data.size() - pos), bytes = config.outBytes;
    if (Kv_AAC_Dec_DecodeFrame(dec, data.data() + pos, &consumed, pcm.data(), &bytes) != 0 || consumed <= 0) return 1;
    std::fwrite(pcm.data(), 1, (size_t)bytes, out);
    pos += (size_t)consumed;
    any = true;
  }
  int32_t none = 0, bytes = config.outBytes;
  // A last call without input: its PCM is appended when it succeeds, and a failure here does not
  // change the exit status.
  if (any && Kv_AAC_Dec_DecodeFrame(dec, nullptr, &none, pcm.data(), &bytes) == 0)
    std::fwrite(pcm.data(), 1, (size_t)bytes, out);
  Kv_AAC_Dec_Delete(dec);
  return std::fclose(out) == 0 ? 0 : 1;
}
