// kvaacdec: command-line front end of the Kelvra AAC decoder.
//
//   kvaacdec info INPUT [--asc FILE | --asc-hex HEX]
//
// INPUT is an ADTS stream, an ADIF stream, or raw access units (each preceded
// by its size as a 4-byte little-endian integer) whose AudioSpecificConfig is
// given with --asc or --asc-hex.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/kv_aac_dec.h"
#include "stream_input.h"

namespace {

constexpr int kExitStream = 1;
constexpr int kExitUsage = 2;

void Usage() {
  std::fprintf(stderr,
               "usage: kvaacdec info INPUT [--asc FILE | --asc-hex HEX]\n"
               "  INPUT: ADTS (.aac), ADIF (.adif) or raw access units (.au, 4-byte LE size before each unit)\n"
               "  --asc FILE     AudioSpecificConfig of a raw access-unit INPUT\n"
               "  --asc-hex HEX  the same, as hexadecimal digits\n");
}

struct Options {
  std::string verb;
  std::string input;
  std::string ascFile;
  std::string ascHex;
};

// Parses argv; false (after printing why) on bad usage.
bool ParseArgs(int argc, char** argv, Options* o) {
  if (argc < 2) return false;
  o->verb = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* dst) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kvaacdec: %s needs a value\n", a.c_str());
        return false;
      }
      *dst = argv[++i];
      return true;
    };
    if (a == "--asc") {
      if (!value(&o->ascFile)) return false;
    } else if (a == "--asc-hex") {
      if (!value(&o->ascHex)) return false;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "kvaacdec: unknown option %s\n", a.c_str());
      return false;
    } else if (o->input.empty()) {
      o->input = a;
    } else {
      std::fprintf(stderr, "kvaacdec: unexpected argument %s\n", a.c_str());
      return false;
    }
  }
  if (o->input.empty()) {
    std::fprintf(stderr, "kvaacdec: no INPUT given\n");
    return false;
  }
  if (!o->ascFile.empty() && !o->ascHex.empty()) {
    std::fprintf(stderr, "kvaacdec: give --asc or --asc-hex, not both\n");
    return false;
  }
  return true;
}

// Opens the input and parses its configuration. Returns 0, or an exit status
// after printing the problem.
int Configure(const Options& o, kvaacdec::StreamInput* in, AacStreamConfig* config) {
  std::string error;
  if (!kvaacdec::OpenStream(o.input, in, &error)) {
    std::fprintf(stderr, "kvaacdec: %s: %s\n", o.input.c_str(), error.c_str());
    return kExitStream;
  }
  const bool haveAsc = !o.ascFile.empty() || !o.ascHex.empty();
  if (in->transport == kvaacdec::Transport::kRaw) {
    if (!haveAsc) {
      std::fprintf(stderr, "kvaacdec: %s: raw access units need --asc FILE or --asc-hex HEX\n", o.input.c_str());
      return kExitUsage;
    }
    if (!o.ascFile.empty() && !kvaacdec::ReadFile(o.ascFile, &in->asc)) {
      std::fprintf(stderr, "kvaacdec: %s: cannot read file\n", o.ascFile.c_str());
      return kExitStream;
    }
    if (!o.ascHex.empty() && !kvaacdec::ParseHex(o.ascHex, &in->asc)) {
      std::fprintf(stderr, "kvaacdec: --asc-hex: not a hexadecimal byte string: %s\n", o.ascHex.c_str());
      return kExitUsage;
    }
  } else if (haveAsc) {
    std::fprintf(stderr, "kvaacdec: %s: an %s stream carries its own configuration; --asc is for raw access units\n",
                 o.input.c_str(), kvaacdec::TransportName(in->transport));
    return kExitUsage;
  }

  *config = AacStreamConfig{};
  int32_t result = -1;
  if (in->transport == kvaacdec::Transport::kRaw) {
    int32_t len = (int32_t)in->asc.size();
    result = in->asc.empty() ? -1 : Kv_AAC_Dec_ParseConfig(in->asc.data(), &len, config, 0);
  } else if (in->transport == kvaacdec::Transport::kAdts) {
    const kvaacdec::AccessUnit& first = in->units[0];
    int32_t len = (int32_t)first.size;
    result = Kv_AAC_Dec_ParseConfig(in->bytes.data() + first.offset, &len, config, 1);
  } else {
    int32_t len = (int32_t)std::min<size_t>(in->bytes.size(), 1u << 20);
    result = Kv_AAC_Dec_ParseConfig(in->bytes.data(), &len, config, 1);
    in->adifPayload = (size_t)len;
  }
  if (result != 0) {
    std::fprintf(stderr, "kvaacdec: %s: cannot configure the decoder: unsupported or invalid %s configuration\n",
                 o.input.c_str(), kvaacdec::TransportName(in->transport));
    return kExitStream;
  }
  return 0;
}

void PrintConfig(const char* prefix, const AacStreamConfig& c, bool all) {
  if (all) {
    std::printf("%sprofile=%d\n", prefix, c.profile);
    std::printf("%ssampleRate=%d\n", prefix, c.sampleRate);
    std::printf("%schannels=%d\n", prefix, c.channels);
    std::printf("%ssbrMode=%d\n", prefix, c.sbrMode);
  }
  if (all) std::printf("%ssingleRate=%d\n", prefix, c.singleRate);
  std::printf("%soutRate=%d\n", prefix, c.outRate);
  if (!all) std::printf("%ssingleRate=%d\n", prefix, c.singleRate);
  std::printf("%soutBytes=%d\n", prefix, c.outBytes);
  if (all) std::printf("%sframeLength=%d\n", prefix, c.frameLength);
}

int Info(const Options& o) {
  kvaacdec::StreamInput in;
  AacStreamConfig config;
  if (int status = Configure(o, &in, &config)) return status;
  std::printf("transport=%s\n", kvaacdec::TransportName(in.transport));
  PrintConfig("", config, true);
  AacDecInstance* dec = nullptr;
  if (Kv_AAC_Dec_Create(&dec, KV_AAC_DEC_LEVEL_SBR_PS) != 0) {
    std::fprintf(stderr, "kvaacdec: out of memory\n");
    return kExitStream;
  }
  AacStreamConfig initConfig = config;
  const int32_t result = Kv_AAC_Dec_Init(dec, &initConfig);
  Kv_AAC_Dec_Delete(dec);
  if (result != 0) {
    std::fprintf(stderr, "kvaacdec: %s: the decoder refuses this configuration\n", o.input.c_str());
    return kExitStream;
  }
  PrintConfig("init.", initConfig, false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    Usage();
    return 0;
  }
  if (!ParseArgs(argc, argv, &o)) {
    Usage();
    return kExitUsage;
  }
  if (o.verb == "info") return Info(o);
  std::fprintf(stderr, "kvaacdec: unknown command %s\n", o.verb.c_str());
  Usage();
  return kExitUsage;
}
