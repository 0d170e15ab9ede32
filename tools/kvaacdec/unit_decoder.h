// The decoding core of the CLI, shared by every input path: a library
// instance configured from a parsed configuration with the output options,
// fed one access unit (raw, or an ADTS frame of up to four raw data blocks)
// at a time, writing what it produces to a PcmWriter. Around it: the choice
// of units fed as lost (--drop), the gapless trimmer, and checks of
// configurations the library does not decode, with the names users know.
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kvaacdec/kv_aac_dec.h"

namespace kvaacdec {

// Where PCM goes: interleaved 16-bit samples in host order.
class PcmWriter {
 public:
  virtual ~PcmWriter() = default;
  virtual bool Write(const int16_t* pcm, size_t samples) = 0;
};

// --drop LIST: "i,j,k", "every:K" (units K-1, 2K-1, ...) or "random:P:SEED"
// (each unit with probability P %, drawn in unit order).
class DropPlan {
 public:
  // False on a malformed list or a number out of range.
  bool Parse(const std::string& list);
  // Whether unit `index` is to be fed as lost; call once per unit, in order.
  bool Lost(uint64_t index);
  bool empty() const { return mode_ == Mode::kNone; }

 private:
  enum class Mode { kNone, kList, kEvery, kRandom } mode_ = Mode::kNone;
  std::set<uint64_t> list_;
  uint64_t every_ = 0;
  double percent_ = 0;
  std::mt19937 rng_;
  std::uniform_real_distribution<double> uniform_{0.0, 100.0};
};

// Parses a decimal number without sign, overflow or trailing characters.
bool ParseUnsigned(const std::string& s, uint64_t max, uint64_t* v);

struct DecoderSettings {
  int channels = 0;  // 0: the stream's
  int rate = 0;      // 0, 8000 or 16000
  bool singleRate = false;
  bool noDrc = false;
  bool conceal = false;
};

// What an AudioSpecificConfig or ADTS header announces, for the checks below.
struct StreamKind {
  int objectType = 0;      // audio object type (ADTS: profile + 1)
  int coreObjectType = 0;  // the core's under SBR/PS signalling (else objectType)
  int channelConfig = 0;
  int sampleRate = 0;
};
bool ReadAscKind(const uint8_t* asc, size_t size, StreamKind* kind);
// "AAC-LC", "AAC Main", "HE-AAC v2", ... ("audio object type N" when unnamed).
std::string ObjectTypeName(int objectType);
// Empty when the library decodes this kind; else one line saying what it is
// and why it is not decoded (object type, channel count).
std::string UnsupportedReason(const StreamKind& kind);
// "44100 Hz stereo", "22050 Hz mono", "48000 Hz 2 channels".
std::string FormatName(int rate, int channels);

struct DecodeStats {
  uint64_t units = 0;     // units given (ADTS frames, raw units, ADIF blocks)
  uint64_t decoded = 0;   // raw data blocks that decoded
  uint64_t failed = 0;    // units that failed to decode
  uint64_t lost = 0;      // units fed as lost (--drop, --conceal)
  uint64_t concealed = 0; // of those, units that failed to parse (--conceal)
  std::vector<uint64_t> firstFailures;  // indices of the first few failed units
};

class UnitDecoder {
 public:
  UnitDecoder() = default;
  ~UnitDecoder();
  UnitDecoder(const UnitDecoder&) = delete;
  UnitDecoder& operator=(const UnitDecoder&) = delete;

  // Creates the instance and configures it from `parsed` with the settings.
  // False with a one-line reason when the library refuses.
  bool Start(const AacStreamConfig& parsed, const DecoderSettings& settings, PcmWriter* out, std::string* error);
  // A new configuration mid-stream: the pending unit is output first, then
  // the instance is configured again. False when the library refuses it.
  bool Restart(const AacStreamConfig& parsed, std::string* error);
  // The AudioSpecificConfig of raw units (for --conceal's parse check).
  void SetAsc(const uint8_t* asc, size_t size) { asc_.assign(asc, asc + size); }
  void SetDropPlan(DropPlan* drop) { drop_ = drop; }

  // One access unit: an ADTS frame (header and its raw data blocks) when
  // adts, else one raw unit. A frame whose block fails counts as failed and
  // its remaining blocks are fed as lost.
  void Feed(const uint8_t* data, size_t size, bool adts);
  // A unit that is known to be missing (fed as lost, counted as lost).
  void FeedMissing(int blocks = 1);
  // ADIF: one raw data block from a window of the stream; returns the bytes
  // it took, 0 when it failed (without sizes the next block cannot be found).
  size_t FeedAdif(const uint8_t* data, size_t size);
  // Outputs the last pending unit.
  void Finish();

  // The configuration the instance runs with (after Init: outRate, outBytes final).
  const AacStreamConfig& config() const { return config_; }
  int outChannels() const { return config_.channels; }
  // Samples per channel that one access unit yields.
  int samplesPerUnit() const { return config_.channels > 0 ? config_.outBytes / 2 / config_.channels : 0; }
  // The rate before the optional 8/16 kHz converter (core rate x band-replication factor).
  int decodeRate() const { return samplesPerUnit() > 1024 ? 2 * config_.sampleRate : config_.sampleRate; }
  const DecodeStats& stats() const { return stats_; }
  bool writeFailed() const { return writeFailed_; }
  uint64_t samplesWritten() const { return samplesWritten_; }  // per channel

 private:
  int32_t Call(const uint8_t* data, int32_t* length);
  void CallLost();
  bool Write(const int16_t* pcm, size_t samples);
  bool LooksIntact(const uint8_t* data, size_t size, bool adts) const;
  void Fail();

  AacDecInstance* dec_ = nullptr;
  AacStreamConfig config_{};
  DecoderSettings settings_;
  PcmWriter* out_ = nullptr;
  DropPlan* drop_ = nullptr;
  std::vector<uint8_t> asc_;
  std::vector<int16_t> pcm_;
  DecodeStats stats_;
  bool anyDecoded_ = false;
  bool pendingUnit_ = false;  // a unit was fed since the last flush
  bool writeFailed_ = false;
  uint64_t samplesWritten_ = 0;
};

// Gapless trimming: passes on output sample frames [start, end) of what it
// is given (end < 0: to the end), counted per channel.
class PcmTrimmer : public PcmWriter {
 public:
  PcmTrimmer(PcmWriter* next, int channels) : next_(next), channels_(channels) {}
  void SetChannels(int channels) { channels_ = channels > 0 ? channels : 1; }
  void SetStart(int64_t start) { start_ = start; }
  void SetEnd(int64_t end) { end_ = end; }
  int64_t start() const { return start_; }
  int64_t end() const { return end_; }
  bool Write(const int16_t* pcm, size_t samples) override;
  int64_t given() const { return position_; }     // frames received
  int64_t passed() const { return passed_; }      // frames passed on

 private:
  PcmWriter* next_;
  int channels_;
  int64_t start_ = 0, end_ = -1, position_ = 0, passed_ = 0;
};

}  // namespace kvaacdec
