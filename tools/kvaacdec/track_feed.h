// Decoding what a demultiplexer returns for one AAC track: the track's
// description (configuration bytes, time base, declared length, priming and
// the iTunSMPB tag) and its packets (each one access unit, or an ADTS frame
// where the container carries ADTS, with skip-samples and new-configuration
// side data). No demultiplexer is called here: container_input.cpp fills
// these records from libavformat, and the fuzz target from its input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "unit_decoder.h"

namespace kvaacdec {

struct TrackInfo {
  std::vector<uint8_t> extradata;  // the AudioSpecificConfig (may be empty: ADTS packets)
  int64_t timeBaseNum = 0, timeBaseDen = 0;  // the track's time base (seconds per tick)
  int64_t duration = -1;           // declared length in the time base, -1 unknown
  int64_t initialPadding = 0;      // priming in samples at sampleRate, as the container reports it
  int64_t frames = 0;              // packets the container declares, 0 unknown
  int sampleRate = 0, channels = 0;  // as the container declares them
  std::string itunSmpb;            // the iTunSMPB tag's text, empty when absent
  // Samples the edit list skips from the first packet on (-1: take the first
  // packet's skip-samples side data instead).
  int64_t editSkip = -1;
};

struct TrackPacket {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int64_t skipStart = 0, skipEnd = 0;  // skip-samples side data (samples; see Gapless)
  const uint8_t* newExtradata = nullptr;  // new-configuration side data
  size_t newExtradataSize = 0;
};

// iTunSMPB: " 00000000 DELAY PADDING LENGTH ..." in hexadecimal.
struct Smpb {
  int64_t delay = 0, padding = 0, length = 0;
};
bool ParseItunSmpb(const std::string& text, Smpb* smpb);

// Where the gapless output lies in the full decode, in output samples per
// channel (before any 8/16 kHz conversion).
struct Gapless {
  int64_t start = 0;     // samples dropped at the start
  int64_t length = -1;   // samples kept, -1: to the end less endTrim
  int64_t endTrim = 0;   // samples dropped at the end when length is unknown
  std::string source;    // "iTunSMPB", "edit list", ... ("" when the container says nothing)
  int64_t encoderDelay = -1, padding = -1;  // as declared, in output samples (-1 unknown)
};

// The band-replication decoder's own delay (QMF analysis and synthesis) in
// output samples, which the encoders' delay leaves out: 961 at dual rate.
int BandReplicationDelay(int sbrMode, int rateFactor);

// Gapless position from the track description and the skip-samples side
// data of the first packet. decodeRate: output rate before the converter;
// coreRate: the AAC core rate; sbrMode: 0, 5, 6.
Gapless ComputeGapless(const TrackInfo& info, int64_t firstSkip, int decodeRate, int coreRate, int sbrMode);

// Decodes a track's packets into `out` (gapless unless disabled).
class TrackFeed {
 public:
  TrackFeed(const DecoderSettings& settings, bool gapless) : settings_(settings), gapless_(gapless) {}

  // Configures from the track and its first packet (which is not decoded
  // here: pass it to Packet next). False with a one-line reason when the
  // track cannot be decoded.
  bool Begin(const TrackInfo& info, const TrackPacket& first, PcmWriter* out, std::string* error);
  // One packet; false when decoding stops here (a new configuration with
  // another output format: stopReason() tells).
  bool Packet(const TrackPacket& p);
  // Outputs the last unit.
  void End();

  void SetDropPlan(DropPlan* drop) { decoder_.SetDropPlan(drop); }
  const UnitDecoder& decoder() const { return decoder_; }
  const Gapless& gapless() const { return position_; }
  const PcmTrimmer* trimmer() const { return trimmer_.get(); }
  const std::string& stopReason() const { return stop_; }
  bool adtsPackets() const { return adts_; }
  uint64_t packets() const { return packets_; }
  uint64_t reconfigurations() const { return reconfigured_; }

 private:
  bool Configure(const uint8_t* asc, size_t ascSize, const uint8_t* unit, size_t unitSize, AacStreamConfig* config,
                 std::string* error);

  DecoderSettings settings_;
  bool gapless_;
  UnitDecoder decoder_;
  std::unique_ptr<PcmTrimmer> trimmer_;
  Gapless position_;
  TrackInfo info_;
  std::vector<uint8_t> asc_;
  bool adts_ = false;
  bool firstPacket_ = true;
  uint64_t packets_ = 0, reconfigured_ = 0;
  std::string stop_;
};

}  // namespace kvaacdec
