/*
 * Parses unit-loss plans and configuration headers, and drives one AAC library instance unit by
 * unit. Feed, FeedMissing and FeedAdif all reach Call, which hands the library either data or, for
 * a lost unit, null, and sends the resulting PCM through Write to the PcmWriter. Start has to
 * succeed before feeding, because it creates the instance and sizes the buffer Call decodes into.
 * Output runs one unit behind input, so pendingUnit_ records that a flush is owed; Finish and
 * Restart pay it.
 */
#include "unit_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kvaacdec {

// ---------------------------------------------------------------------------
// Numbers and --drop

bool ParseUnsigned(const std::string& s, uint64_t max, uint64_t* v) {
  // Twenty digits hold the largest 64-bit value; longer strings are refused, even zero-padded
  // ones.
  if (s.empty() || s.size() > 20) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = (uint64_t)(c - '0');
    // This is n * 10 + d > max, rearranged so that nothing overflows. With max 255 and n 25, digit
    // 5 gives 250 / 10 = 25 and passes, while digit 6 gives 249 / 10 = 24 and is refused. max must
    // be at least 9, or max - d could wrap.
    if (n > (max - d) / 10) return false;
    n = n * 10 + d;
  }
  *v = n;
  return true;
}

// mode_ is set after the whole text has parsed, so a refused list leaves a plan that loses
// nothing.
bool DropPlan::Parse(const std::string& list) {
  mode_ = Mode::kNone;
  list_.clear();
  if (list.empty()) return true;
  constexpr uint64_t kMax = (uint64_t)1 << 48;
  if (list.rfind("every:", 0) == 0) {
    if (!ParseUnsigned(list.substr(6), kMax, &every_) || every_ < 1) return false;
    mode_ = Mode::kEvery;
    return true;
  }
  if (list.rfind("random:", 0) == 0) {
    const std::string rest = list.substr(7);
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) return false;
    const std::string percent = rest.substr(0, colon);
    char* end = nullptr;
    errno = 0;
    const double p = std::strtod(percent.c_str(), &end);
    uint64_t seed;
    // Writing the range test as a negated conjunction also refuses NaN, which strtod accepts as
    // text.
    if (percent.empty() || !end || *end != '\0' || errno != 0 || !(p >= 0 && p <= 100) ||
        !ParseUnsigned(rest.substr(colon + 1), 0xFFFFFFFFu, &seed))
      return false;
    rng_.seed((uint32_t)seed);
    percent_ = p;
    mode_ = Mode::kRandom;
    return true;
  }
  size_t start = 0;
  // The bound is <= so that a trailing comma still yields one last, empty item, which
  // ParseUnsigned refuses: for "3," start becomes 2, equal to the size.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    uint64_t v;
    if (!ParseUnsigned(list.substr(start, comma - start), kMax, &v)) return false;
    list_.insert(v);
    start = comma + 1;
  }
  mode_ = Mode::kList;
  return true;
}

bool DropPlan::Lost(uint64_t index) {
  switch (mode_) {
    case Mode::kNone: return false;
    case Mode::kList: return list_.count(index) != 0;
    case Mode::kEvery: return (index + 1) % every_ == 0;
    // Each call takes one draw from the generator, so a seed reproduces the same losses as long as
    // units are asked for in the same order. Draws lie in [0, 100), hence 0 loses nothing.
    case Mode::kRandom: return uniform_(rng_) < percent_;
  }
  return false;
}

// ---------------------------------------------------------------------------
// What a configuration announces

namespace {

// Reads bits most significant first. Past the end it supplies zeros and sets over_ instead of
// failing, so callers can read on and check once.
class Bits {
 public:
  Bits(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  uint32_t Get(int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i, ++pos_) {
      const size_t byte = pos_ / 8;
      if (byte >= n_) {
        over_ = true;
        v <<= 1;
        continue;
      }
      v = (v << 1) | ((p_[byte] >> (7 - pos_ % 8)) & 1);
    }
    return v;
  }
  bool over() const { return over_; }

 private:
  const uint8_t* p_;
  size_t n_, pos_ = 0;
  bool over_ = false;
};

constexpr int kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

// Type 31 is an escape: six more bits are added to 32, so type 42 is coded as 31 followed by 10.
int ObjectType(Bits& b) {
  const int t = (int)b.Get(5);
  return t == 31 ? 32 + (int)b.Get(6) : t;
}

// Index 15 announces an explicit 24-bit rate; the indices 12 to 14 have no table entry and give 0.
int Rate(Bits& b) {
  const uint32_t index = b.Get(4);
  if (index == 15) return (int)b.Get(24);
  return index < 12 ? kRates[index] : 0;
}

}  // namespace

// Reads the leading fields in bitstream order. The bytes 12 10 (hex) split into 00010, 0100 and
// 0010: object type 2, rate index 4 (44100 Hz), channel configuration 2.
bool ReadAscKind(const uint8_t* asc, size_t size, StreamKind* kind) {
  Bits b(asc, size);
  *kind = StreamKind{};
  kind->objectType = ObjectType(b);
  if (b.over()) return false;
  // A configuration cut short still names its object type.
  kind->sampleRate = Rate(b);
  kind->channelConfig = (int)b.Get(4);
  kind->coreObjectType = kind->objectType;
  if (kind->objectType == 5 || kind->objectType == 29) {
    // The extension rate is discarded, but it has to be read to move on to the core object type
    // behind it.
    Rate(b);
    kind->coreObjectType = ObjectType(b);
  }
  return true;
}

std::string ObjectTypeName(int t) {
  switch (t) {
    case 1: return "AAC Main";
    case 2: return "AAC-LC";
    case 3: return "AAC SSR";
    case 4: return "AAC-LTP";
    case 5: return "HE-AAC";
    case 6: return "AAC Scalable";
    case 7: return "TwinVQ";
    case 17: return "ER AAC-LC";
    case 19: return "ER AAC-LTP";
    case 20: return "ER AAC Scalable";
    case 22: return "ER BSAC";
    case 23: return "AAC-LD";
    case 29: return "HE-AAC v2";
    case 39: return "AAC-ELD";
    case 42: return "USAC (xHE-AAC)";
  }
  return "audio object type " + std::to_string(t);
}

// Under types 5 and 29 the core type decides, since that is what has to be decoded beneath the
// band replication.
std::string UnsupportedReason(const StreamKind& k) {
  const bool sbr = k.objectType == 5 || k.objectType == 29;
  const int core = sbr ? k.coreObjectType : k.objectType;
  if (core != 2 && core != 4) {
    std::string what = ObjectTypeName(k.objectType);
    if (sbr) what += " over " + ObjectTypeName(core);
    if (k.objectType != 0 && what.rfind("audio object type", 0) != 0)
      what += " (audio object type " + std::to_string(sbr ? core : k.objectType) + ")";
    return what + " is not supported (kvaacdec decodes AAC-LC, AAC-LTP, HE-AAC and HE-AAC v2)";
  }
  if (sbr && core == 4) return "HE-AAC over AAC-LTP is not supported";
  static const int kChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};
  // Configuration 0 gives no channel count, so it passes here. Configuration 7 means 8 channels,
  // which is why the table is not a plain count.
  if (k.channelConfig > 2) {
    const int n = k.channelConfig < 8 ? kChannels[k.channelConfig] : 0;
    return (n ? std::to_string(n) + " channels" : "channel configuration " + std::to_string(k.channelConfig)) +
           " (only mono and stereo streams are decoded)";
  }
  return "";
}

std::string FormatName(int rate, int channels) {
  const std::string layout =
      channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " channels";
  return std::to_string(rate) + " Hz " + layout;
}

// ---------------------------------------------------------------------------
// UnitDecoder

UnitDecoder::~UnitDecoder() {
  if (dec_ != nullptr) Kv_AAC_Dec_Delete(dec_);
}

// Also serves Restart: an existing instance is kept and merely initialised again. Settings that
// are zero or false leave the parsed values alone.
bool UnitDecoder::Start(const AacStreamConfig& parsed, const DecoderSettings& settings, PcmWriter* out,
                        std::string* error) {
  settings_ = settings;
  out_ = out;
  if (dec_ == nullptr && Kv_AAC_Dec_Create(&dec_, KV_AAC_DEC_LEVEL_SBR_PS) != 0) {
    dec_ = nullptr;
    *error = "out of memory";
    return false;
  }
  config_ = parsed;
  if (settings.channels) config_.channels = settings.channels;
  if (settings.rate) config_.outRate = settings.rate;
  if (settings.singleRate) config_.singleRate = 1;
  if (Kv_AAC_Dec_Init(dec_, &config_) != 0) {
    *error = "the decoder refuses this configuration";
    return false;
  }
  if (settings.noDrc) Kv_AAC_Dec_SetDrc(dec_, 0);
  // Sized after Init, when outBytes is final. The floor is 16384 bytes, so the buffer has at least
  // 8192 samples plus 16 spare.
  pcm_.assign((size_t)std::max(config_.outBytes, 4 * 2048 * 2) / 2 + 16, 0);
  stats_.firstFailures.reserve(8);  // decoding allocates nothing
  return true;
}

// The flush comes before Start because the pending unit belongs to the old configuration, and
// Write divides by the old channel count. Statistics and samplesWritten_ carry on across the
// change.
bool UnitDecoder::Restart(const AacStreamConfig& parsed, std::string* error) {
  if (pendingUnit_) {
    int32_t zero = 0;
    Call(nullptr, &zero);
    pendingUnit_ = false;
  }
  return Start(parsed, settings_, out_, error);
}

// A write failure is sticky: later calls return false without reaching out_. samples counts all
// channels together, samplesWritten_ one channel.
bool UnitDecoder::Write(const int16_t* pcm, size_t samples) {
  if (samples == 0 || writeFailed_) return !writeFailed_;
  if (!out_->Write(pcm, samples)) writeFailed_ = true;
  samplesWritten_ += samples / (size_t)std::max(1, config_.channels);
  return !writeFailed_;
}

// length goes in as the bytes available and comes back as the bytes used, which Feed and FeedAdif
// rely on to find the next block.
int32_t UnitDecoder::Call(const uint8_t* data, int32_t* length) {
  const int32_t capacity = (int32_t)(pcm_.size() * 2);
  int32_t bytes = capacity;
  const int32_t result = Kv_AAC_Dec_DecodeFrame(dec_, data, length, pcm_.data(), &bytes);
  if (result == KV_AAC_DEC_BUFFER_TOO_SMALL) bytes = 0;
  if (result == 0 || result == -1) {
    // Result -1 can still come with output. If bytes still equals the capacity passed in, the
    // library is taken to have produced nothing, and old buffer contents are not written.
    if (result != 0) bytes = bytes == capacity ? 0 : bytes;
    Write(pcm_.data(), (size_t)bytes / 2);
  }
  return result;
}

void UnitDecoder::CallLost() {
  int32_t zero = 0;
  // Before the first decoded unit there is nothing to conceal from: a
  // silent frame keeps the output aligned with the input.
  if (Call(nullptr, &zero) != 0 && !anyDecoded_) {
    std::fill(pcm_.begin(), pcm_.begin() + config_.outBytes / 2, (int16_t)0);
    Write(pcm_.data(), (size_t)config_.outBytes / 2);
  }
}

// The caller has already counted the unit, so its zero-based index is units - 1.
void UnitDecoder::Fail() {
  ++stats_.failed;
  if (stats_.firstFailures.size() < 8) stats_.firstFailures.push_back(stats_.units - 1);
}

bool UnitDecoder::LooksIntact(const uint8_t* data, size_t size, bool adts) const {
  // A parse-only pass of the first-frame probe checks the syntax and the Huffman codes.
  AacStreamConfig probe{};
  if (adts) {
    int32_t len = (int32_t)size;
    return Kv_AAC_Dec_ParseConfigAndProbe(data, &len, &probe, 1, nullptr, 0) == 0;
  }
  // Without a configuration a raw unit cannot be probed, so it is let through to the decoder.
  if (asc_.empty()) return true;
  int32_t len = (int32_t)asc_.size();
  return Kv_AAC_Dec_ParseConfigAndProbe(asc_.data(), &len, &probe, 0, data, (int32_t)size) == 0;
}

void UnitDecoder::Feed(const uint8_t* data, size_t size, bool adts) {
  const uint64_t index = stats_.units++;
  pendingUnit_ = true;
  // The plan is asked before the probe, so its random sequence does not depend on conceal, and a
  // unit already lost is not counted twice.
  bool lost = drop_ != nullptr && drop_->Lost(index);
  if (lost) ++stats_.lost;
  if (!lost && settings_.conceal && !LooksIntact(data, size, adts)) {
    lost = true;
    ++stats_.lost;
    ++stats_.concealed;
  }
  // An ADTS frame carries up to four raw data blocks, one call each; a lost
  // frame is that many lost calls.
  const int blocks = adts && size >= 7 ? (data[6] & 3) + 1 : 1;
  int block = 0;
  bool broken = lost;
  if (!lost) {
    size_t done = 0;
    // The first block is tried even when size is 0, so an empty unit is still given to the decoder
    // and counted.
    for (; block < blocks && (block == 0 || done < size); ++block) {
      int32_t len = (int32_t)(size - done);
      if (Call(data + done, &len) != 0) {
        // The rest of the frame cannot be located: its blocks count as lost.
        Fail();
        // The failed block has had its call, so it is stepped over. If the second of four fails,
        // block becomes 2 and two lost calls follow.
        ++block;
        broken = true;
        break;
      }
      ++stats_.decoded;
      anyDecoded_ = true;
      done += (size_t)len;
    }
  }
  // A frame whose blocks all decoded and used up its bytes held no more,
  // whatever a damaged header announced: concealing the rest would only
  // shift the output.
  if (broken)
    for (; block < blocks; ++block) CallLost();
}

// The drop plan is not consulted, though the unit still takes an index, which shifts those of
// later units.
void UnitDecoder::FeedMissing(int blocks) {
  ++stats_.units;
  ++stats_.lost;
  pendingUnit_ = true;
  for (int b = 0; b < blocks; ++b) CallLost();
}

size_t UnitDecoder::FeedAdif(const uint8_t* data, size_t size) {
  ++stats_.units;
  pendingUnit_ = true;
  // The window is capped at 1 MiB, which also keeps the length within 32 bits.
  int32_t len = (int32_t)std::min<size_t>(size, 1u << 20);
  // A call that uses no bytes counts as a failure too, since the caller could not advance past it.
  if (Call(data, &len) != 0 || len <= 0) {
    Fail();
    return 0;
  }
  ++stats_.decoded;
  anyDecoded_ = true;
  return (size_t)len;
}

// Clearing the flag makes a second Finish do nothing.
void UnitDecoder::Finish() {
  // The decoder runs one unit behind: one call without data outputs the last.
  if (dec_ != nullptr && pendingUnit_) {
    int32_t zero = 0;
    Call(nullptr, &zero);
  }
  pendingUnit_ = false;
}

// ---------------------------------------------------------------------------
// PcmTrimmer

bool PcmTrimmer::Write(const int16_t* pcm, size_t samples) {
  // Positions count frames since the first write. With start 1000 and no end, a first block of
  // 2048 frames gives from 1000, to 2048 and skip 1000, so 1048 frames pass.
  const int64_t frames = (int64_t)(samples / (size_t)channels_);
  const int64_t from = std::max<int64_t>(start_, position_);
  int64_t to = position_ + frames;
  if (end_ >= 0) to = std::min(to, end_);
  position_ += frames;
  // A block wholly outside the window is dropped but reported as success, or the decoder would
  // treat trimming as a write error.
  if (to <= from) return true;
  // position_ has already moved on, so subtracting frames gives this block's first frame.
  const int64_t skip = from - (position_ - frames);
  passed_ += to - from;
  return next_->Write(pcm + skip * channels_, (size_t)((to - from) * channels_));
}

}  // namespace kvaacdec
