/*
 * Drives the AAC decoder with the packets of a container track and cuts the output to the part
 * meant to be heard. Begin picks a configuration, starts the decoder with a trimmer between it and
 * the caller's writer, and sets the trim positions from ComputeGapless before anything is fed.
 * Packet feeds one packet at a time, restarts the decoder when a new configuration arrives, and
 * refuses all further packets once stop_ holds a reason. End flushes through the decoder's Finish.
 * Positions are computed at the decoder's rate and scaled to the output rate just before they
 * reach the trimmer.
 */
#include "track_feed.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "stream_input.h"

namespace kvaacdec {

// Reads four hexadecimal fields separated by white space; the first must be valid but is not used,
// and text after the fourth is ignored. A second field of 840 gives a delay of 2112. smpb is
// written only on success.
bool ParseItunSmpb(const std::string& text, Smpb* smpb) {
  std::istringstream is(text);
  std::string field[4];
  for (std::string& f : field)
    if (!(is >> f)) return false;
  int64_t v[4];
  for (int i = 0; i < 4; ++i) {
    // Sixteen digits fill 64 bits, so the shifts below lose nothing.
    if (field[i].empty() || field[i].size() > 16) return false;
    uint64_t x = 0;
    for (char c : field[i]) {
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      x = (x << 4) | (uint64_t)d;
    }
    // The limit also keeps the sum of the three counts in ComputeGapless far from overflow.
    if (x > ((uint64_t)1 << 48)) return false;  // no track is that long
    v[i] = (int64_t)x;
  }
  smpb->delay = v[1];
  smpb->padding = v[2];
  smpb->length = v[3];
  return true;
}

int BandReplicationDelay(int sbrMode, int rateFactor) {
  if (sbrMode == 0) return 0;
  // QMF analysis and synthesis: 961 output samples at dual rate, 481 at the core rate.
  return rateFactor == 2 ? 961 : 481;
}

namespace {

// t * num * rate / den, rounded, without overflow for any input.
int64_t Scale(int64_t t, int64_t num, int64_t rate, int64_t den) {
  // Zero and negative values all give 0, so a caller for whom a negative value means something
  // must test for it first.
  if (den <= 0 || num <= 0 || t <= 0) return 0;
  const long double v = (long double)t * (long double)num * (long double)rate / (long double)den;
  // The cap lies below 2^53, where a double still holds each integer exactly, so the conversion
  // before rounding is exact enough. As an example, 2112 samples at 44100 become 2299 at 48000.
  if (!(v < 9.0e15L)) return (int64_t)9.0e15;
  return (int64_t)std::llround((double)v);
}

}  // namespace

Gapless ComputeGapless(const TrackInfo& info, int64_t firstSkip, int decodeRate, int coreRate, int sbrMode) {
  Gapless g;
  if (decodeRate <= 0 || coreRate <= 0) return g;
  // Factor 2 is the case where the decoder puts out twice the core rate.
  const int factor = decodeRate >= 2 * coreRate ? 2 : 1;
  const int sbrDelay = BandReplicationDelay(sbrMode, factor);
  // Samples in the container's counts run at the time base's rate when that
  // is an audio rate of the stream (MP4: the media timescale, which for
  // band replication is often the core rate), else at the declared rate.
  int64_t tbRate = 0;
  // Only a time base that is a whole number of ticks per second can be a sample rate: 1/44100
  // gives 44100.
  if (info.timeBaseNum > 0 && info.timeBaseDen > 0 && info.timeBaseDen % info.timeBaseNum == 0)
    tbRate = info.timeBaseDen / info.timeBaseNum;
  int64_t sampleRate = decodeRate;
  if (tbRate == coreRate || tbRate == decodeRate)
    sampleRate = tbRate;
  else if (info.sampleRate == coreRate || info.sampleRate == decodeRate)
    sampleRate = info.sampleRate;
  auto toOut = [&](int64_t samples, int64_t rate) { return Scale(samples, 1, decodeRate, rate); };

  Smpb smpb;
  // A tag that does not parse or states no length falls through to the edit list, the padding and
  // the duration.
  if (!info.itunSmpb.empty() && ParseItunSmpb(info.itunSmpb, &smpb) && smpb.length > 0) {
    // The tag's counts are core-rate samples when they add up to the units
    // at 1024 each, output samples when they add up at the output's count.
    int64_t rate = sampleRate;
    // With 100 frames and factor 2, a total of 102400 marks core-rate counts and 204800 marks
    // output counts; any other total keeps the rate guessed above.
    const int64_t total = smpb.delay + smpb.padding + smpb.length;
    if (info.frames > 0 && total == info.frames * 1024)
      rate = coreRate;
    else if (info.frames > 0 && total == info.frames * 1024 * factor)
      rate = decodeRate;
    g.source = "iTunSMPB";
    g.encoderDelay = toOut(smpb.delay, rate);
    g.padding = toOut(smpb.padding, rate);
    // The decoder's own delay comes on top of the encoder's: 2112 samples at a core rate of 24000
    // are 4224 at 48000, and 961 more make the start 5185.
    g.start = g.encoderDelay + sbrDelay;
    g.length = toOut(smpb.length, rate);
    return g;
  }
  int64_t skip = 0;
  if (firstSkip > 0) {
    skip = toOut(firstSkip, sampleRate);
    g.source = "edit list";
  } else if (info.initialPadding > 0) {
    skip = toOut(info.initialPadding, info.sampleRate > 0 ? info.sampleRate : sampleRate);
    g.source = "initial padding";
  }
  if (info.duration > 0) {
    // The duration counts time-base units, not samples: 44100 units of 1/44100 second are 48000
    // samples at a decode rate of 48000.
    g.length = Scale(info.duration, info.timeBaseNum, decodeRate, info.timeBaseDen);
    if (g.source.empty()) g.source = "duration";
  }
  // With a duration alone skip is 0, and the start is just the band replication delay.
  if (!g.source.empty()) {
    g.encoderDelay = skip;
    g.start = skip + sbrDelay;
  }
  return g;
}

bool TrackFeed::Configure(const uint8_t* asc, size_t ascSize, const uint8_t* unit, size_t unitSize,
                          AacStreamConfig* config, std::string* error) {
  StreamKind kind;
  if (!ReadAscKind(asc, ascSize, &kind)) {
    *error = "the track's AudioSpecificConfig is broken (" + std::to_string(ascSize) + " bytes)";
    return false;
  }
  const std::string why = UnsupportedReason(kind);
  if (!why.empty()) {
    *error = why;
    return false;
  }
  *config = AacStreamConfig{};
  int32_t len = (int32_t)ascSize;
  // The first choice lets the decoder look at a real unit as well; the unit is optional, and one
  // of 1 MiB or more is not tried.
  if (unit != nullptr && unitSize > 0 && unitSize < (1u << 20) &&
      Kv_AAC_Dec_ParseConfigAndProbe(asc, &len, config, 0, unit, (int32_t)unitSize) == 0)
    return true;
  // A damaged first unit: the configuration alone.
  *config = AacStreamConfig{};
  // Both config and len were handed over by pointer, so the second attempt starts from fresh
  // values.
  len = (int32_t)ascSize;
  if (Kv_AAC_Dec_ParseConfig(asc, &len, config, 0) == 0) return true;
  *error = "cannot configure the decoder: unsupported or invalid AudioSpecificConfig";
  return false;
}

bool TrackFeed::Begin(const TrackInfo& info, const TrackPacket& first, PcmWriter* out, std::string* error) {
  info_ = info;
  // A configuration that comes with the first packet wins over the one stored for the track.
  if (first.newExtradata != nullptr && first.newExtradataSize > 0)
    asc_.assign(first.newExtradata, first.newExtradata + first.newExtradataSize);
  else
    asc_ = info.extradata;
  AdtsHeader h;
  const bool adtsFirst = ReadAdtsHeader(first.data, first.size, &h) && AdtsHeaderLooksSound(h);
  AacStreamConfig config{};
  if (asc_.empty()) {
    if (!adtsFirst) {
      *error = first.size == 0 ? "the track has no AudioSpecificConfig and its first packet is empty"
                               : "the track has no AudioSpecificConfig and its packets are not ADTS frames";
      return false;
    }
    StreamKind kind;
    // ADTS stores the object type minus one: profile 1 is object type 2, AAC LC.
    kind.objectType = kind.coreObjectType = h.profile + 1;
    kind.channelConfig = h.channelConfig;
    const std::string why = UnsupportedReason(kind);
    if (!why.empty()) {
      *error = why;
      return false;
    }
    int32_t len = (int32_t)std::min<size_t>(first.size, 1u << 20);
    if (Kv_AAC_Dec_ParseConfigAndProbe(first.data, &len, &config, 1, nullptr, 0) != 0) {
      *error = "cannot configure the decoder from the first ADTS header";
      return false;
    }
  } else if (!Configure(asc_.data(), asc_.size(), first.data, first.size, &config, error)) {
    return false;
  }
  // Kept even when a configuration exists beside the packets, since they may carry ADTS headers
  // all the same.
  adts_ = adtsFirst;
  // The decoder needs its output at Start, but the channel count is known only afterwards; the 1
  // is replaced right below.
  trimmer_ = std::make_unique<PcmTrimmer>(out, 1);
  if (!decoder_.Start(config, settings_, trimmer_.get(), error)) return false;
  trimmer_->SetChannels(decoder_.outChannels());
  if (!asc_.empty()) decoder_.SetAsc(asc_.data(), asc_.size());
  if (gapless_) {
    // A negative editSkip stands for no edit, and then the first packet's own skip counts.
    position_ = ComputeGapless(info, info.editSkip >= 0 ? info.editSkip : first.skipStart, decoder_.decodeRate(), decoder_.config().sampleRate,
                               decoder_.config().sbrMode);
    // Through the 8/16 kHz converter the positions scale with the rate.
    const int outRate = decoder_.config().outRate, decodeRate = decoder_.decodeRate();
    // Negative values pass unchanged because Scale would turn them into 0; 4800 samples decoded at
    // 48000 become 1600 at 16000.
    auto scale = [&](int64_t v) { return v < 0 ? v : Scale(v, 1, outRate, decodeRate); };
    trimmer_->SetStart(scale(position_.start));
    if (position_.length >= 0) trimmer_->SetEnd(scale(position_.start) + scale(position_.length));
  }
  return true;
}

bool TrackFeed::Packet(const TrackPacket& p) {
  if (!stop_.empty()) return false;
  // Begin has already used the first packet's configuration, so the first call here must bring
  // that same packet. A repeat of the current bytes is no change and does not restart the decoder.
  if (!firstPacket_ && p.newExtradata != nullptr && p.newExtradataSize > 0 &&
      !(p.newExtradataSize == asc_.size() && std::memcmp(p.newExtradata, asc_.data(), asc_.size()) == 0)) {
    // A new configuration: decoding goes on into the same output when it
    // produces the same format, else it stops here.
    AacStreamConfig config{};
    std::string why;
    // Taken before Restart, which replaces the values they are compared with.
    const int oldRate = decoder_.config().outRate, oldChannels = decoder_.outChannels();
    const int oldPerUnit = decoder_.samplesPerUnit();
    if (!Configure(p.newExtradata, p.newExtradataSize, p.data, p.size, &config, &why) ||
        !decoder_.Restart(config, &why)) {
      // packets_ has not counted this packet yet, so the number in the message starts from 0.
      stop_ = "packet " + std::to_string(packets_) + " brings a configuration that cannot be decoded: " + why;
      return false;
    }
    ++reconfigured_;
    asc_.assign(p.newExtradata, p.newExtradata + p.newExtradataSize);
    decoder_.SetAsc(asc_.data(), asc_.size());
    if (decoder_.config().outRate != oldRate || decoder_.outChannels() != oldChannels ||
        decoder_.samplesPerUnit() != oldPerUnit) {
      stop_ = "packet " + std::to_string(packets_) + " changes the format from " + FormatName(oldRate, oldChannels) +
              " to " + FormatName(decoder_.config().outRate, decoder_.outChannels()) +
              "; decoding stops there (one output holds one format)";
      return false;
    }
  }
  firstPacket_ = false;
  ++packets_;
  if (p.size == 0 || p.data == nullptr) {
    // An empty packet is reported to the decoder as a missing unit and not just passed over.
    decoder_.FeedMissing();
  } else {
    AdtsHeader h;
    // Checked for each packet: one without a syncword in an ADTS track is fed as a bare unit.
    const bool adts = adts_ && ReadAdtsHeader(p.data, p.size, &h);
    decoder_.Feed(p.data, std::min<size_t>(p.size, 1u << 20), adts);
  }
  if (gapless_ && p.skipEnd > 0 && trimmer_) {
    // Samples to drop at the end of this packet: the output ends there.
    const int64_t through = (int64_t)decoder_.stats().units * decoder_.samplesPerUnit();
    const int outRate = decoder_.config().outRate, decodeRate = decoder_.decodeRate();
    // Ten units of 1024 with 300 to drop end at 9940, or 3313 when 48000 is converted to 16000.
    // The inner min keeps an oversized skipEnd from going below 0, and an end already set is only
    // ever moved earlier.
    const int64_t end = Scale(std::max<int64_t>(0, through - std::min<int64_t>(p.skipEnd, through)), 1, outRate, decodeRate);
    // (Never before what has already been passed on.)
    if (trimmer_->end() < 0 || end < trimmer_->end())
      trimmer_->SetEnd(std::max({end, trimmer_->start(), trimmer_->given()}));
  }
  return true;
}

// stop_ is not looked at, so the decoder is finished after an early stop too.
void TrackFeed::End() { decoder_.Finish(); }

}  // namespace kvaacdec
