// Configuration parsing entry points and the first-frame probe, which finds
// band replication and parametric stereo that a configuration does not
// announce by parsing one access unit.
#include "aac_instance.h"
#include "sbr_bitstream.h"

namespace kvaac {

namespace {

constexpr uint32_t kAdifId = 0x41444946;  // "ADIF"

// Header mode of the configuration parsers. Sets *probed when the ADTS
// channel-configuration-0 case already ran the probe.
int32_t ParseHeaderConfig(BitReader* r, int32_t length, AacStreamConfig* config, bool* probed) {
  *probed = false;
  config->sbrMode = 0;
  config->singleRate = 0;
  // The shortest header is a 7-byte ADTS header without error check.
  if (length < 7) return -1;
  const uint32_t head = ShowBits(r, 32);
  if (head == kAdifId) {
    AdifHeader h{};
    ProgramConfig pce{};
    const int32_t channels = ParseAdifHeader(r, &h, &pce);
    config->channels = channels;
    if (pce.samplingFrequencyIndex > 11 || channels <= 0) return -1;
    config->frameLength = 1024;
    config->sampleRate = config->outRate = SamplingFrequencyTable[pce.samplingFrequencyIndex];
    config->profile = pce.objectType;
    config->outBytes = channels * 2048;
    return (channels == 1 || channels == 2) ? 0 : -1;
  }
  if ((head >> 20) == kAdtsSyncword) {
    GetBits(r, 12);
    AdtsHeader h;
    ParseAdtsHeader(r, &h);
    config->profile = h.profile;
    if (h.samplingFrequencyIndex > 11) return -1;
    config->sampleRate = config->outRate = SamplingFrequencyTable[h.samplingFrequencyIndex];
    config->channels = h.channelConfiguration;
    config->frameLength = 1024;
    if (h.layer != 0 || (h.profile != 1 && h.profile != 3)) {
      config->outBytes = 2048;
      return -1;
    }
    if (h.channelConfiguration != 0) {
      config->outBytes = config->channels * 2048;
      return 0;
    }
    // Channel configuration 0: the channel count comes from the first raw
    // data block, when the buffer holds one; without one it stays 0
    // (unknown), which Init refuses.
    config->outBytes = 2048;
    const int32_t headerBytes = BytesConsumed(r);
    int32_t rest = length - headerBytes;
    if (rest > 0) {
      *probed = true;
      return ProbeFirstFrame(r->data + headerBytes, &rest, config);
    }
    return 0;
  }
  return -1;
}

}  // namespace

namespace {

int32_t ParseConfigImpl(const uint8_t* data, int32_t* length, AacStreamConfig* config, int32_t headerMode,
                        bool probe, const uint8_t* probeData, int32_t probeLength) {
  if (data == nullptr || length == nullptr || config == nullptr) return -1;
  BitReader r;
  InitBitReader(&r, data, *length);
  if (headerMode == 0) {
    int32_t result = ParseRawConfigData(&r, config) < 0 ? -1 : 0;
    *length = BytesConsumed(&r);
    if (result == 0 && probe && config->sbrMode != 6 && probeData != nullptr && probeLength > 0) {
      int32_t n = probeLength;
      result = ProbeFirstFrame(probeData, &n, config);
    }
    return result;
  }
  const int32_t given = *length;
  bool probed = false;
  int32_t result = ParseHeaderConfig(&r, given, config, &probed);
  const int32_t headerBytes = BytesConsumed(&r);
  // A header that runs past the buffer (a 9-byte ADTS header with error
  // check in 7 or 8 bytes, a cut ADIF header) is not a configuration.
  if (headerBytes > given) {
    *length = given;
    return -1;
  }
  *length = headerBytes;
  if (result == 0 && probe && !probed && config->sbrMode != 6 && headerBytes < given) {
    int32_t n = given - headerBytes;
    result = ProbeFirstFrame(data + headerBytes, &n, config);
  }
  return result;
}

}  // namespace

int32_t ParseConfig(const uint8_t* data, int32_t* length, AacStreamConfig* config, int32_t headerMode,
                    const uint8_t* probeData, int32_t probeLength, bool probe) {
  return ParseConfigImpl(data, length, config, headerMode, probe, probeData, probeLength);
}



namespace {

// The first-frame probe's element sink: nothing is reconstructed; the SBR
// payloads are parsed (without signal processing) into parse-only states set
// up on the first payload.
struct ProbeSink {
  SbrFrameData sbrFrame[2];
  SbrChannelState* sbrState[2];
  bool sbrEnabled;
  SbrChannelState* implicitState;  // room for the band-replication state a payload sets up
  int32_t sampleRate;
};

int32_t ProbeChannel(void*, IcsRecord*, const SectionCodebooks*, int32_t) { return 0; }

void ProbeSingle(void* self, IcsRecord*, int32_t ch) {
  ResetSbrFrame(&static_cast<ProbeSink*>(self)->sbrFrame[ch], ch, 0);
}

void ProbePair(void* self, IcsRecord*, const PairWindows&, int32_t, const SectionCodebooks*) {
  for (int32_t ch = 0; ch < 2; ++ch) ResetSbrFrame(&static_cast<ProbeSink*>(self)->sbrFrame[ch], ch, 1);
}

// First SBR payload: a parse-only band-replication state with the initial
// header values, at twice the core rate. False when that rate has no
// band-replication tables (the payload is then skipped).
bool SetUpImplicitSbr(ProbeSink* p, int32_t channel) {
  SbrChannelState* s = p->implicitState;
  const int32_t rateIndex = FindRateIndex(2 * p->sampleRate);
  if (s == nullptr || rateIndex < 0) return false;
  *s = SbrChannelState{};  // no buffers: a parse-only state
  SbrInitChannel(s);
  s->sampleRate = 2 * p->sampleRate;
  s->rateIndex = (int8_t)rateIndex;
  s->rateFactor = 2;
  s->parseOnly = 1;
  p->sbrState[channel] = s;
  p->sbrEnabled = true;
  return true;
}

int32_t ProbeExtension(void* self, const ExtensionPayload& payload) {
  ProbeSink* p = static_cast<ProbeSink*>(self);
  if (p->sbrState[0] == nullptr && !SetUpImplicitSbr(p, p->sbrFrame[payload.element].channelIndex & 1)) return 0;
  if (!p->sbrEnabled) return 0;
  return ParseSbrExtension(p->sbrState, p->sbrFrame, payload);
}

}  // namespace

int32_t ProbeFirstFrame(const uint8_t* data, int32_t* length, AacStreamConfig* config) {
  if (data == nullptr || length == nullptr || *length <= 0) return -1;
  if (config->channels < 0 || config->channels > 2) return -1;
  const int32_t sfIndex = FindRateIndex(config->sampleRate);
  if (sfIndex < 0 || config->frameLength != 1024) return -1;
  if (config->profile != 1 && config->profile != 3) return -1;

  // 4096 bytes for the quantised values of the unit's channels, and behind
  // them room for the band-replication state that an SBR payload sets up.
  constexpr int32_t kLinesBytes = 4096;
  constexpr int32_t kStateBytes = (int32_t)((sizeof(SbrChannelState) + 7) & ~(size_t)7);
  int32_t* scratch = static_cast<int32_t*>(HeapAllocate(kLinesBytes + kStateBytes));
  if (scratch == nullptr) return -2;  // as Create reports a failed allocation

  int32_t learnedSceTag[2] = {255, 255};
  int32_t noiseState[2] = {0, 0};
  const uint8_t prevWindowShape[2] = {0, 0};
  const ElementContext context{sfIndex, config->profile, learnedSceTag, noiseState, prevWindowShape};
  ProbeSink probe{};
  probe.implicitState = reinterpret_cast<SbrChannelState*>(reinterpret_cast<uint8_t*>(scratch) + kLinesBytes);
  probe.sampleRate = config->sampleRate;
  const ElementSink sink{&probe, {scratch, scratch}, ProbeChannel, ProbeSingle, ProbePair, ProbeExtension};
  BitReader reader;
  InitBitReader(&reader, data, *length);
  FrameInfo frame{};

  const int32_t channels = ParseRawDataBlock(&reader, context, sink, &frame);
  int32_t result = 0;
  if (channels < 0) {
    result = -1;
  } else {
    if (config->channels == 0) {
      config->channels = channels;
      config->outBytes *= channels;
    }
    const int32_t consumed = BytesConsumed(&reader);
    if (consumed > *length) {
      result = -1;
    } else {
      *length = consumed;
      const SbrChannelState* sbr = probe.sbrState[0] != nullptr ? probe.sbrState[0] : probe.sbrState[1];
      if (sbr != nullptr && sbr->psPresent) {
        if (config->sbrMode == 0) config->outRate = 2 * config->sampleRate;
        config->channels *= 2;
        config->outBytes *= config->sbrMode == 5 ? 2 : 4;
        config->sbrMode = 6;
        result = config->channels > 2 ? -1 : 0;
      } else if (sbr != nullptr && probe.sbrEnabled) {
        if (config->sbrMode == 0) {
          config->outRate = 2 * config->sampleRate;
          config->outBytes *= 2;
        }
        config->sbrMode = 5;
      } else {
        config->outRate = config->sampleRate;
      }
    }
  }
  HeapFree(scratch);
  return result;
}

}  // namespace kvaac
