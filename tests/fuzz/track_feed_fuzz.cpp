// Fuzz target: what kvaacdec does with what a demultiplexer returns for an
// AAC track (TrackFeed: configuration from the track's AudioSpecificConfig
// or the first packet's ADTS header, one access unit per packet, skip-samples
// and new-configuration side data, gapless trimming from the edit list, the
// declared length and the iTunSMPB tag). libavformat is not involved: the
// track description and the packets come from the input.
//
// Input layout:
//   [flags] bit 0 gapless, bit 1 --conceal, bits 2-3 output channels (1, 2,
//           else the stream's), bit 4 --single-rate, bit 5 --rate 16000,
//           bit 6 --rate 8000, bit 7 --drop every:3
//   [L & 63] [L bytes: extradata (the AudioSpecificConfig; empty: ADTS packets)]
//   [2: time base denominator (numerator 1; 0 = no time base)]
//   [4: declared duration in the time base, 0xFFFFFFFF unknown]
//   [2: initial padding] [2: declared packets] [2: edit-list skip, 0xFFFF none]
//   [1: iTunSMPB: 0 none, 0xFF the next 8 bytes as text, else
//       2 delay, 2 padding, 4 length, written as the tag's hexadecimal fields]
//   packets, repeated: [2: n | 0x4000 side data | 0x8000 new extradata]
//       side data: [2: skip start] [2: skip end]; new extradata: [K & 63] [K bytes];
//       then n & 0x3FFF bytes of the packet (n = 0: an empty packet)
// Every packet is a heap copy of exactly its size; decoding (with neither
// --conceal nor a new configuration, which run the probe) must not allocate.
#include <cstdio>
#include <vector>

#include "fuzz_common.h"
#include "track_feed.h"

namespace {

constexpr size_t kMaxPackets = 192;  // keeps one input's run short

struct Packet {
  kvaac_fuzz::HeapBytes data, extradata;
  bool side = false, newExtradata = false;
  int64_t skipStart = 0, skipEnd = 0;
};

// Checks what reaches the output: whole sample frames of the output format.
class CheckingSink : public kvaacdec::PcmWriter {
 public:
  int channels = 1;
  bool Write(const int16_t* pcm, size_t samples) override {
    kvaac_fuzz::Check(pcm != nullptr || samples == 0, "PCM pointer");
    kvaac_fuzz::Check(samples % (size_t)channels == 0, "whole sample frames");
    frames += samples / (size_t)channels;
    return true;
  }
  uint64_t frames = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kvaac_fuzz::AllocationGuard guard;
  kvaac_fuzz::Input in(data, size);
  const uint32_t flags = in.Byte();
  kvaacdec::DecoderSettings settings;
  settings.conceal = flags & 2;
  settings.channels = (flags >> 2 & 3) == 1 ? 1 : (flags >> 2 & 3) == 2 ? 2 : 0;
  settings.singleRate = flags & 16;
  settings.rate = (flags & 32) ? 16000 : (flags & 64) ? 8000 : 0;
  kvaacdec::DropPlan drop;
  drop.Parse((flags & 128) ? "every:3" : "");

  kvaacdec::TrackInfo info;
  const kvaac_fuzz::HeapBytes asc = in.Take(in.Byte() & 63);
  info.extradata.assign(asc.data(), asc.data() + asc.size());
  info.timeBaseDen = in.Le16();
  info.timeBaseNum = info.timeBaseDen ? 1 : 0;
  const uint32_t duration = in.Le16() | in.Le16() << 16;
  info.duration = duration == 0xFFFFFFFFu ? -1 : (int64_t)duration;
  info.initialPadding = in.Le16();
  info.frames = in.Le16();
  const uint32_t edit = in.Le16();
  info.editSkip = edit == 0xFFFF ? -1 : (int64_t)edit;
  const uint32_t smpb = in.Byte();
  if (smpb == 0xFF) {
    const kvaac_fuzz::HeapBytes text = in.Take(8);
    info.itunSmpb.assign((const char*)text.data(), text.size());
  } else if (smpb != 0) {
    const uint32_t delay = in.Le16(), padding = in.Le16(), length = in.Le16() | in.Le16() << 16;
    char text[80];
    std::snprintf(text, sizeof text, " 00000000 %08X %08X %016X 00000000", delay, padding, length);
    info.itunSmpb = text;
  }

  std::vector<Packet> packets;
  while (in.left() > 0 && packets.size() < kMaxPackets) {
    Packet p;
    const uint32_t n = in.Le16();
    p.side = n & 0x4000;
    p.newExtradata = n & 0x8000;
    if (p.side) {
      p.skipStart = in.Le16();
      p.skipEnd = in.Le16();
    }
    if (p.newExtradata) p.extradata = in.Take(in.Byte() & 63);
    p.data = in.Take(n & 0x3FFF);
    packets.push_back(std::move(p));
  }
  if (packets.empty()) return 0;
  auto record = [](const Packet& p) {
    kvaacdec::TrackPacket t;
    t.data = p.data.data();
    t.size = p.data.size();
    t.skipStart = p.skipStart;
    t.skipEnd = p.skipEnd;
    if (p.newExtradata) {
      t.newExtradata = p.extradata.data();
      t.newExtradataSize = p.extradata.size();
    }
    return t;
  };

  CheckingSink sink;
  kvaacdec::TrackFeed feed(settings, flags & 1);
  feed.SetDropPlan(&drop);
  std::string error;
  if (!feed.Begin(info, record(packets[0]), &sink, &error)) {
    kvaac_fuzz::Check(!error.empty(), "a refused track says why");
    return 0;
  }
  sink.channels = feed.decoder().outChannels();
  kvaac_fuzz::Check(sink.channels == 1 || sink.channels == 2, "output channels");
  for (size_t i = 0; i < packets.size(); ++i) {
    const kvaacdec::TrackPacket t = record(packets[i]);
    const bool probes = settings.conceal || (i > 0 && packets[i].newExtradata);
    const bool going = probes ? feed.Packet(t) : guard.Watch("TrackFeed::Packet", [&] { return feed.Packet(t); });
    if (!going) {
      kvaac_fuzz::Check(!feed.stopReason().empty(), "a stop says why");
      break;
    }
  }
  feed.End();
  // Gapless trimming passes on at most what it was given, within its window.
  const kvaacdec::PcmTrimmer* trim = feed.trimmer();
  kvaac_fuzz::Check(trim->passed() <= trim->given(), "trimmed output within the decode");
  kvaac_fuzz::Check((int64_t)sink.frames == trim->passed(), "every passed frame reaches the output");
  if (trim->end() >= 0) kvaac_fuzz::Check(trim->passed() <= std::max<int64_t>(0, trim->end() - trim->start()), "window");
  kvaac_fuzz::Check(feed.decoder().samplesWritten() == (uint64_t)trim->given(), "the decoder's output reaches the trimmer");
  return 0;
}
