// kvaacdec: command-line front end of the Kelvra AAC decoder.
//
//   kvaacdec info INPUT [--asc FILE | --asc-hex HEX]
//   kvaacdec decode INPUT -o OUTPUT [--asc FILE | --asc-hex HEX] [--channels 1|2]
//            [--rate 8000|16000] [--single-rate] [--drop LIST] [--conceal] [--no-drc]
//   kvaacdec decode INPUT -o OUTPUT (--asc FILE | --asc-hex HEX) --via-filter [--two-block]
//
// INPUT is an ADTS stream, an ADIF stream, or raw access units (each preceded
// by its size as a 4-byte little-endian integer) whose AudioSpecificConfig is
// given with --asc or --asc-hex.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kvaacdec/kv_aac_dec.h"
#include "pcm_sink.h"
#include "stream_input.h"
#ifdef KVAAC_WITH_FILTER
#include "via_filter.h"
#endif

namespace {

constexpr int kExitStream = 1;
constexpr int kExitUsage = 2;

void Usage() {
  std::fprintf(stderr,
               "usage: kvaacdec info INPUT [--asc FILE | --asc-hex HEX]\n"
               "       kvaacdec decode INPUT -o OUTPUT [--asc FILE | --asc-hex HEX] [--channels 1|2]\n"
               "                [--rate 8000|16000] [--single-rate] [--drop LIST] [--conceal] [--no-drc]\n"
               "       kvaacdec decode INPUT -o OUTPUT (--asc FILE | --asc-hex HEX) --via-filter [--two-block]\n"
               "  INPUT: ADTS (.aac), ADIF (.adif) or raw access units (.au, 4-byte LE size before each unit)\n"
               "  --asc FILE       AudioSpecificConfig of a raw access-unit INPUT\n"
               "  --asc-hex HEX    the same, as hexadecimal digits\n"
               "  -o OUTPUT        .wav for a WAV file, anything else raw interleaved s16le ('-': stdout)\n"
               "  --channels N     output channels: 1 downmixes stereo, 2 duplicates mono\n"
               "  --rate R         output rate 8000 or 16000 (band-replication streams)\n"
               "  --single-rate    run band replication at the core rate\n"
               "  --drop LIST      feed these access units as lost: i,j,k | every:K | random:P:SEED\n"
               "  --conceal        feed units that fail to parse as lost (concealed)\n"
               "  --no-drc         ignore the stream's dynamic range control (level and compression gains)\n"
               "  --via-filter     decode raw access units through the media filter, ten per input sample\n"
               "  --two-block      give the filter the first access unit beside the configuration\n");
}

struct Options {
  std::string verb;
  std::string input;
  std::string ascFile;
  std::string ascHex;
  std::string output;
  int channels = 0;
  int rate = 0;
  bool singleRate = false;
  std::string drop;
  bool conceal = false;
  bool noDrc = false;
  bool viaFilter = false;
  bool twoBlock = false;
};

bool ParseInt(const std::string& s, long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = std::strtol(s.c_str(), &end, 10);
  return end && *end == '\0';
}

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
    } else if (a == "-o" && o->verb == "decode") {
      if (!value(&o->output)) return false;
    } else if ((a == "--channels" || a == "--rate") && o->verb == "decode") {
      std::string v;
      long n;
      if (!value(&v)) return false;
      const bool ok = ParseInt(v, &n) && (a == "--channels" ? (n == 1 || n == 2) : (n == 8000 || n == 16000));
      if (!ok) {
        std::fprintf(stderr, "kvaacdec: %s: invalid value %s\n", a.c_str(), v.c_str());
        return false;
      }
      (a == "--channels" ? o->channels : o->rate) = (int)n;
    } else if (a == "--single-rate" && o->verb == "decode") {
      o->singleRate = true;
    } else if (a == "--conceal" && o->verb == "decode") {
      o->conceal = true;
    } else if (a == "--no-drc" && o->verb == "decode") {
      o->noDrc = true;
    } else if ((a == "--via-filter" || a == "--two-block") && o->verb == "decode") {
      (a == "--via-filter" ? o->viaFilter : o->twoBlock) = true;
    } else if (a == "--drop" && o->verb == "decode") {
      if (!value(&o->drop)) return false;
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
  if (o->verb == "decode" && o->output.empty()) {
    std::fprintf(stderr, "kvaacdec: decode needs -o OUTPUT\n");
    return false;
  }
  if (o->twoBlock && !o->viaFilter) {
    std::fprintf(stderr, "kvaacdec: --two-block needs --via-filter\n");
    return false;
  }
  if (o->viaFilter && (o->channels || o->rate || o->singleRate || !o->drop.empty() || o->conceal || o->noDrc)) {
    std::fprintf(stderr, "kvaacdec: --via-filter takes no decoder options (the filter has no settings)\n");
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

  // ADTS headers and implicit configurations cannot announce band
  // replication or parametric stereo: the first access unit tells.
  *config = AacStreamConfig{};
  int32_t result = -1;
  if (in->transport == kvaacdec::Transport::kRaw) {
    int32_t len = (int32_t)in->asc.size();
    const uint8_t* unit = in->units.empty() ? nullptr : in->bytes.data() + in->units[0].offset;
    const int32_t unitSize = in->units.empty() ? 0 : (int32_t)in->units[0].size;
    result = in->asc.empty() ? -1 : Kv_AAC_Dec_ParseConfigAndProbe(in->asc.data(), &len, config, 0, unit, unitSize);
  } else if (in->transport == kvaacdec::Transport::kAdts) {
    const kvaacdec::AccessUnit& first = in->units[0];
    int32_t len = (int32_t)first.size;
    result = Kv_AAC_Dec_ParseConfigAndProbe(in->bytes.data() + first.offset, &len, config, 1, nullptr, 0);
  } else {
    int32_t len = (int32_t)std::min<size_t>(in->bytes.size(), 1u << 20);
    result = Kv_AAC_Dec_ParseConfigAndProbe(in->bytes.data(), &len, config, 1, nullptr, 0);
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


// The set of access units to feed as lost, from --drop: "i,j,k", "every:K"
// (units K-1, 2K-1, ...) or "random:P:SEED" (each unit with probability P %).
bool ParseDrop(const std::string& list, size_t units, std::vector<bool>* lost) {
  lost->assign(units, false);
  if (list.empty()) return true;
  long v;
  if (list.rfind("every:", 0) == 0) {
    if (!ParseInt(list.substr(6), &v) || v < 1) return false;
    for (size_t i = (size_t)v - 1; i < units; i += (size_t)v) (*lost)[i] = true;
    return true;
  }
  if (list.rfind("random:", 0) == 0) {
    const std::string rest = list.substr(7);
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) return false;
    const std::string percent = rest.substr(0, colon);  // strtod's end pointer points into it
    char* end = nullptr;
    const double p = std::strtod(percent.c_str(), &end);
    long seed;
    if (percent.empty() || !end || *end != '\0' || p < 0 || p > 100 || !ParseInt(rest.substr(colon + 1), &seed))
      return false;
    std::mt19937 rng((uint32_t)seed);
    std::uniform_real_distribution<double> u(0.0, 100.0);
    for (size_t i = 0; i < units; ++i) (*lost)[i] = u(rng) < p;
    return true;
  }
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (!ParseInt(list.substr(start, comma - start), &v) || v < 0) return false;
    if ((size_t)v < units) (*lost)[(size_t)v] = true;
    start = comma + 1;
  }
  return true;
}

// --conceal: whether a unit is worth decoding: it must parse (a parse-only
// pass of the first-frame probe, which checks the syntax and the Huffman codes).
bool UnitLooksIntact(const kvaacdec::StreamInput& in, const kvaacdec::AccessUnit& u) {
  const uint8_t* p = in.bytes.data() + u.offset;
  AacStreamConfig probe{};
  if (in.transport == kvaacdec::Transport::kAdts) {
    int32_t len = (int32_t)u.size;
    return Kv_AAC_Dec_ParseConfigAndProbe(p, &len, &probe, 1, nullptr, 0) == 0;
  }
  int32_t len = (int32_t)in.asc.size();
  return Kv_AAC_Dec_ParseConfigAndProbe(in.asc.data(), &len, &probe, 0, p, (int32_t)u.size) == 0;
}

int Decode(const Options& o) {
  kvaacdec::StreamInput in;
  AacStreamConfig config;
  if (int status = Configure(o, &in, &config)) return status;
  if (o.viaFilter) {
#ifdef KVAAC_WITH_FILTER
    return kvaacdec::DecodeViaFilter(in, o.input, o.output, o.twoBlock);
#else
    std::fprintf(stderr, "kvaacdec: this build has no media filter\n");
    return kExitUsage;
#endif
  }
  if (o.channels) config.channels = o.channels;
  if (o.rate) config.outRate = o.rate;
  if (o.singleRate) config.singleRate = 1;

  AacDecInstance* dec = nullptr;
  if (Kv_AAC_Dec_Create(&dec, KV_AAC_DEC_LEVEL_SBR_PS) != 0) {
    std::fprintf(stderr, "kvaacdec: out of memory\n");
    return kExitStream;
  }
  if (Kv_AAC_Dec_Init(dec, &config) != 0) {
    std::fprintf(stderr, "kvaacdec: %s: the decoder refuses this configuration\n", o.input.c_str());
    Kv_AAC_Dec_Delete(dec);
    return kExitStream;
  }
  if (o.noDrc) Kv_AAC_Dec_SetDrc(dec, 0);
  const int outChannels = config.channels;
  kvaacdec::PcmSink sink;
  if (!sink.Open(o.output, outChannels, config.outRate)) {
    std::fprintf(stderr, "kvaacdec: %s: cannot write file\n", o.output.c_str());
    Kv_AAC_Dec_Delete(dec);
    return kExitStream;
  }

  // Access units: for ADIF they are found one by one as the decoder consumes them.
  const bool adif = in.transport == kvaacdec::Transport::kAdif;
  std::vector<bool> lost;
  if (adif && !o.drop.empty()) {
    std::fprintf(stderr, "kvaacdec: --drop needs ADTS or raw access units (ADIF units have no sizes)\n");
    sink.Close();
    Kv_AAC_Dec_Delete(dec);
    return kExitUsage;
  }
  if (!ParseDrop(o.drop, adif ? (size_t)1 << 20 : in.units.size(), &lost)) {
    std::fprintf(stderr, "kvaacdec: --drop: invalid list %s\n", o.drop.c_str());
    sink.Close();
    Kv_AAC_Dec_Delete(dec);
    return kExitUsage;
  }
  std::vector<int16_t> pcm((size_t)std::max(config.outBytes, 4 * 2048 * 2) / 2 + 16);
  size_t failed = 0, decoded = 0, concealed = 0;
  std::vector<size_t> firstFailures;
  bool writeError = false;
  auto feed = [&](const uint8_t* data, int32_t* length) {
    int32_t bytes = (int32_t)(pcm.size() * 2);
    const int32_t result = Kv_AAC_Dec_DecodeFrame(dec, data, length, pcm.data(), &bytes);
    if (result == -2002) bytes = 0;
    if (result == 0 || result == -1) {
      if (result != 0) bytes = bytes == (int32_t)(pcm.size() * 2) ? 0 : bytes;
      if (!sink.Write(pcm.data(), (size_t)bytes / 2)) writeError = true;
    }
    return result;
  };
  auto fail = [&](size_t index) {
    ++failed;
    if (firstFailures.size() < 8) firstFailures.push_back(index);
  };

  size_t index = 0;
  if (adif) {
    size_t pos = in.adifPayload;
    while (pos < in.bytes.size() && !writeError) {
      int32_t len = (int32_t)std::min<size_t>(in.bytes.size() - pos, 1u << 20);
      const int32_t result = feed(in.bytes.data() + pos, &len);
      if (result != 0 || len <= 0) {
        fail(index);
        break;  // without unit sizes there is no way to find the next unit
      }
      pos += (size_t)len;
      ++index;
      ++decoded;
    }
  } else {
    auto feedLost = [&] {
      int32_t len = 0;
      // Before the first decoded unit there is nothing to conceal from:
      // a silent frame keeps the output aligned with the input.
      if (feed(nullptr, &len) != 0 && decoded == 0) {
        std::vector<int16_t> silence((size_t)config.outBytes / 2, 0);
        if (!sink.Write(silence.data(), silence.size())) writeError = true;
      }
    };
    const bool adts = in.transport == kvaacdec::Transport::kAdts;
    for (; index < in.units.size() && !writeError; ++index) {
      const kvaacdec::AccessUnit& u = in.units[index];
      const uint8_t* data = in.bytes.data() + u.offset;
      if (!lost[index] && o.conceal && !UnitLooksIntact(in, u)) {
        lost[index] = true;
        ++concealed;
      }
      // An ADTS frame carries up to four raw data blocks, one call each; a
      // lost frame is that many lost calls.
      const int blocks = adts ? (data[6] & 3) + 1 : 1;
      int block = 0;
      bool broken = lost[index];
      if (!lost[index]) {
        size_t done = 0;
        for (; block < blocks && (block == 0 || done < u.size); ++block) {
          int32_t len = (int32_t)(u.size - done);
          if (feed(data + done, &len) != 0) {
            // The rest of the frame cannot be located: its blocks count as lost.
            fail(index);
            ++block;
            broken = true;
            break;
          }
          ++decoded;
          done += (size_t)len;
        }
      }
      // A frame whose blocks all decoded and used up its bytes held no more,
      // whatever a damaged header announced: concealing the rest would only
      // shift the output.
      if (broken)
        for (; block < blocks; ++block) feedLost();
    }
  }
  // The decoder runs one unit behind: one call without data outputs the last.
  int32_t zero = 0;
  if (index > 0) feed(nullptr, &zero);

  const bool closed = sink.Close();
  Kv_AAC_Dec_Delete(dec);
  if (writeError || !closed) {
    std::fprintf(stderr, "kvaacdec: %s: write failed\n", o.output.c_str());
    return kExitStream;
  }
  if (concealed) std::fprintf(stderr, "kvaacdec: %s: %zu damaged access unit(s) concealed\n", o.input.c_str(), concealed);
  if (failed) {
    std::fprintf(stderr, "kvaacdec: %s: %zu access unit(s) failed to decode (first:", o.input.c_str(), failed);
    for (size_t f : firstFailures) std::fprintf(stderr, " %zu", f);
    std::fprintf(stderr, ")\n");
  }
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
  if (o.verb == "decode") return Decode(o);
  std::fprintf(stderr, "kvaacdec: unknown command %s\n", o.verb.c_str());
  Usage();
  return kExitUsage;
}
