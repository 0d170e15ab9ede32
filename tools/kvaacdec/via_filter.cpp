/*
 * Decodes raw AAC units by running them through the DirectShow filter in a small graph, and writes
 * the PCM it delivers to a file. DecodeViaFilter validates the units and configuration, has
 * InputType describe them as a media type, then connects source, filter and sink in that order.
 * Units are pushed in groups, each followed by a table of their sizes. The sink is read and
 * emptied right after each push, so the loop relies on output having arrived by the time Push
 * returns.
 */
#include "via_filter.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "aac_dec_tfilter.h"
#include "kvaacdec/kv_aac_dec.h"
#include "pcm_sink.h"
#include "standin_graph.h"

namespace kvaacdec {

namespace {

constexpr int kExitStream = 1;
constexpr int kExitUsage = 2;
// Sets both the units grouped into one media sample and the number of entries in the size table
// behind them.
constexpr size_t kUnitsPerSample = 10;
constexpr size_t kMaxField = 0xFFFF;  // sizes and lengths are 16-bit fields

using standin::ComPtr;

// Overwrites two existing bytes, so the vector must already reach at + 2. Bits above 16 are lost,
// which is why sizes are checked against kMaxField beforehand.
void PutLe16(std::vector<uint8_t>* b, size_t at, size_t v) {
  (*b)[at] = (uint8_t)(v & 0xFF);
  (*b)[at + 1] = (uint8_t)(v >> 8);
}

// The WAVEFORMATEX (tag 0xA106) with the configuration block(s) behind it.
CMediaType InputType(const StreamInput& in, const AacStreamConfig& ascOnly, bool twoBlock) {
  const AccessUnit& first = in.units[0];
  // 18 bytes are the WAVEFORMATEX itself. The two-block form adds 8 for the two sizes at offsets
  // 18 and 22; the bytes not set below stay zero.
  std::vector<uint8_t> block(twoBlock ? 26 : 18, 0);
  // Counts everything behind the first 18 bytes: a 2-byte configuration and a 300-byte unit give 8
  // + 2 + 300 = 310.
  const size_t extra = twoBlock ? 8 + in.asc.size() + first.size : in.asc.size();
  PutLe16(&block, 0, 0xA106);
  PutLe16(&block, 2, (size_t)ascOnly.channels);
  const uint32_t rate = (uint32_t)ascOnly.sampleRate;
  // The rate is stored low byte first: 44100 is 0xAC44, giving 44 AC 00 00.
  for (int k = 0; k < 4; ++k) block[4 + k] = (uint8_t)(rate >> (8 * k));
  PutLe16(&block, 16, extra);
  if (twoBlock) {
    PutLe16(&block, 18, in.asc.size());
    PutLe16(&block, 22, first.size);
  }
  // The configuration comes first and the unit second, matching the order of their size fields.
  block.insert(block.end(), in.asc.begin(), in.asc.end());
  if (twoBlock) block.insert(block.end(), in.bytes.begin() + (long)first.offset,
                             in.bytes.begin() + (long)(first.offset + first.size));
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(twoBlock ? &MEDIASUBTYPE_KvAACTwoBlock : &MEDIASUBTYPE_KvAACWaveTag);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetVariableSize();
  mt.SetFormat(block.data(), (ULONG)block.size());
  return mt;
}


}  // namespace

int DecodeViaFilter(const StreamInput& in, const std::string& inputName, const std::string& output, bool twoBlock) {
  const char* name = inputName.c_str();
  if (in.transport != Transport::kRaw || in.asc.empty()) {
    std::fprintf(stderr, "kvaacdec: %s: --via-filter takes raw access units with --asc or --asc-hex\n", name);
    return kExitUsage;
  }
  // Must precede the uses of units[0] below and in InputType.
  if (in.units.empty()) {
    std::fprintf(stderr, "kvaacdec: %s: no access units\n", name);
    return kExitStream;
  }
  for (const AccessUnit& u : in.units)
    if (u.size > kMaxField) {
      std::fprintf(stderr, "kvaacdec: %s: an access unit of %zu bytes does not fit a 16-bit size\n", name, u.size);
      return kExitStream;
    }

  // Does the configuration alone say everything the first unit tells?
  const AccessUnit& first = in.units[0];
  // The configuration is parsed alone and again with the first unit. A difference means the unit
  // reveals something the configuration omits, such as band replication that is not signalled, so
  // the filter needs the two-block type. Both structs start zeroed so that fields neither call
  // sets compare equal.
  AacStreamConfig ascOnly{}, probed{};
  int32_t len = (int32_t)in.asc.size();
  const int32_t parsed = Kv_AAC_Dec_ParseConfig(in.asc.data(), &len, &ascOnly, 0);
  // The length is passed by pointer and may have been changed by the first call, so it is set
  // again.
  len = (int32_t)in.asc.size();
  Kv_AAC_Dec_ParseConfigAndProbe(in.asc.data(), &len, &probed, 0, in.bytes.data() + first.offset,
                                 (int32_t)first.size);
  const bool implicit = std::memcmp(&ascOnly, &probed, sizeof ascOnly) != 0;
  const bool useTwoBlock = twoBlock || implicit;
  if (parsed != 0 || ascOnly.channels < 1 || ascOnly.channels > 2) {
    std::fprintf(stderr, "kvaacdec: %s: the configuration gives no channel count the filter's input type can carry\n",
                 name);
    return kExitStream;
  }
  // This is the same sum InputType stores in its 16-bit extra-size field.
  if (in.asc.size() + (useTwoBlock ? 8 + first.size : 0) > kMaxField) {
    std::fprintf(stderr, "kvaacdec: %s: the configuration does not fit the format block\n", name);
    return kExitStream;
  }

  // The filter, made as the framework makes it: through the module's class factory.
  ComPtr<IClassFactory> factory;
  ComPtr<IBaseFilter> filter;
  HRESULT hr = DllGetClassObject(CLSID_KvAACDecTFilter, IID_IClassFactory, (void**)factory.put());
  if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IBaseFilter, (void**)filter.put());
  if (FAILED(hr)) {
    std::fprintf(stderr, "kvaacdec: cannot create the filter (0x%08X)\n", (unsigned)hr);
    return kExitStream;
  }

  // Finds the largest sample the source will push. The size table takes its full 20 bytes even in
  // a short last group, so ten units of 300 bytes need 3020.
  size_t maxSample = 0;
  for (size_t i = 0; i < in.units.size(); i += kUnitsPerSample) {
    size_t bytes = 2 * kUnitsPerSample;
    for (size_t k = i; k < in.units.size() && k < i + kUnitsPerSample; ++k) bytes += in.units[k].size;
    if (bytes > maxSample) maxSample = bytes;
  }
  const CMediaType inputType = InputType(in, ascOnly, useTwoBlock);
  ComPtr<standin::Graph> graph(new standin::Graph());
  ComPtr<standin::PushSource> source(new standin::PushSource(inputType, (long)maxSample));
  ComPtr<standin::CollectingSink> sink(new standin::CollectingSink());
  graph->AddFilter(source.get(), L"Source");
  graph->AddFilter(filter.get(), g_wszKvAACDecTFilterName);
  graph->AddFilter(sink.get(), L"Sink");

  ComPtr<IPin> filterIn, filterOut;
  filter->FindPin(L"In", filterIn.put());
  filter->FindPin(L"Out", filterOut.put());
  hr = graph->ConnectDirect(source->OutputPin(), filterIn.get(), &inputType);
  if (FAILED(hr)) {
    std::fprintf(stderr, "kvaacdec: %s: the filter refuses the input type (0x%08X)\n", name, (unsigned)hr);
    return kExitStream;
  }
  hr = graph->ConnectDirect(filterOut.get(), sink->InputPin(), nullptr);
  if (FAILED(hr)) {
    std::fprintf(stderr, "kvaacdec: %s: the filter's output does not connect (0x%08X)\n", name, (unsigned)hr);
    return kExitStream;
  }

  // Channels and rate come from the type agreed with the sink, not from the parsed configuration,
  // as the filter may output another format. It can be read once the output is connected.
  const WAVEFORMATEX* wfx = reinterpret_cast<const WAVEFORMATEX*>(sink->ConnectionType().Format());
  kvaacdec::PcmSink writer;
  if (!writer.Open(output, wfx->nChannels, (int)wfx->nSamplesPerSec)) {
    std::fprintf(stderr, "kvaacdec: %s: cannot write file\n", output.c_str());
    return kExitStream;
  }

  // A failure here keeps the loop from starting and is reported after the graph has stopped and
  // the file is closed.
  hr = graph->Run();
  size_t pushed = 0, dropped = 0;
  std::vector<size_t> firstDrops;
  bool writeError = false;
  std::vector<uint8_t> sample;
  std::vector<int16_t> pcm;
  // Time stamps as a demultiplexer gives them: the first unit's time at the core rate.
  const int64_t coreRate = ascOnly.sampleRate > 0 ? ascOnly.sampleRate : 1;
  // Times are in 100 ns units, with 1024 core samples per unit: unit 10 at 44100 Hz starts at
  // 2321995. Computing from the unit index keeps rounding from adding up.
  auto unitTime = [&](size_t unit) { return (REFERENCE_TIME)((int64_t)unit * 1024 * 10000000 / coreRate); };
  for (size_t i = 0; SUCCEEDED(hr) && i < in.units.size() && !writeError; i += kUnitsPerSample) {
    sample.clear();
    // Entries without a unit stay zero: with 12 units in all, the second sample's table holds two
    // sizes and eight zeros.
    std::vector<uint8_t> trailer(2 * kUnitsPerSample, 0);
    for (size_t k = 0; k < kUnitsPerSample && i + k < in.units.size(); ++k) {
      const AccessUnit& u = in.units[i + k];
      sample.insert(sample.end(), in.bytes.begin() + (long)u.offset, in.bytes.begin() + (long)(u.offset + u.size));
      PutLe16(&trailer, 2 * k, u.size);
    }
    sample.insert(sample.end(), trailer.begin(), trailer.end());
    // The stop time assumes a full group, even for a shorter last one.
    const REFERENCE_TIME start = unitTime(i), stop = unitTime(i + kUnitsPerSample);
    hr = source->Push(sample.data(), (long)sample.size(), &start, &stop);
    if (FAILED(hr)) break;
    // No output after a push counts as a drop. pushed has not been incremented yet, so it is this
    // sample's zero-based index.
    if (sink->Samples().empty()) {
      ++dropped;
      if (firstDrops.size() < 8) firstDrops.push_back(pushed);
    }
    // The filter's output samples hold 16-bit PCM in host order.
    for (const standin::ReceivedSample& r : sink->Samples()) {
      pcm.resize(r.data.size() / 2);
      // Copied into an int16_t buffer rather than cast, since the received data is handled as
      // bytes.
      std::memcpy(pcm.data(), r.data.data(), pcm.size() * 2);
      if (!writer.Write(pcm.data(), pcm.size())) writeError = true;
    }
    // Without this the samples would be written again, and the emptiness test would miss later
    // drops.
    sink->ClearSamples();
    ++pushed;
  }
  if (SUCCEEDED(hr)) source->DeliverEndOfStream();
  graph->Stop();
  // Closing precedes the error returns, so the file is closed on failure too, and a failed close
  // counts as a failed write.
  const bool closed = writer.Close();
  if (FAILED(hr)) {
    std::fprintf(stderr, "kvaacdec: %s: streaming through the filter failed (0x%08X)\n", name, (unsigned)hr);
    return kExitStream;
  }
  if (writeError || !closed) {
    std::fprintf(stderr, "kvaacdec: %s: write failed\n", output.c_str());
    return kExitStream;
  }
  // Drops are reported on stderr, but the exit status stays 0.
  if (dropped) {
    std::fprintf(stderr, "kvaacdec: %s: the filter dropped %zu of %zu input sample(s) (first:", name, dropped, pushed);
    for (size_t d : firstDrops) std::fprintf(stderr, " %zu", d);
    std::fprintf(stderr, ")\n");
  }
  return 0;
}

}  // namespace kvaacdec
