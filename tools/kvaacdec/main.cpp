// kvaacdec: command-line front end of the Kelvra AAC decoder.
//
//   kvaacdec decode INPUT [-o OUTPUT] [options]     decode to WAV or raw PCM
//   kvaacdec info INPUT [options]                   the stream's configuration and length
//   kvaacdec help [decode|info]                     usage on standard output
//
// INPUT is an ADTS stream (ID3v2 tags and junk before the first frame are
// skipped), an ADIF stream, raw access units (each preceded by its size as a
// 4-byte little-endian integer) whose AudioSpecificConfig is given with --asc
// or --asc-hex, or (when built with libavformat) a container: MP4/M4A,
// Matroska, MPEG-TS and whatever else libavformat demultiplexes. '-' reads
// ADTS or raw access units from standard input.
//
// Exit status: 0 every unit decoded (or was fed as lost on request), 1 the
// input cannot be read or decoded or the output cannot be written, 2 bad
// usage, 3 output written but incomplete (units failed to decode, the input
// is damaged or truncated, or its format changed and decoding stopped).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kvaacdec/kv_aac_dec.h"
#include "pcm_sink.h"
#include "stream_input.h"
#include "track_feed.h"
#include "unit_decoder.h"
#ifdef KVAAC_WITH_LIBAVFORMAT
#include "container_input.h"
#endif
#ifdef KVAAC_WITH_FILTER
#include "via_filter.h"
#endif

namespace {

using namespace kvaacdec;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitIncomplete = 3;

#ifdef KVAAC_WITH_LIBAVFORMAT
// Only picks the wording in PrintHelp. Which containers can be opened is settled by the
// preprocessor blocks in OpenInput, Info and Decode, so the two must keep testing the same macro.
constexpr bool kContainers = true;
#else
constexpr bool kContainers = false;
#endif

const char* const kUsage =
    "usage: kvaacdec decode INPUT [-o OUTPUT] [-y] [-q] [--wav] [--no-gapless] [--track N]\n"
    "                [--asc FILE | --asc-hex HEX] [--channels 1|2] [--rate 8000|16000]\n"
    "                [--single-rate] [--drop LIST] [--conceal] [--no-drc]\n"
    "       kvaacdec decode INPUT -o OUTPUT (--asc FILE | --asc-hex HEX) --via-filter [--two-block]\n"
    "       kvaacdec info INPUT [--track N] [--asc FILE | --asc-hex HEX]\n"
    "       kvaacdec help [decode|info]\n";

// topic is "decode", "info" or empty, as ParseArgs leaves it in Options::verb. An empty topic
// prints every section; the usage lines and the exit statuses are printed for all three.
void PrintHelp(const std::string& topic) {
  std::printf("%s", kUsage);
  if (topic.empty() || topic == "decode" || topic == "info") {
    std::printf(
        "\nINPUT:\n"
        "  an ADTS stream (.aac; ID3v2 tags and junk before the first frame are skipped),\n"
        "  an ADIF stream (.adif), raw access units (4-byte little-endian size before each\n"
        "  unit) with --asc or --asc-hex, %s\n"
        "  '-' reads ADTS or raw access units from standard input.\n",
        kContainers ? "or a container libavformat reads (MP4/M4A, Matroska/WebM,\n  MPEG-TS, ...): its first AAC audio track or --track N."
                    : "(this build has no container support:\n  it was built without libavformat, so MP4/M4A, Matroska and MPEG-TS are not read).");
  }
  if (topic.empty() || topic == "decode") {
    std::printf(
        "\ndecode:\n"
        "  -o OUTPUT        .wav (any case) writes WAV (RF64 beyond 4 GiB), any other name raw\n"
        "                   interleaved s16le, '-' raw PCM on standard output (WAV with --wav);\n"
        "                   default: INPUT's name with .wav, beside it\n"
        "  -y               overwrite an existing output file\n"
        "  -q               no progress line or summary on a terminal\n"
        "  --wav            write WAV whatever the output's name\n"
        "  --no-gapless     keep every decoded sample (containers: no priming or padding removed)\n"
        "  --track N        the container's stream N (numbered from 0 as ffprobe does)\n"
        "  --asc FILE       AudioSpecificConfig of a raw access-unit INPUT\n"
        "  --asc-hex HEX    the same, as hexadecimal digits\n"
        "  --channels N     output channels: 1 downmixes stereo, 2 duplicates mono\n"
        "  --rate R         output rate 8000 or 16000 (band-replication streams only)\n"
        "  --single-rate    run band replication at the core rate\n"
        "  --drop LIST      feed these access units as lost: i,j,k | every:K | random:P:SEED\n"
        "  --conceal        feed units that fail to parse as lost (concealed)\n"
        "  --no-drc         ignore the stream's dynamic range control (level and compression gains)\n"
        "  --via-filter     decode raw access units through the media filter, ten per input sample\n"
        "  --two-block      give the filter the first access unit beside the configuration\n");
  }
  if (topic.empty() || topic == "info") {
    std::printf(
        "\ninfo: key=value lines: transport, container, profile, sampleRate, channels, sbrMode,\n"
        "  singleRate (1: output at the core rate; plain AAC always 1), outRate, outBytes,\n"
        "  frameLength, init.* (what a configured decoder produces), duration (s), accessUnits,\n"
        "  bitrate (bit/s, measured), and for containers gapless, encoderDelay, padding\n"
        "  (output samples dropped at the start and the end of a gapless decode).\n");
  }
  std::printf(
      "\nexit status: 0 success, 1 input or output failure (unreadable, unsupported, empty,\n"
      "  write error), 2 bad usage, 3 output written but incomplete (units failed to decode,\n"
      "  damaged or truncated input, or a format change that stopped the decode)\n");
}

// What ParseArgs made of the command line. Zero in settings.channels or settings.rate means the
// option was not given, which is how the --via-filter check and WarnRate read them.
struct Options {
  std::string verb;
  std::string input;
  std::string ascFile, ascHex;
  std::string output;
  // Tells an explicit -o from the name ParseArgs derives from INPUT. --via-filter and standard
  // input insist on the explicit one.
  bool outputGiven = false;
  // -1 means no --track. Stream 0 is a valid choice, so tests must be for >= 0, not for non-zero.
  int track = -1;
  DecoderSettings settings;
  // Kept as text: ParseArgs only validates it, and each decode path parses it again into a
  // DropPlan of its own.
  std::string drop;
  bool viaFilter = false, twoBlock = false;
  bool overwrite = false, quiet = false, wav = false, noGapless = false;
  bool help = false;
};

// One line naming the problem, with a pointer to the help.
bool UsageError(const std::string& what) {
  std::fprintf(stderr, "kvaacdec: %s (see kvaacdec --help)\n", what.c_str());
  // The constant false lets ParseArgs return the call itself. Decode, which needs an exit status,
  // drops it with a comma operator and returns kExitUsage.
  return false;
}

// Returns false once a message has been printed. With help set it returns true early, before the
// checks at the end, so input and output may then be empty and the caller must look at help first.
// A repeated option overwrites the earlier value.
bool ParseArgs(int argc, char** argv, Options* o) {
  if (argc < 2) return UsageError("no command given");
  o->verb = argv[1];
  if (o->verb == "-h" || o->verb == "--help" || o->verb == "help") {
    o->help = true;
    // "help info" moves the topic into verb. Any other word, and the -h and --help spellings
    // themselves, are cleared on the next line, which makes PrintHelp show everything.
    if (o->verb == "help" && argc >= 3) o->verb = argv[2];
    if (o->verb != "decode" && o->verb != "info") o->verb.clear();
    return true;
  }
  if (o->verb != "decode" && o->verb != "info") return UsageError("unknown command " + o->verb);
  const bool decode = o->verb == "decode";
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    std::string v;
    // Takes the next argument as the option's value and moves i onto it, so the loop's own ++i
    // then steps past it. The value is not checked for a leading dash, which is what lets "-o -"
    // name standard output.
    auto value = [&]() {
      if (i + 1 >= argc) return UsageError(a + " needs a value");
      v = argv[++i];
      return true;
    };
    uint64_t n = 0;
    if (a == "-h" || a == "--help") {
      o->help = true;
      return true;
    } else if (a == "--asc") {
      if (!value()) return false;
      o->ascFile = v;
    } else if (a == "--asc-hex") {
      if (!value()) return false;
      o->ascHex = v;
    } else if (a == "--track") {
      if (!value()) return false;
      if (!ParseUnsigned(v, 4095, &n)) return UsageError("--track: not a stream number: " + v);
      o->track = (int)n;
    } else if (decode && a == "-o") {
      if (!value()) return false;
      if (v.empty()) return UsageError("-o needs a file name");
      o->output = v;
      o->outputGiven = true;
    } else if (decode && (a == "--channels" || a == "--rate")) {
      if (!value()) return false;
      // n is compared only after ParseUnsigned has accepted the text. The branch serves both
      // options, so the name picks the permitted pair: 16000 passes for --rate and fails for
      // --channels.
      const bool ok = ParseUnsigned(v, 1000000, &n) && (a == "--channels" ? (n == 1 || n == 2) : (n == 8000 || n == 16000));
      if (!ok) return UsageError(a + ": invalid value " + v + (a == "--channels" ? " (1 or 2)" : " (8000 or 16000)"));
      (a == "--channels" ? o->settings.channels : o->settings.rate) = (int)n;
    } else if (decode && a == "--single-rate") {
      o->settings.singleRate = true;
    } else if (decode && a == "--conceal") {
      o->settings.conceal = true;
    } else if (decode && a == "--no-drc") {
      o->settings.noDrc = true;
    } else if (decode && a == "--via-filter") {
      o->viaFilter = true;
    } else if (decode && a == "--two-block") {
      o->twoBlock = true;
    } else if (decode && a == "--drop") {
      if (!value()) return false;
      // A throwaway plan: parsing here turns a bad list into a usage error before any file is
      // opened, and lets the later Parse calls on the same text go unchecked.
      DropPlan check;
      if (!check.Parse(v)) return UsageError("--drop: invalid list " + v + " (i,j,k | every:K | random:P:SEED)");
      o->drop = v;
    } else if (decode && a == "-y") {
      o->overwrite = true;
    } else if (decode && a == "-q") {
      o->quiet = true;
    } else if (decode && a == "--wav") {
      o->wav = true;
    } else if (decode && a == "--no-gapless") {
      o->noGapless = true;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      // A lone "-" is let through as INPUT. Decode-only options given to info also end here,
      // because their branches above test decode first; the message then says "for info".
      return UsageError("unknown option " + a + (decode ? "" : " for info"));
    } else if (o->input.empty()) {
      o->input = a;
    } else {
      return UsageError("unexpected argument " + a);
    }
  }
  // The checks on combinations wait until the loop is over because options may come in any order,
  // before or after INPUT.
  if (o->input.empty()) return UsageError("no INPUT given");
  if (o->twoBlock && !o->viaFilter) return UsageError("--two-block needs --via-filter");
  if (o->viaFilter && (o->settings.channels || o->settings.rate || o->settings.singleRate || !o->drop.empty() ||
                       o->settings.conceal || o->settings.noDrc))
    return UsageError("--via-filter takes no decoder options (the filter has no settings)");
  if (o->viaFilter && !o->outputGiven) return UsageError("--via-filter needs -o OUTPUT");
  if (!o->ascFile.empty() && !o->ascHex.empty()) return UsageError("give --asc or --asc-hex, not both");
  // info never needs an output name, and since it does not accept -o its outputGiven stays false;
  // hence the test of decode.
  if (decode && !o->outputGiven) {
    if (o->input == "-") return UsageError("decoding standard input needs -o OUTPUT");
    // INPUT's name with .wav, beside it.
    const size_t slash = o->input.find_last_of('/');
    const size_t dot = o->input.find_last_of('.');
    // A dot starts an extension only inside the last path component and not as its first character
    // after a slash. "a/b.aac" has slash 1 and dot 3, giving "a/b.wav"; "dir.d/song" has dot 3
    // before slash 5, giving "dir.d/song.wav"; "a/.hidden" has dot 2, not above 2, giving
    // "a/.hidden.wav".
    const bool ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    o->output = (ext ? o->input.substr(0, dot) : o->input) + ".wav";
  }
  return true;
}

// ---------------------------------------------------------------------------
// Terminal progress

double Seconds() {
  using namespace std::chrono;
  // The steady clock does not jump when the system time is set. Its starting point is arbitrary,
  // so only differences between two calls mean anything.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Formats m:ss.s, or h:mm:ss.s from an hour up. For 3725.5 the hours are 3725 / 3600 = 1, the
// minutes 62 % 60 = 2 and the seconds 3725.5 - 62 * 60 = 5.5, giving "1:02:05.5"; 83.5 gives
// "1:23.5".
std::string Clock(double s) {
  // Written as a negated comparison so that NaN, which compares false with everything, becomes 0
  // as negative values do. Converting NaN to long below would be undefined.
  if (!(s >= 0)) s = 0;
  char b[32];
  const long whole = (long)s;
  if (whole >= 3600)
    std::snprintf(b, sizeof b, "%ld:%02ld:%04.1f", whole / 3600, whole / 60 % 60, s - (double)(whole / 60 * 60));
  else
    std::snprintf(b, sizeof b, "%ld:%04.1f", whole / 60, s - (double)(whole / 60 * 60));
  return b;
}

// One status line on standard error, redrawn in place with a carriage return. Clear must run
// before other text goes to the terminal, which Finish does first of all. When disabled, Update
// does nothing but the elapsed time still counts from construction.
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled), start_(Seconds()) {}
  // position: seconds decoded; total: seconds in all (<= 0 unknown); fraction: of the input read.
  void Update(double position, double total, double fraction) {
    if (!enabled_) return;
    const double now = Seconds();
    if (now - last_ < 0.25) return;  // a few redraws a second
    last_ = now;
    std::string line = "kvaacdec: " + Clock(position);
    if (total > 0) line += " / " + Clock(total);
    // With a known total the percentage comes from decoded time, otherwise from the share of the
    // input read. Totals can be estimates, so the position may pass them; the printed figure is
    // capped at 100.
    const double pct = total > 0 ? 100.0 * position / total : 100.0 * fraction;
    char b[64];
    if (total > 0 || fraction > 0) {
      std::snprintf(b, sizeof b, "  %3d%%", (int)std::min(100.0, pct));
      line += b;
    }
    const double elapsed = now - start_;
    if (elapsed > 0) {
      std::snprintf(b, sizeof b, "  %.1fx real time", position / elapsed);
      line += b;
    }
    // A carriage return does not erase, so a shorter line is padded to the widest one drawn so
    // far. After a line of 40 characters, one of 36 gets 4 blanks; without them the old tail would
    // stay visible.
    if (line.size() < width_) line += std::string(width_ - line.size(), ' ');
    width_ = std::max(width_, line.size());
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }
  // Clears the line so that whatever follows starts clean.
  void Clear() {
    // Overwrites the widest line with blanks and returns to column 0. Nothing is written if
    // nothing was drawn, so redirected or quiet runs get no control characters.
    if (drawn_) std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
    drawn_ = false;
  }
  double elapsed() const { return Seconds() - start_; }

 private:
  bool enabled_;
  double start_, last_ = 0;
  size_t width_ = 0;
  bool drawn_ = false;
};

// ---------------------------------------------------------------------------
// Input

struct Input {
  std::string name;
  ByteSource src;
  // OpenInput may replace kind after sniffing: kRaw when a configuration was given for
  // unrecognised data, kContainer before libavformat tries the file. Later code goes by this final
  // value.
  Sniffed sniff;
  std::vector<uint8_t> asc;  // raw units
#ifdef KVAAC_WITH_LIBAVFORMAT
  // Set by OpenInput exactly when it leaves sniff.kind at kContainer. DecodeContainer and Info
  // dereference it on that condition alone.
  std::unique_ptr<ContainerReader> container;
#endif
};

// Zero becomes EIO, so a failure that left no error number is not reported as success.
std::string ErrnoText(int e) { return std::strerror(e != 0 ? e : EIO); }

// Prints the message and hands the status back, so a caller can report and return in one
// statement. Functions that use it return 0 to mean "carry on", hence the "if (int s = ...) return
// s;" pattern.
int InputError(const std::string& name, const std::string& what, int status = kExitFailure) {
  std::fprintf(stderr, "kvaacdec: %s: %s\n", name.c_str(), what.c_str());
  return status;
}

// Opens INPUT and works out what it is. Returns 0 or an exit status (after the message).
int OpenInput(const Options& o, Input* in) {
  in->name = o.input;
  // Cleared so that an Open that fails without setting errno is reported as EIO, not as some older
  // error.
  errno = 0;
  if (!in->src.Open(o.input)) return InputError(o.input, "cannot open: " + ErrnoText(errno));
  // A window after the ID3v2 tags (whose length the first 10 bytes tell):
  // 4 KiB tell most streams (a pipe's decode starts at once), 64 KiB the rest.
  in->src.Fill(10);
  // The cap of 16 MiB (16 << 20 bytes) bounds the window requested below, whatever length the tag
  // bytes claim.
  const size_t tags = std::min<size_t>(Id3v2Length(in->src.data(), in->src.available()), 16u << 20);
  size_t want = tags + (4u << 10);
  // Fill gives the number of bytes now at hand. Fewer than asked for means the input ended inside
  // the window, which is what the third argument of SniffInput passes on.
  size_t n = in->src.Fill(want);
  // A read error after some bytes arrived is not fatal here: what was read is still sniffed and
  // decoded, and DecodeElementary reports the error at the end.
  if (in->src.readError() != 0 && n == 0) return InputError(o.input, "cannot read: " + ErrnoText(in->src.readError()));
  if (n == 0) return InputError(o.input, "empty input");
  in->sniff = SniffInput(in->src.data(), n, n < want);
  // Widen the window only for a doubtful verdict and only if the first one was filled; with n
  // below want there is nothing more to read. Raw counts as doubtful, so it too gets a second
  // look.
  if ((in->sniff.kind == InputKind::kUnknown || in->sniff.kind == InputKind::kRaw) && n == want) {
    want = tags + (64u << 10);
    n = in->src.Fill(want);
    in->sniff = SniffInput(in->src.data(), n, n < want);
  }
  const bool haveAsc = !o.ascFile.empty() || !o.ascHex.empty();
  // A copy of what the bytes looked like. sniff.kind is rewritten below, while the error messages
  // still need to tell a recognised container from unknown data.
  const InputKind kind = in->sniff.kind;
  if (haveAsc && (kind == InputKind::kAdts || kind == InputKind::kAdif))
    return InputError(o.input,
                      std::string("an ") + (kind == InputKind::kAdts ? "ADTS" : "ADIF") +
                          " stream carries its own configuration; --asc is for raw access units",
                      kExitUsage);
  // Unknown data without --asc is let through with --track, because libavformat may still
  // recognise it as a container further down.
  if (o.track >= 0 && kind != InputKind::kContainer && (kind != InputKind::kUnknown || haveAsc))
    return InputError(o.input, "--track is for containers", kExitUsage);
  // ADTS and ADIF with --asc were turned away above, so the second half adds only unknown data: a
  // configuration given by the user makes it raw units.
  if (kind == InputKind::kRaw || (haveAsc && kind != InputKind::kContainer)) {
    in->sniff.kind = InputKind::kRaw;
    in->sniff.skip = 0;  // raw units start at the first byte
    if (!haveAsc)
      return InputError(o.input, "raw access units need --asc FILE or --asc-hex HEX", kExitUsage);
    if (!o.ascFile.empty() && !ReadFile(o.ascFile, &in->asc))
      return InputError(o.ascFile, "cannot read: " + ErrnoText(errno));
    if (!o.ascHex.empty() && !ParseHex(o.ascHex, &in->asc)) {
      std::fprintf(stderr, "kvaacdec: --asc-hex: not a hexadecimal byte string: %s (see kvaacdec --help)\n",
                   o.ascHex.c_str());
      return kExitUsage;
    }
    if (in->asc.empty()) return InputError(o.ascFile, "empty AudioSpecificConfig");
    return 0;
  }
  if (kind == InputKind::kAdts || kind == InputKind::kAdif) {
    // Moves past tags and junk, so that the readers and ConfigureElementary find the first frame
    // or the ADIF header at the start of the window.
    in->src.Skip(in->sniff.skip);
    return 0;
  }
  // With --asc only a recognised container can get here, since unknown data was taken as raw units
  // above.
  if (haveAsc) return InputError(o.input, "a container carries its own configuration; --asc is for raw access units", kExitUsage);
  // A container, or something only libavformat may know.
#ifdef KVAAC_WITH_LIBAVFORMAT
  if (in->src.isStdin())
    return InputError(o.input, kind == InputKind::kContainer
                                   ? "a " + in->sniff.containerName + " container cannot be read from standard input (give its file name)"
                                   : "not an ADTS or raw access-unit stream (standard input takes those only)");
  in->sniff.kind = InputKind::kContainer;
  // The reader opens the file by name and does not draw on in->src, so standard input had to be
  // refused before this point.
  in->container = std::make_unique<ContainerReader>();
  std::string error;
  if (!in->container->Open(o.input, o.track, &error)) {
    // Messages that begin with "libavformat" get the sniffed verdict put in front, so the user
    // learns whether the file was recognised at all. Other messages go out as they are.
    if (error.rfind("libavformat", 0) == 0)
      error = kind == InputKind::kContainer
                  ? "a damaged or truncated " + in->sniff.containerName + " file: " + error
                  : "not an ADTS, ADIF or raw access-unit file, nor a container: " + error;
    return InputError(o.input, error);
  }
  return 0;
#else
  if (kind == InputKind::kContainer)
    return InputError(o.input, "a " + in->sniff.containerName +
                                   " container: this build reads ADTS, ADIF and raw access units only (built without libavformat)");
  return InputError(o.input, "not an ADTS, ADIF or raw access-unit file (and this build reads no containers: built without libavformat)");
#endif
}

// Configuration of an elementary stream from its first unit. Returns 0 or an exit status.
int ConfigureElementary(const Input& in, const uint8_t* first, size_t firstSize, AacStreamConfig* config,
                        size_t* adifHeader) {
  *config = AacStreamConfig{};
  const InputKind kind = in.sniff.kind;
  StreamKind sk;
  if (kind == InputKind::kAdts) {
    AdtsHeader h;
    ReadAdtsHeader(first, firstSize, &h);
    // ADTS stores the audio object type less one in its profile field: profile 1 is object type 2,
    // AAC-LC. No separate core type can be read from the header, so both fields get the same
    // value.
    sk.objectType = sk.coreObjectType = h.profile + 1;
    sk.channelConfig = h.channelConfig;
  } else if (kind == InputKind::kRaw) {
    if (!ReadAscKind(in.asc.data(), in.asc.size(), &sk))
      return InputError(in.name, "the AudioSpecificConfig is too short (" + std::to_string(in.asc.size()) + " bytes)");
  }
  // For ADIF sk was never filled in, so the check is skipped and the decoder library alone judges
  // the header.
  if (kind != InputKind::kAdif) {
    // Asked before the library parses anything, so that a known unsupported stream gets its own
    // reason and not the general message below.
    const std::string why = UnsupportedReason(sk);
    if (!why.empty()) return InputError(in.name, why);
  }
  int32_t result;
  if (kind == InputKind::kRaw) {
    int32_t len = (int32_t)in.asc.size();
    // The configuration comes from the separate bytes, and the first access unit goes along for
    // the probe. In the other branch the unit itself carries the configuration in its header, so
    // the flag is 1 and no probe data is passed.
    result = Kv_AAC_Dec_ParseConfigAndProbe(in.asc.data(), &len, config, 0, first, (int32_t)firstSize);
  } else {
    // The limit of 1 << 20 bytes keeps the size well inside int32_t for the conversion.
    int32_t len = (int32_t)std::min<size_t>(firstSize, 1u << 20);
    result = Kv_AAC_Dec_ParseConfigAndProbe(first, &len, config, 1, nullptr, 0);
    // The call leaves the header's length in len. Only ADIF callers use it, to step over the
    // header before the first FeedAdif.
    if (adifHeader != nullptr) *adifHeader = (size_t)len;
  }
  if (result != 0)
    return InputError(in.name, std::string("cannot configure the decoder: unsupported or invalid ") +
                                   (kind == InputKind::kAdts ? "ADTS" : kind == InputKind::kAdif ? "ADIF" : "raw") +
                                   " configuration");
  return 0;
}

// ---------------------------------------------------------------------------
// Output

// Checks the output name against the input and existing files. Returns 0 or an exit status.
int CheckOutput(const Options& o) {
  if (o.output == "-") return 0;
  struct stat out, in;
  // A name that cannot be examined usually does not exist yet. Any other obstacle shows up when
  // the sink is opened.
  if (stat(o.output.c_str(), &out) != 0) return 0;
  // Compares device and inode, not names, so links and different spellings of the same path are
  // caught. It comes before the overwrite test, so -y cannot destroy the input either.
  if (o.input != "-" && stat(o.input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
    return InputError(o.output, "the output is the input file");
  if (S_ISDIR(out.st_mode)) return InputError(o.output, "is a directory");
  // Only regular files need -y; a device such as /dev/null or a named pipe can be written to
  // without it.
  if (S_ISREG(out.st_mode) && !o.overwrite) return InputError(o.output, "already exists (use -y to overwrite)");
  return 0;
}

// Filled by the decode loops and turned into messages by Finish, where each entry makes the exit
// status 3. Containers describe a truncated file in inputError, with packet counts, and leave
// truncated unset.
struct Outcome {
  std::string stopReason;  // decoding stopped early (format change, damaged input)
  bool truncated = false;  // the input ended inside a unit or box
  std::string inputError;  // a read error of the input
};

// Finishes a decode: closes the output, prints the summary and any failure
// lines, and returns the exit status.
int Finish(const Options& o, const Input& in, PcmSink* sink, const UnitDecoder& dec, uint64_t samplesOut,
           const Outcome& outcome, Progress* progress) {
  progress->Clear();
  const bool wroteAll = !dec.writeFailed();
  // Close is called even after a failed write, and its result is kept apart so that the test below
  // cannot short-circuit it. Closing may itself be where a write error first appears.
  const bool closed = sink->Close();
  if (!wroteAll || !closed) {
    const std::string why = ErrnoText(sink->error());
    std::string note;
    if (o.output != "-") {
      sink->Remove();
      struct stat st;
      // The note is printed only if the name is really gone, so the message does not claim a
      // removal that did not happen.
      if (stat(o.output.c_str(), &st) != 0) note = " (partial file removed)";
    }
    std::fprintf(stderr, "kvaacdec: %s: write failed: %s%s\n", o.output == "-" ? "standard output" : o.output.c_str(),
                 why.c_str(), note.c_str());
    return kExitFailure;
  }
  const DecodeStats& st = dec.stats();
  // Avoids a division by zero when no output rate is known.
  const int rate = dec.config().outRate > 0 ? dec.config().outRate : 1;
  const double seconds = (double)samplesOut / rate;
  int status = kExitOk;
  if (!outcome.inputError.empty()) {
    std::fprintf(stderr, "kvaacdec: %s: %s\n", in.name.c_str(), outcome.inputError.c_str());
    status = kExitIncomplete;
  }
  if (!outcome.stopReason.empty()) {
    std::fprintf(stderr, "kvaacdec: %s: %s\n", in.name.c_str(), outcome.stopReason.c_str());
    status = kExitIncomplete;
  }
  if (outcome.truncated) {
    std::fprintf(stderr, "kvaacdec: %s: truncated: the input ends inside an access unit\n", in.name.c_str());
    status = kExitIncomplete;
  }
  // Concealment was asked for with --conceal, so it is reported but leaves the status at 0, unlike
  // the failures below.
  if (st.concealed)
    std::fprintf(stderr, "kvaacdec: %s: %llu damaged access unit(s) concealed\n", in.name.c_str(),
                 (unsigned long long)st.concealed);
  if (st.failed) {
    std::string first;
    for (uint64_t f : st.firstFailures) {
      first += ' ';
      first += std::to_string(f);
    }
    std::fprintf(stderr, "kvaacdec: %s: %llu access unit(s) failed to decode (first:%s)\n", in.name.c_str(),
                 (unsigned long long)st.failed, first.c_str());
    status = kExitIncomplete;
  }
  // -q and a redirected standard error silence this summary only; the failure lines above are
  // printed regardless.
  if (isatty(2) && !o.quiet) {
    const double elapsed = progress->elapsed();
    char speed[32] = "";
    if (elapsed > 0) std::snprintf(speed, sizeof speed, ", %.0fx real time", seconds / elapsed);
    std::fprintf(stderr, "kvaacdec: %s: %s decoded (%s) to %s, %llu access units, %llu failed, %llu lost or concealed%s\n",
                 in.name.c_str(), Clock(seconds).c_str(), FormatName(rate, dec.outChannels()).c_str(),
                 o.output == "-" ? "standard output" : o.output.c_str(), (unsigned long long)st.units,
                 (unsigned long long)st.failed, (unsigned long long)st.lost, speed);
  }
  return status;
}

// Opens the output once the format is known. Returns 0 or an exit status.
int OpenOutput(const Options& o, int channels, int rate, PcmSink* sink) {
  // Nothing touches the output until the caller has a working decoder, so an input that cannot be
  // configured leaves an existing file alone, even with -y.
  if (int s = CheckOutput(o)) return s;
  // Standard output has no name to judge by, so it gets raw PCM unless --wav is given.
  const bool wav = o.wav || (o.output != "-" && IsWavName(o.output));
  if (!sink->Open(o.output, wav, channels, rate))
    return InputError(o.output == "-" ? "standard output" : o.output, "cannot write: " + ErrnoText(sink->error()));
  return 0;
}

void WarnRate(const Options& o, const Input& in, const UnitDecoder& dec) {
  // Compares the request with the rate the started decoder reports, so it must be called after
  // Start or Begin. A mismatch is only a warning and decoding continues.
  if (o.settings.rate && dec.config().outRate != o.settings.rate)
    std::fprintf(stderr, "kvaacdec: %s: --rate %d ignored: the 8/16 kHz converter runs with band replication only; output at %d Hz\n",
                 in.name.c_str(), o.settings.rate, dec.config().outRate);
}

// ---------------------------------------------------------------------------
// Elementary streams: ADTS, ADIF, raw units

int DecodeElementary(const Options& o, Input& in) {
  // The first unit is read before anything else because it settles the configuration; the same
  // unit is then the first one fed in the loop. Order matters throughout: configure, start the
  // decoder, open the output with the format it reports, decode, finish.
  const InputKind kind = in.sniff.kind;
  AdtsReader adts(&in.src);
  RawUnitReader raw(&in.src);
  Outcome outcome;
  const uint8_t* unit = nullptr;
  size_t size = 0;
  bool have = false;
  if (kind == InputKind::kAdts) {
    have = adts.Next(&unit, &size);
    if (!have) return InputError(in.name, "no ADTS frame found");
  } else if (kind == InputKind::kRaw) {
    have = raw.Next(&unit, &size, &outcome.truncated);
    if (!have) return InputError(in.name, outcome.truncated ? "truncated: no complete access unit" : "empty input");
  } else {
    unit = in.src.data();
    size = in.src.Fill(64u << 10);
  }
  AacStreamConfig config;
  size_t adifHeader = 0;
  if (int s = ConfigureElementary(in, unit, size, &config, &adifHeader)) return s;

  PcmSink sink;
  UnitDecoder dec;
  DropPlan drop;
  drop.Parse(o.drop);
  dec.SetDropPlan(&drop);
  std::string error;
  // The sink is handed over while still closed. Start settles the output rate and channel count,
  // which OpenOutput needs a few lines below, so no samples may be fed in between.
  if (!dec.Start(config, o.settings, &sink, &error)) return InputError(in.name, error);
  if (kind == InputKind::kRaw) dec.SetAsc(in.asc.data(), in.asc.size());
  if (kind == InputKind::kAdif && !o.drop.empty())
    return InputError(in.name, "--drop needs ADTS or raw access units (ADIF units have no sizes)", kExitUsage);
  WarnRate(o, in, dec);
  if (int s = OpenOutput(o, dec.outChannels(), dec.config().outRate, &sink)) return s;
  signal(SIGXFSZ, SIG_IGN);  // a file-size limit reports EFBIG instead

  Progress progress(isatty(2) && !o.quiet);
  const double inputSize = (double)in.src.fileSize();
  auto update = [&] {
    const double pos = (double)dec.samplesWritten() / std::max(1, dec.config().outRate);
    const double fraction = inputSize > 0 ? (double)in.src.position() / inputSize : 0;
    // The total is extrapolated: 30 s decoded after a quarter of the input gives 30 / 0.25 = 120
    // s. In the first thousandth of the input that would swing wildly, so 0 (unknown) is passed
    // and the percentage follows the bytes read.
    progress.Update(pos, fraction > 0.001 ? pos / fraction : 0, fraction);
  };

  if (kind == InputKind::kAdif) {
    in.src.Skip(adifHeader);
    while (!dec.writeFailed()) {
      const size_t n = in.src.Fill(64u << 10);
      if (n == 0) break;
      // FeedAdif reports how many bytes it used. Only those are skipped, so the rest stays in the
      // window and the next Fill tops it up.
      const size_t used = dec.FeedAdif(in.src.data(), n);
      if (used == 0) break;  // without unit sizes there is no way to find the next unit
      in.src.Skip(used);
      update();
    }
  } else {
    // The stream's format, from the ADTS headers: a change that lasts is a
    // new configuration (a damaged header is not).
    AdtsHeader current;
    if (kind == InputKind::kAdts) ReadAdtsHeader(unit, size, &current);
    while (have && !dec.writeFailed()) {
      AdtsHeader h;
      if (kind == InputKind::kAdts && ReadAdtsHeader(unit, size, &h) && AdtsHeaderLooksSound(h) &&
          (h.sfIndex != current.sfIndex || h.channelConfig != current.channelConfig || h.profile != current.profile)) {
        AdtsHeader next;
        AacStreamConfig changed{};
        int32_t len = (int32_t)size;
        // The change must be confirmed by the following frame, which has to show the same three
        // fields. If one header says 48 kHz between 44.1 kHz neighbours, the next one disagrees
        // and the unit is fed under the old configuration. With no following frame to look at, the
        // change is accepted.
        const bool lasting = !adts.PeekFollowing(&next) || (next.sfIndex == h.sfIndex &&
                                                             next.channelConfig == h.channelConfig && next.profile == h.profile);
        // A changed header that the library cannot parse is not treated as a new configuration;
        // the unit goes to Feed like any other.
        if (lasting && Kv_AAC_Dec_ParseConfigAndProbe(unit, &len, &changed, 1, nullptr, 0) == 0) {
          // Saved before Restart, after which dec reports the new configuration.
          const int oldRate = dec.config().outRate, oldChannels = dec.outChannels(), oldPerUnit = dec.samplesPerUnit();
          const std::string unitName = "access unit " + std::to_string(dec.stats().units);
          if (!dec.Restart(changed, &error)) {
            outcome.stopReason = unitName + " brings a configuration that cannot be decoded (" + error + "); decoding stops there";
            break;
          }
          current = h;
          // A new configuration with the same rate, channels and samples per unit, such as a mere
          // change of profile, carries on into the same output. Any other would put two formats
          // into one file.
          if (dec.config().outRate != oldRate || dec.outChannels() != oldChannels || dec.samplesPerUnit() != oldPerUnit) {
            outcome.stopReason = unitName + " changes the format from " + FormatName(oldRate, oldChannels) + " to " +
                                 FormatName(dec.config().outRate, dec.outChannels()) +
                                 "; decoding stops there (one output holds one format)";
            break;
          }
        }
      }
      dec.Feed(unit, size, kind == InputKind::kAdts);
      update();
      have = kind == InputKind::kAdts ? adts.Next(&unit, &size) : raw.Next(&unit, &size, &outcome.truncated);
    }
  }
  // Skipped after a stop: following a format change dec already holds the new configuration, which
  // the open output does not match.
  if (outcome.stopReason.empty()) dec.Finish();
  // The ADTS reader keeps this flag itself, while RawUnitReader::Next set it through its argument.
  // After an early stop the end of the input was not reached, so the flag is not consulted.
  if (kind == InputKind::kAdts && outcome.stopReason.empty() && adts.truncated()) outcome.truncated = true;
  // The loops take a read error for the end of the input, so it has to be asked for afterwards.
  if (in.src.readError() != 0) outcome.inputError = "read error: " + ErrnoText(in.src.readError());
  return Finish(o, in, &sink, dec, dec.samplesWritten(), outcome, &progress);
}

// ---------------------------------------------------------------------------
// Containers

#ifdef KVAAC_WITH_LIBAVFORMAT
int DecodeContainer(const Options& o, Input& in) {
  ContainerReader& c = *in.container;
  TrackPacket first;
  std::string readError;
  // Next returns false both at the end and on an error; only a non-empty readError tells them
  // apart, here and after the loop.
  if (!c.Next(&first, &readError))
    return InputError(in.name, readError.empty() ? "the AAC track has no packets" : readError);
  PcmSink sink;
  TrackFeed feed(o.settings, !o.noGapless);
  DropPlan drop;
  drop.Parse(o.drop);
  feed.SetDropPlan(&drop);
  std::string error;
  if (!feed.Begin(c.info(), first, &sink, &error)) return InputError(in.name, error);
  const UnitDecoder& dec = feed.decoder();
  WarnRate(o, in, dec);
  if (int s = OpenOutput(o, dec.outChannels(), dec.config().outRate, &sink)) return s;
  // With the signal ignored, exceeding the file-size limit makes the write fail, which Finish can
  // report; the default action would kill the process.
  signal(SIGXFSZ, SIG_IGN);

  Progress progress(isatty(2) && !o.quiet);
  // The gapless length counts samples at the decode rate, so it is divided by that and not by the
  // output rate: 441000 samples at 44100 Hz are 10 s. Without it the container's own duration
  // serves.
  const double total = feed.gapless().length > 0 ? (double)feed.gapless().length / dec.decodeRate() : c.durationSeconds();
  Outcome outcome;
  // Begin used the first packet to set up the decoder; the loop starts with the same packet so
  // that it also goes through Packet like the later ones.
  TrackPacket p = first;
  bool have = true;
  while (have && !dec.writeFailed()) {
    if (!feed.Packet(p)) {
      outcome.stopReason = feed.stopReason();
      break;
    }
    // The position counts samples that passed the trimmer, so priming removed at the start does
    // not show up as decoded time.
    progress.Update((double)feed.trimmer()->passed() / std::max(1, dec.config().outRate), total, c.progress());
    have = c.Next(&p, &readError);
  }
  if (outcome.stopReason.empty()) feed.End();
  outcome.inputError = readError;
  // Truncation is looked at only when neither a read error nor a stop already explains the early
  // end.
  if (readError.empty() && outcome.stopReason.empty() && c.Truncated()) {
    const int64_t declared = c.info().frames;
    // The declared count is left out when the container gives none: "after 950 of 1000 packets" or
    // just "after 950 packets".
    outcome.inputError = "truncated: the file ends after " + std::to_string(feed.packets()) +
                         (declared > 0 ? " of " + std::to_string(declared) : std::string()) + " packets";
  }
  // The length comes from the trimmer, so the summary shows what remains after gapless trimming.
  return Finish(o, in, &sink, dec, (uint64_t)feed.trimmer()->passed(), outcome, &progress);
}
#endif

// ---------------------------------------------------------------------------
// info

void PrintConfig(const char* prefix, const AacStreamConfig& c, bool all) {
  // Called twice by PrintConfigs: with all set for the configuration as parsed, and without it for
  // the "init." keys, where singleRate is printed exactly as Init left it.
  if (all) {
    std::printf("%sprofile=%d\n", prefix, c.profile);
    std::printf("%ssampleRate=%d\n", prefix, c.sampleRate);
    std::printf("%schannels=%d\n", prefix, c.channels);
    std::printf("%ssbrMode=%d\n", prefix, c.sbrMode);
    // Plain AAC always runs at the core rate, as the configured decoder says.
    std::printf("%ssingleRate=%d\n", prefix, c.sbrMode == 0 ? 1 : c.singleRate);
  }
  std::printf("%soutRate=%d\n", prefix, c.outRate);
  if (!all) std::printf("%ssingleRate=%d\n", prefix, c.singleRate);
  std::printf("%soutBytes=%d\n", prefix, c.outBytes);
  if (all) std::printf("%sframeLength=%d\n", prefix, c.frameLength);
}

// Prints the configuration and what Init makes of it. Returns 0 or an exit status.
int PrintConfigs(const Input& in, const char* transport, const char* container, const AacStreamConfig& config,
                 AacStreamConfig* init) {
  AacDecInstance* dec = nullptr;
  if (Kv_AAC_Dec_Create(&dec, KV_AAC_DEC_LEVEL_SBR_PS) != 0) return InputError(in.name, "out of memory");
  *init = config;
  // Init works on the copy and may change it, while config must stay as parsed because both are
  // printed.
  const int32_t result = Kv_AAC_Dec_Init(dec, init);
  // Deleted before the result is examined, so the refusal path does not leak the instance. The
  // keys are printed only after that, so a refused stream leaves no partial list on standard
  // output.
  Kv_AAC_Dec_Delete(dec);
  if (result != 0) return InputError(in.name, "the decoder refuses this configuration");
  std::printf("transport=%s\ncontainer=%s\n", transport, container);
  PrintConfig("", config, true);
  PrintConfig("init.", *init, false);
  return 0;
}

void PrintLength(double seconds, uint64_t units, uint64_t bytes) {
  std::printf("duration=%.3f\naccessUnits=%llu\n", seconds, (unsigned long long)units);
  // Bytes times 8 over the duration, rounded: 160000 bytes in 10 s give 128000. An unknown
  // duration gives 0 and no division.
  std::printf("bitrate=%lld\n", seconds > 0 ? (long long)std::llround((double)bytes * 8 / seconds) : 0LL);
}

int Info(const Options& o) {
  Input in;
  if (int s = OpenInput(o, &in)) return s;
  const InputKind kind = in.sniff.kind;
  AacStreamConfig config, init;
#ifdef KVAAC_WITH_LIBAVFORMAT
  if (kind == InputKind::kContainer) {
    ContainerReader& c = *in.container;
    TrackPacket first;
    std::string error;
    if (!c.Next(&first, &error)) return InputError(in.name, error.empty() ? "the AAC track has no packets" : error);
    DecoderSettings none;
    // Gapless handling is switched on because the trimming figures are printed below. The null
    // writer accepts whatever it is given, as info wants no samples.
    TrackFeed feed(none, true);
    struct Null : PcmWriter {
      bool Write(const int16_t*, size_t) override { return true; }
    } null;
    if (!feed.Begin(c.info(), first, &null, &error)) return InputError(in.name, error);
    config = feed.decoder().config();
    // The configuration as parsed (before Init) for the top-level keys.
    AacStreamConfig parsed{};
    const std::vector<uint8_t>& asc = c.info().extradata;
    int32_t len = (int32_t)asc.size();
    // Three ways to the parsed configuration: from the extradata together with the first packet;
    // if that fails, from the extradata alone; and with no extradata, from the ADTS header in the
    // first packet.
    if (asc.empty() || Kv_AAC_Dec_ParseConfigAndProbe(asc.data(), &len, &parsed, 0, first.data, (int32_t)first.size) != 0) {
      len = (int32_t)std::min<size_t>(first.size, 1u << 20);
      if (asc.empty()) Kv_AAC_Dec_ParseConfigAndProbe(first.data, &len, &parsed, 1, nullptr, 0);
      else Kv_AAC_Dec_ParseConfig(asc.data(), &len, &parsed, 0);
    }
    if (int s = PrintConfigs(in, feed.adtsPackets() ? "adts" : "raw", c.formatName().c_str(), parsed, &init)) return s;
    uint64_t units = 0, bytes = 0;
    TrackPacket p = first;
    // A do loop because the first packet was already taken from the reader above and has to be
    // counted too.
    do {
      ++units;
      bytes += p.size;
    } while (c.Next(&p, &error));
    const Gapless& g = feed.gapless();
    const int perUnit = feed.decoder().samplesPerUnit();
    const int rate = feed.decoder().decodeRate();
    // The container's exact length, else the units counted (other
    // containers' durations are estimates).
    const double seconds = g.length > 0 ? (double)g.length / rate : (double)units * perUnit / rate;
    PrintLength(seconds, units, bytes);
    std::printf("gapless=%s\n", g.source.empty() ? "none" : g.source.c_str());
    // The value printed is g.start, the samples a gapless decode drops at the start;
    // g.encoderDelay only decides whether the line appears.
    if (g.encoderDelay >= 0) std::printf("encoderDelay=%lld\n", (long long)g.start);
    if (g.length >= 0) {
      // What is left of the decoded samples after the start and the declared length: 100 units of
      // 1024 make 102400, less 2112 and 99840 leaves 448. A length beyond the decoded samples
      // would go negative and is shown as 0.
      const long long total = (long long)units * perUnit;
      std::printf("padding=%lld\n", std::max(0LL, total - (long long)g.start - (long long)g.length));
    }
    // Reported after the keys, so the figures for the readable part are still printed and the
    // status is 3, not 1.
    if (!error.empty()) return InputError(in.name, error, kExitIncomplete);
    return 0;
  }
#endif
  const char* name = kind == InputKind::kAdts ? "adts" : kind == InputKind::kAdif ? "adif" : "raw";
  AdtsReader adts(&in.src);
  RawUnitReader raw(&in.src);
  const uint8_t* unit = nullptr;
  size_t size = 0;
  bool truncated = false, have = false;
  if (kind == InputKind::kAdts) {
    have = adts.Next(&unit, &size);
    if (!have) return InputError(in.name, "no ADTS frame found");
  } else if (kind == InputKind::kRaw) {
    have = raw.Next(&unit, &size, &truncated);
    if (!have) return InputError(in.name, truncated ? "truncated: no complete access unit" : "empty input");
  } else {
    unit = in.src.data();
    size = in.src.Fill(64u << 10);
  }
  size_t adifHeader = 0;
  if (int s = ConfigureElementary(in, unit, size, &config, &adifHeader)) return s;
  if (int s = PrintConfigs(in, name, name, config, &init)) return s;
  uint64_t units = 0, bytes = 0;
  if (kind == InputKind::kAdif) {
    // Without unit sizes, only decoding finds the units.
    UnitDecoder dec;
    struct Null : PcmWriter {
      bool Write(const int16_t*, size_t) override { return true; }
    } null;
    std::string error;
    // Takes the size of the whole file, so the ADIF bitrate includes the header.
    bytes = in.src.fileSize();
    in.src.Skip(adifHeader);
    if (dec.Start(config, DecoderSettings{}, &null, &error)) {
      for (;;) {
        const size_t n = in.src.Fill(64u << 10);
        const size_t used = n ? dec.FeedAdif(in.src.data(), n) : 0;
        if (used == 0) break;
        in.src.Skip(used);
      }
    }
    units = dec.stats().decoded;
  } else {
    while (have) {
      // An ADTS frame can hold several raw data blocks. The low two bits of its seventh byte give
      // their number less one, so 0 counts as 1 unit and 3 as 4.
      units += kind == InputKind::kAdts ? (uint64_t)((unit[6] & 3) + 1) : 1;
      bytes += size;
      have = kind == InputKind::kAdts ? adts.Next(&unit, &size) : raw.Next(&unit, &size, &truncated);
    }
  }
  // outBytes covers one unit of 16-bit samples for all channels: 4096 bytes in stereo are 4096 / 2
  // / 2 = 1024 samples per channel. Zero channels give 0 and no division.
  const int perUnit = init.channels > 0 ? init.outBytes / 2 / init.channels : 0;
  PrintLength(init.outRate > 0 ? (double)units * perUnit / init.outRate : 0, units, bytes);
  if (truncated) return InputError(in.name, "truncated: the input ends inside an access unit", kExitIncomplete);
  return 0;
}

// ---------------------------------------------------------------------------

int Decode(const Options& o) {
  if (o.viaFilter) {
#ifdef KVAAC_WITH_FILTER
    StreamInput in;
    std::string error;
    if (!OpenStream(o.input, &in, &error)) return InputError(o.input, error);
    // Only raw units need a configuration from outside. This path opens the input with OpenStream,
    // so the loading done in OpenInput has to be repeated here.
    if (in.transport == Transport::kRaw) {
      if (!o.ascFile.empty() && !ReadFile(o.ascFile, &in.asc)) return InputError(o.ascFile, "cannot read: " + ErrnoText(errno));
      if (!o.ascHex.empty() && !ParseHex(o.ascHex, &in.asc))
        return UsageError("--asc-hex: not a hexadecimal byte string: " + o.ascHex), kExitUsage;
    }
    // Called directly because this path does not go through OpenOutput, which makes the same check
    // for the others.
    if (int s = CheckOutput(o)) return s;
    return DecodeViaFilter(in, o.input, o.output, o.twoBlock);
#else
    return UsageError("this build has no media filter (--via-filter)"), kExitUsage;
#endif
  }
  Input in;
  if (int s = OpenInput(o, &in)) return s;
#ifdef KVAAC_WITH_LIBAVFORMAT
  // OpenInput leaves kContainer behind only in builds with libavformat, so without this line
  // DecodeElementary still never receives a container.
  if (in.sniff.kind == InputKind::kContainer) return DecodeContainer(o, in);
#endif
  return DecodeElementary(o, in);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, &o)) return kExitUsage;
  int status;
  if (o.help) {
    PrintHelp(o.verb);
    status = kExitOk;
  } else {
    status = o.verb == "info" ? Info(o) : Decode(o);
  }
  // What went to standard output must have arrived (info > /dev/full).
  errno = 0;
  // Buffered text may fail only when it is flushed, and ferror also catches a failure from an
  // earlier write. Either one overrides the command's own status with 1, since the output did not
  // arrive in full.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "kvaacdec: standard output: write failed: %s\n", ErrnoText(errno).c_str());
    return kExitFailure;
  }
  return status;
}
