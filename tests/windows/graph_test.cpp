// The decoder filter as a registered DirectShow filter in the system's graph
// (run under Wine by test-windows.sh, after regsvr32 registered kvaacdec.ax):
//   - the filter mapper finds it by its input types with its merit, COM
//     creates it by class identifier, the DLL's entry points answer;
//   - graphs of the system's Filter Graph Manager (CLSID_FilterGraph): the
//     test's push source, the filter, the test's collecting renderer,
//     connected with IGraphBuilder::Connect, run with IMediaControl until
//     EC_COMPLETE (IMediaEvent);
//   - the PCM of every listed stream equals the reference decode made on
//     Linux with `kvaacdec decode`, less the last unit (never flushed);
//   - refused media types, damaged and malformed samples, stop and restart,
//     a flush with a new segment, a second run of the same graph.
// One line per check; last "N passed, M failed"; exit status 1 on failure.
//
//   kvaac_graph_test --example FILE [--list FILE]   (FILE: Windows paths)
//   kvaac_graph_test --unregistered                  (after regsvr32 /u)
//
// The list has one stream a line: id, raw access-unit file (4-byte
// little-endian size before each unit), AudioSpecificConfig file, reference
// PCM (raw s16le), and 1 when the stream is also to be played through the
// two-block subtype; tab-separated.
#include <streams.h>

#include <initguid.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "aac_dec_guids.h"
#include "kvaacdec/kv_aac_dec.h"
#include "test_filters.h"

namespace graph_test {
namespace {

// The packers and the Model share this number, and twice as many bytes form the size trailer. It
// has to match the layout the filter reads: with another value the sizes would be taken from the
// wrong place at the end of a sample.
constexpr size_t kUnitsPerSample = 10;
constexpr DWORD kCompleteTimeoutMs = 60000;
// REFERENCE_TIME counts 100 ns steps, so one second is ten million.
constexpr REFERENCE_TIME kSecond = 10000000;
// Used twice: as the name the filter gets in the test graphs, and as the friendly name the
// registration must show.
const wchar_t kFilterName[] = L"Kelvra AAC/AAC+ Decoder TFilter";

// ---------------------------------------------------------------------------
// Reporting

int g_passed = 0, g_failed = 0;

// The detail is printed for passing checks too, which is how the refused-type results show their
// HRESULTs. Flushing each line keeps the results already reported if a later check crashes the
// process.
void Report(bool ok, const std::string& name, const std::string& detail = "") {
  if (ok) ++g_passed;
  else ++g_failed;
  std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stdout);
}

// Touches neither counter, so a skipped check leaves the totals and the exit status as they are.
void Skip(const std::string& name, const std::string& why) {
  std::printf("SKIP %s: %s\n", name.c_str(), why.c_str());
  std::fflush(stdout);
}

std::string Hex(HRESULT hr) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08lX", (unsigned long)hr);
  return b;
}

// Collects the reasons a check fails.
struct Problems {
  std::ostringstream text;
  int count = 0;
  void Add(const std::string& what) {
    // The first four reasons are kept and later ones are only counted. With six calls the text
    // holds four reasons joined by "; ", count is 6, and str() ends in "; ...".
    if (count++ < 4) text << (count > 1 ? "; " : "") << what;
  }
  bool ok() const { return count == 0; }
  std::string str() const { return text.str() + (count > 4 ? "; ..." : ""); }
};

// ---------------------------------------------------------------------------
// Streams, samples, media types

bool ReadFile(const std::string& path, Bytes* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  // Stream-buffer iterators copy the bytes unformatted; formatted extraction would skip whitespace
  // values inside the binary data.
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// Raw access units, each behind its 4-byte little-endian size.
bool ParseSizedUnits(const Bytes& file, std::vector<Bytes>* units) {
  units->clear();
  for (size_t pos = 0; pos < file.size();) {
    // A cut-off size field or unit rejects the whole file, not just its tail. A size of 0 is
    // accepted and gives an empty unit.
    if (pos + 4 > file.size()) return false;
    const size_t n = (size_t)file[pos] | (size_t)file[pos + 1] << 8 | (size_t)file[pos + 2] << 16 |
                     (size_t)file[pos + 3] << 24;
    pos += 4;
    // Compared by subtraction, because pos + n could wrap where size_t has 32 bits. The check
    // above keeps pos at or below the file size, so the subtraction itself cannot wrap.
    if (n > file.size() - pos) return false;
    units->emplace_back(file.begin() + (long)pos, file.begin() + (long)(pos + n));
    pos += n;
  }
  return !units->empty();
}

// The raw data blocks of an ADTS stream without CRC.
std::vector<Bytes> AdtsPayloads(const Bytes& file) {
  std::vector<Bytes> u;
  for (size_t pos = 0; pos + 7 <= file.size();) {
    // The 13-bit frame length is spread over three bytes and includes the 7-byte header. Bytes 3
    // to 5 of 0x80, 0x2E, 0x7F give 0 + 46 * 8 + 3 = 371, so a payload of 364 bytes.
    const size_t len = ((size_t)(file[pos + 3] & 3) << 11) | ((size_t)file[pos + 4] << 3) | (file[pos + 5] >> 5);
    // A length under 8 would mean no payload, and 0 would keep the loop at the same place for
    // good. A last frame that is cut short is left out, and the units found before it are still
    // returned.
    if (len < 8 || pos + len > file.size()) break;
    u.emplace_back(file.begin() + (long)pos + 7, file.begin() + (long)(pos + len));
    pos += len;
  }
  return u;
}

// Bits above the low 16 are lost, so callers keep v at or below 65535. The vector must already
// reach at + 1; nothing is grown here.
void PutLe16(Bytes* b, size_t at, size_t v) {
  (*b)[at] = (uint8_t)(v & 0xFF);
  (*b)[at + 1] = (uint8_t)(v >> 8);
}

// Up to ten units back to back and the 20-byte size trailer.
Bytes PackSample(const std::vector<Bytes>& units, size_t from, size_t count = kUnitsPerSample) {
  // Slots without a unit keep size 0, which readers skip. Two units of 300 and 200 bytes give 500
  // data bytes and a trailer of 2C 01 C8 00 followed by 16 zero bytes, 520 bytes in all.
  Bytes s, trailer(2 * kUnitsPerSample, 0);
  for (size_t k = 0; k < count && k < kUnitsPerSample && from + k < units.size(); ++k) {
    const Bytes& u = units[from + k];
    s.insert(s.end(), u.begin(), u.end());
    PutLe16(&trailer, 2 * k, u.size());
  }
  s.insert(s.end(), trailer.begin(), trailer.end());
  return s;
}

std::vector<Bytes> PackStream(const std::vector<Bytes>& units) {
  std::vector<Bytes> samples;
  // The last sample may hold fewer than ten units: 131 units make 14 samples, the last with one
  // unit.
  for (size_t i = 0; i < units.size(); i += kUnitsPerSample) samples.push_back(PackSample(units, i));
  return samples;
}

// A unit the decoder refuses: a single channel element whose max_sfb (63)
// is beyond the long window's band count, then zeros.
Bytes BrokenUnit() {
  Bytes u(40, 0);
  // Fields go in from the most significant bit. put only sets bits, so it relies on the
  // zero-filled buffer. The fields take 25 bits, and max_sfb lies in bits 19 to 24, across bytes 2
  // and 3.
  size_t bit = 0;
  auto put = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i, ++bit)
      if ((v >> i) & 1) u[bit / 8] |= (uint8_t)(0x80 >> (bit % 8));
  };
  put(0, 3);    // ID_SCE
  put(0, 4);    // element_instance_tag
  put(100, 8);  // global_gain
  put(0, 1);    // ics_reserved_bit
  put(0, 2);    // ONLY_LONG_SEQUENCE
  put(0, 1);    // window_shape
  put(63, 6);   // max_sfb
  return u;
}

// The same configuration parsed twice: ascOnly from its bytes alone, probed with the first access
// unit as a further source. Media types and sample times are built from ascOnly.
struct StreamSetup {
  Bytes asc;
  AacStreamConfig ascOnly{}, probed{};
  bool implicit = false;  // the first unit tells what the configuration does not
};

StreamSetup Probe(const Bytes& asc, const Bytes& first) {
  StreamSetup s;
  s.asc = asc;
  int32_t len = (int32_t)asc.size();
  Kv_AAC_Dec_ParseConfig(asc.data(), &len, &s.ascOnly, 0);
  // The parser takes the length by pointer, so it is set again before the second call and does not
  // depend on what the first one left there.
  len = (int32_t)asc.size();
  Kv_AAC_Dec_ParseConfigAndProbe(asc.data(), &len, &s.probed, 0, first.data(), (int32_t)first.size());
  // A byte comparison, so any field the first unit changed makes the stream implicit. CheckPlay is
  // then called for the two-block type, whose format block carries that unit.
  s.implicit = std::memcmp(&s.ascOnly, &s.probed, sizeof s.ascOnly) != 0;
  return s;
}

// The WAVEFORMATEX (tag 0xA106) with the configuration block(s) behind it.
Bytes InputFormat(const Bytes& asc, const Bytes& first, bool twoBlock, uint32_t channels, uint32_t rate) {
  // 18 bytes are the packed WAVEFORMATEX; the two-block form adds 8 bytes of length fields. What
  // is not set below (average bytes, block alignment, bits per sample) stays 0.
  Bytes block(twoBlock ? 26 : 18, 0);
  PutLe16(&block, 0, 0xA106);
  PutLe16(&block, 2, channels);
  for (int k = 0; k < 4; ++k) block[4 + k] = (uint8_t)(rate >> (8 * k));
  // cbSize counts everything behind the 18 bytes. A 2-byte configuration with a 364-byte unit
  // gives 8 + 2 + 364 = 374 and a block of 392 bytes. The field has 16 bits, so the parts together
  // must stay below 64 KiB.
  PutLe16(&block, 16, twoBlock ? 8 + asc.size() + first.size() : asc.size());
  if (twoBlock) {
    PutLe16(&block, 18, asc.size());
    PutLe16(&block, 22, first.size());
  }
  block.insert(block.end(), asc.begin(), asc.end());
  if (twoBlock) block.insert(block.end(), first.begin(), first.end());
  return block;
}

CMediaType MediaType(const GUID& major, const GUID& sub, const GUID& format, const Bytes& block) {
  CMediaType mt;
  mt.SetType(&major);
  mt.SetSubtype(&sub);
  mt.SetFormatType(&format);
  mt.SetVariableSize();
  // An empty block leaves the type without a format, which the "no format block" case depends on.
  // SetFormat copies the bytes, so block need not outlive this call.
  if (!block.empty()) mt.SetFormat(const_cast<BYTE*>(block.data()), (ULONG)block.size());
  return mt;
}

// Channels and rate come from the configuration alone, even for an implicit stream. The type then
// announces the core rate, and the filter has to work out the higher output rate itself.
CMediaType InputType(const StreamSetup& s, const Bytes& first, bool twoBlock) {
  return MediaType(MEDIATYPE_Audio, twoBlock ? MEDIASUBTYPE_KvAACTwoBlock : MEDIASUBTYPE_KvAACWaveTag,
                   FORMAT_WaveFormatEx,
                   InputFormat(s.asc, first, twoBlock, (uint32_t)s.ascOnly.channels, (uint32_t)s.ascOnly.sampleRate));
}

// ---------------------------------------------------------------------------
// What the filter should deliver: its per-sample transform over the library
// (a level-2 decoder configured as the filter configures it; a sample whose
// layout does not hold together is dropped before the decoder sees it, a
// failing unit drops the rest of its sample).

class Model {
 public:
  // The parse call follows the subtype: only a two-block type brings the first unit, so only then
  // may it shape the configuration. Parsing the other way would give a different decoder setup for
  // implicit streams.
  Model(const StreamSetup& s, const Bytes& first, bool twoBlock) {
    m_config = AacStreamConfig{};
    int32_t len = (int32_t)s.asc.size();
    if (twoBlock)
      Kv_AAC_Dec_ParseConfigAndProbe(s.asc.data(), &len, &m_config, 0, first.data(), (int32_t)first.size());
    else
      Kv_AAC_Dec_ParseConfig(s.asc.data(), &len, &m_config, 0);
    if (m_config.frameLength == 0) m_config.frameLength = 1024;
    // Init can fail after Create has succeeded, so the instance is deleted here. Setting m_dec to
    // null afterwards keeps the destructor from deleting it a second time.
    if (Kv_AAC_Dec_Create(&m_dec, KV_AAC_DEC_LEVEL_SBR_PS) != 0 || Kv_AAC_Dec_Init(m_dec, &m_config) != 0) {
      if (m_dec != nullptr) Kv_AAC_Dec_Delete(m_dec);
      m_dec = nullptr;
    }
  }
  ~Model() {
    if (m_dec != nullptr) Kv_AAC_Dec_Delete(m_dec);
  }
  // The object owns a raw decoder instance; a copy would delete it twice.
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  bool ok() const { return m_dec != nullptr; }
  // 16-bit samples take 2 bytes: stereo at 44100 Hz gives 2 * 2 * 44100 = 176400.
  uint32_t bytesPerSecond() const { return 2u * (uint32_t)m_config.channels * (uint32_t)m_config.outRate; }

  // The PCM of one input sample; false when the sample is dropped.
  bool Sample(const Bytes& s, Bytes* pcm) {
    // The decoder carries state from unit to unit, so samples must be passed in the order the
    // filter gets them, damaged ones included. pcm is replaced, not extended. After a decode
    // failure it still holds the units before the failing one, so callers that expect failures
    // test the result.
    pcm->clear();
    if (s.size() < 2 * kUnitsPerSample) return false;
    const uint8_t* trailer = s.data() + s.size() - 2 * kUnitsPerSample;
    size_t sizes[kUnitsPerSample], total = 0;
    // Ten 16-bit sizes add up to at most 655350, so total cannot overflow. The sum may be smaller
    // than the data in front of the trailer but not larger: 520 bytes allow sizes up to 500
    // together.
    for (size_t i = 0; i < kUnitsPerSample; ++i) total += sizes[i] = (size_t)trailer[2 * i] | trailer[2 * i + 1] << 8;
    if (total > s.size() - 2 * kUnitsPerSample) return false;
    Bytes out((size_t)m_config.outBytes);
    size_t at = 0;
    for (size_t i = 0; i < kUnitsPerSample; ++i) {
      // The offset moves at the top of the pass, by the previous unit's size, so the continue for
      // an empty slot cannot skip the step. Sizes 300 and 200 give offsets 0 and 300.
      if (i > 0) at += sizes[i - 1];
      if (sizes[i] == 0) continue;
      // Both values go in and out of the call: the unit's length and the output buffer's capacity
      // go in, and bytes comes back as the amount written. They are therefore set anew for each
      // unit.
      int32_t length = (int32_t)sizes[i], bytes = m_config.outBytes;
      if (Kv_AAC_Dec_DecodeFrame(m_dec, s.data() + at, &length, (int16_t*)out.data(), &bytes) != 0) return false;
      pcm->insert(pcm->end(), out.begin(), out.begin() + bytes);
    }
    return true;
  }

 private:
  AacDecInstance* m_dec = nullptr;
  AacStreamConfig m_config{};
};

// CheckPlay compares this for equality with the filter's time stamps, so the order of the
// floating-point steps and the final truncation matter. 40960 bytes at 176400 bytes per second
// give 2321995 units of 100 ns. A rate of 0 gives 0 instead of a division by zero.
REFERENCE_TIME Duration(size_t bytes, uint32_t bytesPerSecond) {
  return bytesPerSecond == 0 ? 0 : (REFERENCE_TIME)((double)(uint32_t)bytes / (double)bytesPerSecond * 1e7);
}

// Sample boundaries are lost here, so callers that care how the PCM was split compare the number
// of samples separately.
Bytes Concat(const std::vector<ReceivedSample>& samples) {
  Bytes all;
  for (const ReceivedSample& r : samples) all.insert(all.end(), r.data.begin(), r.data.end());
  return all;
}

// Where two PCM byte strings first differ, for the failure text.
std::string Mismatch(const Bytes& got, const Bytes& want) {
  std::ostringstream o;
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  o << got.size() << " bytes, expected " << want.size();
  // When one string is just the beginning of the other there is no differing byte, and the two
  // sizes alone tell the story.
  if (i < got.size() && i < want.size()) o << ", first difference at byte " << i;
  return o.str();
}

// ---------------------------------------------------------------------------
// Graphs

ComPtr<IBaseFilter> CreateFilter(HRESULT* phr) {
  // COM must be initialised before this is called, which main does. On failure the returned
  // pointer is empty and phr holds the reason.
  ComPtr<IBaseFilter> f;
  *phr = CoCreateInstance(CLSID_KvAACDecTFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.put_void());
  return f;
}

ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION want) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.put()))) return {};
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    // Next hands the pin over with a reference already counted. held takes over that reference, so
    // a pin of the wrong direction is released at the end of its pass and the match is returned
    // with its count intact.
    ComPtr<IPin> held(pin, false);
    PIN_DIRECTION dir;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == want) return held;
  }
  return {};
}

// The test's source, the decoder filter and the test's renderer in a graph
// of the system's Filter Graph Manager.
class Rig {
 public:
  // Creates the three filters and adds them to the graph, but connects nothing, so a test can try
  // the input side alone. Run this first: the connect, run and stop methods use the pointers it
  // fills without checking them.
  HRESULT Build(const CMediaType& mt, long maxSampleBytes) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  graph.put_void());
    if (FAILED(hr)) return hr;
    graph->QueryInterface(IID_IMediaControl, control.put_void());
    graph->QueryInterface(IID_IMediaEvent, events.put_void());
    if (!control || !events) return E_NOINTERFACE;
    filter = CreateFilter(&hr);
    if (FAILED(hr)) return hr;
    source = ComPtr<TestSource>(new TestSource(mt, maxSampleBytes));
    renderer = ComPtr<TestRenderer>(new TestRenderer());
    if (FAILED(hr = graph->AddFilter(source.get(), L"Source"))) return hr;
    if (FAILED(hr = graph->AddFilter(filter.get(), kFilterName))) return hr;
    if (FAILED(hr = graph->AddFilter(renderer.get(), L"Renderer"))) return hr;
    filterIn = FindPin(filter.get(), PINDIR_INPUT);
    filterOut = FindPin(filter.get(), PINDIR_OUTPUT);
    // The calls above succeeded, but a filter without both pins would make later connects use a
    // null pointer.
    return filterIn && filterOut ? S_OK : E_UNEXPECTED;
  }
  // IGraphBuilder::Connect may try to put other filters in between when the pins do not agree
  // directly. That is why the refusal checks look at the graph afterwards and then also try
  // ConnectDirect.
  HRESULT ConnectInput() { return graph->Connect(source->OutputPin(), filterIn.get()); }
  HRESULT ConnectOutput() { return graph->Connect(filterOut.get(), renderer->InputPin()); }
  // The input goes first, because the configuration that decides the output format arrives with
  // the input type.
  HRESULT Connect() {
    const HRESULT hr = ConnectInput();
    return FAILED(hr) ? hr : ConnectOutput();
  }
  HRESULT Run() { return control->Run(); }
  HRESULT Stop() { return control->Stop(); }

  // Events until EC_COMPLETE (or the timeout): counts quality changes. The
  // graph's event handle is signalled while events are queued.
  bool WaitComplete(DWORD ms, int* qualityChanges, std::string* other) {
    OAEVENT handle = 0;
    if (FAILED(events->GetEventHandle(&handle))) {
      *other += "no event handle ";
      return false;
    }
    // GetTickCount wraps after about 49.7 days; the unsigned subtraction below still gives the
    // right span across a wrap.
    const DWORD begin = GetTickCount();
    for (;;) {
      long code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      if (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        // Event parameters may own memory, so they are freed for each event fetched, whatever its
        // code. The code itself stays valid afterwards.
        events->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE) return true;
        // Adds to the caller's counter, which must start at 0. An abort event is only noted, and
        // the wait goes on until completion or the timeout.
        if (code == EC_QUALITY_CHANGE) ++*qualityChanges;
        else if (code == EC_ERRORABORT || code == EC_USERABORT) *other += "event " + std::to_string(code) + " ";
        continue;
      }
      // Reached once the queue is empty. Testing spent against ms first keeps ms - spent from
      // wrapping to a huge wait when the time is already used up.
      const DWORD spent = GetTickCount() - begin;
      if (spent >= ms || WaitForSingleObject((HANDLE)handle, ms - spent) != WAIT_OBJECT_0) return false;
    }
  }
  // Events already queued: counts quality changes.
  int DrainQualityChanges() {
    int n = 0;
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      events->FreeEventParams(code, p1, p2);
      if (code == EC_QUALITY_CHANGE) ++n;
    }
    return n;
  }

  // The graph holds exactly these three filters and nothing is connected.
  bool Unchanged(std::string* why) {
    ComPtr<IEnumFilters> list;
    if (FAILED(graph->EnumFilters(list.put()))) {
      *why = "EnumFilters failed";
      return false;
    }
    int count = 0;
    IBaseFilter* f = nullptr;
    while (list->Next(1, &f, nullptr) == S_OK) {
      // Only the number of filters is checked: a helper filter left behind by a failed Connect
      // would make it 4.
      ++count;
      f->Release();
    }
    ComPtr<IPin> peer;
    if (count != 3) *why = std::to_string(count) + " filters in the graph";
    else if (source->OutputPin()->ConnectedTo(peer.put()) != VFW_E_NOT_CONNECTED) *why = "source still connected";
    else if (filterIn->ConnectedTo(peer.put()) != VFW_E_NOT_CONNECTED) *why = "filter input still connected";
    else return true;
    return false;
  }

  ~Rig() {
    // Stopping first ends the streaming before any interface goes away. The filter, source and
    // renderer pointers still hold references of their own and are released after this body, when
    // the graph is already gone.
    if (control) control->Stop();
    // Releasing the graph disconnects and releases its filters.
    events.Reset();
    control.Reset();
    filterIn.Reset();
    filterOut.Reset();
    graph.Reset();
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  ComPtr<IBaseFilter> filter;
  ComPtr<IPin> filterIn, filterOut;
  ComPtr<TestSource> source;
  ComPtr<TestRenderer> renderer;
};

long MaxBytes(const std::vector<Bytes>& samples) {
  // The floor of 64 bytes keeps the source's buffer size above zero even if every sample is empty.
  size_t m = 64;
  for (const Bytes& s : samples) m = std::max(m, s.size());
  return (long)m;
}

REFERENCE_TIME UnitTime(size_t unit, int32_t coreRate) {
  // Counted from the start of the stream rather than by adding up durations, so rounding does not
  // pile up. At 44100 Hz, 10 units end at 2321995 and 30 units at 6965986, while three rounded
  // steps would give 6965985. A rate of 0 or less is taken as 1 to avoid dividing by zero.
  return (REFERENCE_TIME)((int64_t)unit * 1024 * kSecond / (coreRate > 0 ? coreRate : 1));
}

void QueueStream(TestSource* source, const std::vector<Bytes>& samples, size_t from, size_t to, int32_t coreRate,
                 bool discontinuityFirst = false) {
  // from is included, to is not, and to may lie past the end. Times follow the sample's place in
  // the stream and not in the queue, so the second half after a restart, or the part after a seek,
  // keeps its original times.
  for (size_t k = from; k < to && k < samples.size(); ++k) {
    const REFERENCE_TIME start = UnitTime(k * kUnitsPerSample, coreRate),
                         stop = UnitTime((k + 1) * kUnitsPerSample, coreRate);
    source->QueueSample(samples[k], &start, &stop, discontinuityFirst && k == from);
  }
}

// Plays a whole stream through a fresh graph: connect, run, end of stream,
// EC_COMPLETE, stop. Returns what the renderer got.
struct Played {
  // A step that is not reached stays E_FAIL, so an early return reads as a failure. After a failed
  // connect, CheckPlay therefore also lists Stop with 0x80004005.
  HRESULT connect = E_FAIL, run = E_FAIL, stop = E_FAIL;
  bool complete = false;
  int qualityChanges = 0;
  std::string events;
  TestRenderer::Record record;
  WAVEFORMATEX format{};
};

Played Play(const CMediaType& mt, const std::vector<Bytes>& samples, int32_t coreRate) {
  Played p;
  Rig rig;
  p.connect = rig.Build(mt, MaxBytes(samples));
  if (SUCCEEDED(p.connect)) p.connect = rig.Connect();
  if (FAILED(p.connect)) return p;
  p.format = rig.renderer->Format();
  // Everything is queued before the graph runs, so the end of stream follows directly behind the
  // last sample.
  QueueStream(rig.source.get(), samples, 0, samples.size(), coreRate);
  rig.source->QueueEndOfStream();
  p.run = rig.Run();
  if (SUCCEEDED(p.run)) p.complete = rig.WaitComplete(kCompleteTimeoutMs, &p.qualityChanges, &p.events);
  // Stop is called even when Run failed or the wait timed out. The record is taken after it, when
  // the graph is no longer delivering samples.
  p.stop = rig.Stop();
  p.record = rig.renderer->Take();
  return p;
}

// ---------------------------------------------------------------------------
// Checks: registration and creation

// What the mapper lists for an input type: class, friendly name and the
// merit its filter data records (the mapper's serialised REGFILTER2 begins
// with the version and the merit, two DWORDs).
struct Listed {
  CLSID clsid = GUID_NULL;
  std::wstring name;
  DWORD merit = 0;
};

// An empty result means that nothing matched or that the mapper could not be asked; callers cannot
// tell the two apart.
std::vector<Listed> Matching(const GUID& subtype, BOOL exact) {
  std::vector<Listed> found;
  ComPtr<IFilterMapper2> mapper;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              mapper.put_void())))
    return found;
  const GUID types[2] = {MEDIATYPE_Audio, subtype};
  ComPtr<IEnumMoniker> list;
  if (mapper->EnumMatchingFilters(list.put(), 0, exact, 0, TRUE, 1, types, nullptr, nullptr, FALSE, FALSE, 0, nullptr,
                                  nullptr, nullptr) != S_OK)
    return found;
  IMoniker* m = nullptr;
  while (list->Next(1, &m, nullptr) == S_OK) {
    ComPtr<IMoniker> held(m, false);
    ComPtr<IPropertyBag> bag;
    // An entry whose property bag cannot be opened is left out of the list.
    if (FAILED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void()))) continue;
    Listed f;
    VARIANT v;
    VariantInit(&v);
    // A value that is absent or of another type leaves the field at its default. The variant is
    // cleared after each read, because it owns the string or array and is used again for the next
    // one.
    if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR) CLSIDFromString(v.bstrVal, &f.clsid);
    VariantClear(&v);
    if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR) f.name = v.bstrVal;
    VariantClear(&v);
    if (SUCCEEDED(bag->Read(L"FilterData", &v, nullptr)) && v.vt == (VT_ARRAY | VT_UI1) && v.parray != nullptr) {
      BYTE* data = nullptr;
      // Merit lies in bytes 4 to 7, so fewer than 8 bytes of data are not read at all and merit
      // stays 0.
      if (v.parray->rgsabound[0].cElements >= 8 && SUCCEEDED(SafeArrayAccessData(v.parray, (void**)&data))) {
        std::memcpy(&f.merit, data + 4, 4);
        SafeArrayUnaccessData(v.parray);
      }
    }
    VariantClear(&v);
    found.push_back(f);
  }
  return found;
}

// The result points into the list passed in. A caller that passes a temporary, as the "not found"
// checks do, may compare it with nullptr but must not follow it.
const Listed* Find(const std::vector<Listed>& list, REFCLSID clsid) {
  for (const Listed& f : list)
    if (f.clsid == clsid) return &f;
  return nullptr;
}

void CheckRegistration() {
  const struct {
    const char* what;
    GUID subtype;
  } subtypes[] = {{"wave-tag", MEDIASUBTYPE_KvAACWaveTag}, {"two-block", MEDIASUBTYPE_KvAACTwoBlock}};
  for (const auto& s : subtypes) {
    Problems p;
    // The exact search shows that this very subtype is registered; the loose one also accepts
    // wildcard entries, and the filter has to turn up in both.
    for (const BOOL exact : {TRUE, FALSE}) {
      const std::vector<Listed> list = Matching(s.subtype, exact);
      const Listed* f = Find(list, CLSID_KvAACDecTFilter);
      if (f == nullptr) p.Add(exact ? "not found (exact match)" : "not found");
      else if (f->name != kFilterName) p.Add("friendly name differs");
      else if (f->merit != MERIT_PREFERRED) p.Add("merit " + Hex((HRESULT)f->merit));
    }
    Report(p.ok(), std::string("mapper finds the filter by its ") + s.what + " input type, merit MERIT_PREFERRED",
           p.str());
  }
  // Not by its output type as input.
  Report(Find(Matching(MEDIASUBTYPE_PCM, FALSE), CLSID_KvAACDecTFilter) == nullptr,
         "mapper does not offer it for PCM input");

  // The server entry in the registry names this DLL.
  WCHAR value[MAX_PATH] = {0};
  DWORD size = sizeof(value);
  const LONG rc = RegGetValueW(HKEY_CLASSES_ROOT, L"CLSID\\{FB9B1E26-4412-4BE0-A721-DCDD85DB5C83}\\InprocServer32",
                               nullptr, RRF_RT_REG_SZ, nullptr, value, &size);
  const std::wstring path(value);
  // The file name has 11 characters. Requiring more than 12 in the path keeps the pointer
  // arithmetic inside the string and rules out a bare file name. Case is ignored, as Windows does
  // for file names.
  const bool named = rc == ERROR_SUCCESS && path.size() > 12 && _wcsicmp(path.c_str() + path.size() - 11, L"kvaacdec.ax") == 0;
  Report(named, "registry: the class's in-process server is kvaacdec.ax", named ? "" : "rc " + std::to_string(rc));

  // COM creates it by class identifier; its pins as the graph sees them.
  HRESULT hr = S_OK;
  ComPtr<IBaseFilter> filter = CreateFilter(&hr);
  Problems p;
  if (!filter) {
    p.Add("CoCreateInstance " + Hex(hr));
  } else {
    CLSID clsid = GUID_NULL;
    if (filter->GetClassID(&clsid) != S_OK || clsid != CLSID_KvAACDecTFilter) p.Add("GetClassID");
    ComPtr<IPersistStream> persist;
    // The filter must answer this request with exactly E_NOINTERFACE; another error code counts as
    // a problem too.
    if (filter->QueryInterface(IID_IPersistStream, persist.put_void()) != E_NOINTERFACE) p.Add("IPersistStream exposed");
    ComPtr<IEnumPins> pins;
    int in = 0, out = 0;
    if (SUCCEEDED(filter->EnumPins(pins.put()))) {
      IPin* pin = nullptr;
      while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        (d == PINDIR_INPUT ? in : out)++;
        LPWSTR id = nullptr;
        ComPtr<IPin> again;
        if (SUCCEEDED(pin->QueryId(&id))) {
          // The identifier a pin reports must lead back to the same pin object, since saved graphs
          // find their pins that way. The identifier string belongs to the caller and is freed
          // with CoTaskMemFree.
          if (filter->FindPin(id, again.put()) != S_OK || again.get() != pin) p.Add("FindPin(QueryId)");
          CoTaskMemFree(id);
        }
        pin->Release();
      }
    }
    if (in != 1 || out != 1) p.Add("pins: " + std::to_string(in) + " in, " + std::to_string(out) + " out");
  }
  Report(p.ok(), "CoCreateInstance by CLSID: the filter with one input and one output pin", p.str());

  // The DLL's exports, called directly.
  Problems e;
  // Finds the DLL only if it is already loaded, and adds no reference to it. The filter created
  // above is what loaded it, so this part has to come after the creation check.
  HMODULE dll = GetModuleHandleW(L"kvaacdec.ax");
  typedef HRESULT(STDAPICALLTYPE * GetClassObjectFn)(REFCLSID, REFIID, void**);
  typedef HRESULT(STDAPICALLTYPE * CanUnloadFn)();
  GetClassObjectFn getClassObject = dll ? (GetClassObjectFn)(void*)GetProcAddress(dll, "DllGetClassObject") : nullptr;
  CanUnloadFn canUnload = dll ? (CanUnloadFn)(void*)GetProcAddress(dll, "DllCanUnloadNow") : nullptr;
  if (dll == nullptr) e.Add("kvaacdec.ax not loaded");
  else if (getClassObject == nullptr || canUnload == nullptr || GetProcAddress(dll, "DllRegisterServer") == nullptr ||
           GetProcAddress(dll, "DllUnregisterServer") == nullptr)
    e.Add("missing export");
  else {
    ComPtr<IClassFactory> factory;
    const GUID other = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    if (getClassObject(other, IID_IClassFactory, factory.put_void()) != CLASS_E_CLASSNOTAVAILABLE)
      e.Add("other CLSID not refused");
    // Order matters: the first query needs the filter alive, the second needs every object of the
    // DLL released. The pin and interface pointers used above have already gone out of scope, so
    // the filter is the last one; a reference leaked earlier would show here as S_FALSE.
    if (canUnload() != S_FALSE) e.Add("DllCanUnloadNow with a live filter");
    filter.Reset();
    if (canUnload() != S_OK) e.Add("DllCanUnloadNow after the last release");
  }
  Report(e.ok(), "DLL exports: DllGetClassObject refuses other classes, DllCanUnloadNow counts objects", e.str());
}

// Needs a process started after the unregistration, hence the separate command line option. Both
// subtypes must be gone from the mapper, and creation must fail with exactly the "class not
// registered" code.
void CheckUnregistered() {
  Report(Find(Matching(MEDIASUBTYPE_KvAACWaveTag, FALSE), CLSID_KvAACDecTFilter) == nullptr &&
             Find(Matching(MEDIASUBTYPE_KvAACTwoBlock, FALSE), CLSID_KvAACDecTFilter) == nullptr,
         "after regsvr32 /u: the mapper no longer finds the filter");
  HRESULT hr = S_OK;
  ComPtr<IBaseFilter> f = CreateFilter(&hr);
  Report(hr == REGDB_E_CLASSNOTREG, "after regsvr32 /u: CoCreateInstance fails with REGDB_E_CLASSNOTREG", Hex(hr));
}

// ---------------------------------------------------------------------------
// Checks: streams

struct Stream {
  // units must hold at least one entry, because the checks read units[0] for probing and for the
  // two-block type.
  std::string id;
  std::vector<Bytes> units;
  Bytes asc;
};

// Plays the stream; compares with want (or, without want, with the model).
void CheckPlay(const Stream& s, bool twoBlock, const Bytes* reference) {
  const std::string name =
      "play " + s.id + (twoBlock ? " (two-block subtype)" : " (wave-tag subtype)");
  const StreamSetup setup = Probe(s.asc, s.units[0]);
  const std::vector<Bytes> samples = PackStream(s.units);
  const Played p = Play(InputType(setup, s.units[0], twoBlock), samples, setup.ascOnly.sampleRate);
  Problems pr;
  if (FAILED(p.connect)) pr.Add("Connect " + Hex(p.connect));
  else if (FAILED(p.run)) pr.Add("Run " + Hex(p.run));
  else if (!p.complete) pr.Add("no EC_COMPLETE " + p.events);
  if (pr.ok()) {
    // Built only after a complete run: without one, the reasons already noted say more than a PCM
    // difference would.
    Model model(setup, s.units[0], twoBlock);
    Bytes want, pcm;
    std::vector<Bytes> perSample;
    for (const Bytes& sample : samples) {
      model.Sample(sample, &pcm);
      perSample.push_back(pcm);
      want.insert(want.end(), pcm.begin(), pcm.end());
    }
    if (reference != nullptr) {
      // The library path's output less the last unit (which a filter never flushes).
      const size_t perUnit = reference->size() / s.units.size();
      if (reference->size() % s.units.size() != 0) pr.Add("reference size not a whole number of units");
      want.assign(reference->begin(), reference->end() - (long)perUnit);
    }
    const Bytes got = Concat(p.record.samples);
    if (got != want) pr.Add("PCM " + Mismatch(got, want));
    // One output sample per input sample, including a last one with fewer than ten units. The
    // joined PCM above would not reveal a different split.
    if (p.record.samples.size() != samples.size()) pr.Add(std::to_string(p.record.samples.size()) + " output samples");
    if (p.qualityChanges != 0) pr.Add("quality changes");
    if (!p.record.systemAllocator) pr.Add("output not through the system allocator");
    if (p.record.endOfStream != 1) pr.Add("end of stream not passed on once");
    // Dividing the byte rate by 2 bytes and the channel count gives back the output rate: 176400 /
    // (2 * 2) = 44100.
    if ((uint32_t)p.format.nSamplesPerSec != (uint32_t)model.bytesPerSecond() / (2u * p.format.nChannels))
      pr.Add("output type " + std::to_string(p.format.nSamplesPerSec) + " Hz");
    // Times: each output sample starts with its input and lasts its PCM.
    for (size_t k = 0; k < p.record.samples.size() && k < samples.size() && pr.ok(); ++k) {
      const ReceivedSample& r = p.record.samples[k];
      // Start times follow the core rate, while the length follows the delivered bytes at the
      // output rate. The loop ends at the first mismatch, so one shift does not fill the report.
      const REFERENCE_TIME start = UnitTime(k * kUnitsPerSample, setup.ascOnly.sampleRate);
      if (r.timeResult != S_OK || r.start != start || r.stop - r.start != Duration(r.data.size(), model.bytesPerSecond()))
        pr.Add("times of output sample " + std::to_string(k));
    }
  }
  if (FAILED(p.stop)) pr.Add("Stop " + Hex(p.stop));
  Report(pr.ok(), name, pr.str());
}

// ---------------------------------------------------------------------------
// Checks: failure paths, on the example stream

void CheckRefusedTypes(const Stream& s) {
  const Bytes good = InputFormat(s.asc, s.units[0], false, 2, 44100);
  const Bytes two = InputFormat(s.asc, s.units[0], true, 2, 44100);
  // Both helpers take the block by value, so each case changes its own copy and good and two stay
  // valid for the next ones. With a 2-byte configuration good has 20 bytes, so a cbSize of 3
  // claims 21, one more than there is.
  auto with = [](Bytes b, size_t at, size_t v) {
    PutLe16(&b, at, v);
    return b;
  };
  auto cut = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  // The bits read 00010 (object type 2), 1101 (index 13), 0001 (one channel). The format block
  // around them is well formed, so the refusal has to come from the configuration itself.
  const Bytes unusable = InputFormat({0x16, 0x88}, s.units[0], false, 1, 44100);  // sampling index 13
  struct Case {
    const char* what;
    GUID sub, format;
    Bytes block;
  } cases[] = {
      {"subtype PCM", MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, good},
      {"format type none", MEDIASUBTYPE_KvAACWaveTag, FORMAT_None, good},
      {"no format block", MEDIASUBTYPE_KvAACWaveTag, FORMAT_WaveFormatEx, {}},
      {"cbFormat 17", MEDIASUBTYPE_KvAACWaveTag, FORMAT_WaveFormatEx, cut(good, 17)},
      {"wave format tag 0x00FF", MEDIASUBTYPE_KvAACWaveTag, FORMAT_WaveFormatEx, with(good, 0, 0xFF)},
      {"3 channels", MEDIASUBTYPE_KvAACWaveTag, FORMAT_WaveFormatEx, with(good, 2, 3)},
      {"cbSize past cbFormat", MEDIASUBTYPE_KvAACWaveTag, FORMAT_WaveFormatEx, with(good, 16, 3)},
      {"cbSize 0", MEDIASUBTYPE_KvAACWaveTag, FORMAT_WaveFormatEx, with(good, 16, 0)},
      {"two-block without its length fields", MEDIASUBTYPE_KvAACTwoBlock, FORMAT_WaveFormatEx, cut(two, 25)},
      {"two-block unit past the block", MEDIASUBTYPE_KvAACTwoBlock, FORMAT_WaveFormatEx, cut(two, two.size() - 1)},
      {"two-block configuration length 0", MEDIASUBTYPE_KvAACTwoBlock, FORMAT_WaveFormatEx, with(two, 18, 0)},
      {"configuration the decoder refuses", MEDIASUBTYPE_KvAACWaveTag, FORMAT_WaveFormatEx, unusable},
  };
  for (const Case& c : cases) {
    // A fresh graph for each case, so that nothing a failed connect leaves behind can affect the
    // next one.
    Rig rig;
    HRESULT hr = rig.Build(MediaType(MEDIATYPE_Audio, c.sub, c.format, c.block), 4096);
    Problems p;
    std::string why;
    if (FAILED(hr)) {
      p.Add("graph " + Hex(hr));
    } else {
      // Refusing is not enough: the graph must also be as it was, with no extra filter and no
      // half-made connection.
      hr = rig.ConnectInput();
      if (SUCCEEDED(hr)) p.Add("Connect succeeded");
      else if (!rig.Unchanged(&why)) p.Add(why);
    }
    // The pins' own answer, without the graph builder's attempts around it.
    HRESULT direct = E_FAIL;
    if (p.ok()) {
      ComPtr<IFilterGraph> fg;
      rig.graph->QueryInterface(IID_IFilterGraph, fg.put_void());
      direct = fg ? fg->ConnectDirect(rig.source->OutputPin(), rig.filterIn.get(), nullptr) : E_NOINTERFACE;
      if (SUCCEEDED(direct)) p.Add("ConnectDirect succeeded");
      else if (!rig.Unchanged(&why)) p.Add("after ConnectDirect: " + why);
    }
    Report(p.ok(), std::string("refused input type: ") + c.what,
           p.ok() ? "Connect " + Hex(hr) + ", ConnectDirect " + Hex(direct) : p.str());
  }
}

// A sample with a unit the decoder refuses: that sample is dropped, the
// graph hears one quality change, the stream goes on.
void CheckDamagedSample(const Stream& s) {
  const StreamSetup setup = Probe(s.asc, s.units[0]);
  std::vector<Bytes> samples = PackStream(s.units);
  std::vector<Bytes> units = s.units;
  // Sample 3 holds units 30 to 39. Units 30 to 33 still go through the decoder before this one
  // fails and 35 to 39 are skipped; the model gets the same samples, so its state for sample 4
  // follows the same path.
  units[34] = BrokenUnit();  // in sample 3
  samples[3] = PackSample(units, 30);
  const Played p = Play(InputType(setup, s.units[0], false), samples, setup.ascOnly.sampleRate);
  Model model(setup, s.units[0], false);
  Bytes want, pcm;
  size_t delivered = 0;
  for (const Bytes& sample : samples)
    if (model.Sample(sample, &pcm)) {
      want.insert(want.end(), pcm.begin(), pcm.end());
      ++delivered;
    }
  Problems pr;
  if (FAILED(p.connect) || !p.complete) pr.Add("Connect " + Hex(p.connect) + (p.complete ? "" : ", no EC_COMPLETE"));
  const Bytes got = Concat(p.record.samples);
  if (got != want) pr.Add("PCM " + Mismatch(got, want));
  // The model's count is checked as well: if the decoder accepted the broken unit, both sides
  // would agree and the test would prove nothing.
  if (p.record.samples.size() != samples.size() - 1 || delivered != samples.size() - 1)
    pr.Add(std::to_string(p.record.samples.size()) + " of " + std::to_string(samples.size()) + " samples delivered");
  if (p.qualityChanges != 1) pr.Add(std::to_string(p.qualityChanges) + " EC_QUALITY_CHANGE events");
  // Input sample 3 is missing from the output, so index 3 here is input sample 4, the first one
  // after the gap.
  if (p.record.samples.size() > 3 && !p.record.samples[3].discontinuity) pr.Add("no discontinuity after the drop");
  Report(pr.ok(), "damaged sample: dropped, one EC_QUALITY_CHANGE, the stream goes on", pr.str());
}

// Samples whose layout does not hold together (delivered in sample objects
// whose data ends at an unreadable page): each dropped without touching the
// decoder, the graph goes on.
void CheckMalformedSamples(const Stream& s) {
  const StreamSetup setup = Probe(s.asc, s.units[0]);
  const std::vector<Bytes> samples = PackStream(s.units);
  auto trailerPlus = [&](size_t extra) {
    Bytes b = samples[1];
    // samples[1] is full, so its last trailer entry belongs to a real unit and the ten sizes
    // exactly fill the data. Adding 1 to that entry is therefore enough to reach one byte beyond
    // it.
    const size_t last = b[b.size() - 2] | b[b.size() - 1] << 8;
    PutLe16(&b, b.size() - 2, last + extra);
    return b;
  };
  const struct {
    const char* what;
    Bytes sample;
  } cases[] = {
      {"empty", {}},
      {"one byte", Bytes(1, 0x55)},
      {"19 bytes", Bytes(19, 0xFF)},
      {"sizes one byte past the data", trailerPlus(1)},
      {"sizes far past the data", trailerPlus(60000)},
      {"trailer only, with sizes", Bytes(samples[1].end() - 20, samples[1].end())},
  };
  Rig rig;
  HRESULT hr = rig.Build(InputType(setup, s.units[0], false), MaxBytes(samples));
  if (SUCCEEDED(hr)) hr = rig.Connect();
  Problems pr;
  if (FAILED(hr)) pr.Add("Connect " + Hex(hr));
  Model model(setup, s.units[0], false);
  Bytes want, pcm;
  size_t goodSamples = 0;
  if (pr.ok()) {
    // good, bad, good, bad, ...: the good ones in stream order.
    for (size_t k = 0; k < std::size(cases) + 1 && k < samples.size(); ++k) {
      // Six bad samples sit between seven good ones, so the run ends with a good sample that has
      // to come through after the last drop. The model sees only the good ones, which works
      // because the filter must reject the others before decoding.
      rig.source->QueueGuardedSample(samples[k]);
      model.Sample(samples[k], &pcm);
      want.insert(want.end(), pcm.begin(), pcm.end());
      ++goodSamples;
      if (k < std::size(cases)) rig.source->QueueGuardedSample(cases[k].sample);
    }
    rig.source->QueueEndOfStream();
    int quality = 0;
    std::string other;
    if (FAILED(hr = rig.Run())) pr.Add("Run " + Hex(hr));
    else if (!rig.WaitComplete(kCompleteTimeoutMs, &quality, &other)) pr.Add("no EC_COMPLETE " + other);
    rig.Stop();
    const TestRenderer::Record r = rig.renderer->Take();
    const Bytes got = Concat(r.samples);
    if (r.samples.size() != goodSamples) pr.Add(std::to_string(r.samples.size()) + " samples delivered");
    if (got != want) pr.Add("PCM " + Mismatch(got, want));
    // The six drops together must raise a single quality event, not one each.
    if (quality != 1) pr.Add(std::to_string(quality) + " EC_QUALITY_CHANGE events");
    // A drop must not look like an error to the source: a failure code going upstream could end
    // the streaming.
    for (const HRESULT res : rig.source->Results())
      if (res != S_OK) pr.Add("a delivery returned " + Hex(res));
  }
  Report(pr.ok(), "malformed samples (empty, short, trailer sizes past the data): dropped, S_OK upstream, no read "
                  "outside the sample, the stream goes on",
         pr.str());
}

// Stop in the middle, run again: the stream continues where it stopped
// (the decoder is kept), as if it had not stopped.
void CheckStopRestart(const Stream& s) {
  const StreamSetup setup = Probe(s.asc, s.units[0]);
  const std::vector<Bytes> samples = PackStream(s.units);
  const size_t half = samples.size() / 2;
  Rig rig;
  HRESULT hr = rig.Build(InputType(setup, s.units[0], false), MaxBytes(samples));
  if (SUCCEEDED(hr)) hr = rig.Connect();
  Problems pr;
  if (FAILED(hr)) pr.Add("Connect " + Hex(hr));
  if (pr.ok()) {
    // No end of stream is queued behind the first half, because the stream is not over yet.
    QueueStream(rig.source.get(), samples, 0, half, setup.ascOnly.sampleRate);
    if (FAILED(hr = rig.Run())) pr.Add("Run " + Hex(hr));
    // Stopping before the queue is empty would lose samples, and the joined output below would
    // have a gap.
    if (!rig.source->WaitDrained(kCompleteTimeoutMs)) pr.Add("first half not delivered");
    if (FAILED(hr = rig.Stop())) pr.Add("Stop " + Hex(hr));
    // Starts as running, so a GetState call that fails counts as not stopped.
    OAFilterState state = State_Running;
    rig.control->GetState(1000, &state);
    if (state != State_Stopped) pr.Add("not stopped");
    const TestRenderer::Record first = rig.renderer->Take();
    if (first.samples.size() != half) pr.Add(std::to_string(first.samples.size()) + " samples before the stop");
    QueueStream(rig.source.get(), samples, half, samples.size(), setup.ascOnly.sampleRate);
    rig.source->QueueEndOfStream();
    int quality = 0;
    std::string other;
    if (FAILED(hr = rig.Run())) pr.Add("second Run " + Hex(hr));
    else if (!rig.WaitComplete(kCompleteTimeoutMs, &quality, &other)) pr.Add("no EC_COMPLETE " + other);
    rig.Stop();
    const TestRenderer::Record second = rig.renderer->Take();
    // One model decodes the whole stream without a break: a filter that reset its decoder at the
    // stop would differ from it at the start of the second half.
    Model model(setup, s.units[0], false);
    Bytes want, pcm;
    for (const Bytes& sample : samples) {
      model.Sample(sample, &pcm);
      want.insert(want.end(), pcm.begin(), pcm.end());
    }
    Bytes got = Concat(first.samples);
    const Bytes rest = Concat(second.samples);
    got.insert(got.end(), rest.begin(), rest.end());
    if (got != want) pr.Add("PCM " + Mismatch(got, want));
    if (quality != 0) pr.Add("quality changes");
  }
  Report(pr.ok(), "stop and restart mid-stream: the stream continues unchanged", pr.str());
}

// Stop while the source's thread is streaming: Stop returns promptly, what
// reached the renderer is the start of the stream, and the graph runs again
// (the samples held back then, or lost in the stop, continue the decoder).
void CheckStopWhileStreaming(const Stream& s) {
  const StreamSetup setup = Probe(s.asc, s.units[0]);
  const std::vector<Bytes> samples = PackStream(s.units);
  Rig rig;
  HRESULT hr = rig.Build(InputType(setup, s.units[0], false), MaxBytes(samples));
  if (SUCCEEDED(hr)) hr = rig.Connect();
  Problems pr;
  if (FAILED(hr)) pr.Add("Connect " + Hex(hr));
  std::string arrived;
  for (int round = 0; round < 3 && pr.ok(); ++round) {
    QueueStream(rig.source.get(), samples, 0, samples.size(), setup.ascOnly.sampleRate);
    if (FAILED(hr = rig.Run())) pr.Add("Run " + Hex(hr));
    // 0, 1 and 2 ms. How many samples get through depends on timing, so the counts are reported
    // and not checked.
    Sleep(round);  // stop at different points
    const DWORD begin = GetTickCount();
    if (FAILED(hr = rig.Stop())) pr.Add("Stop " + Hex(hr));
    if (GetTickCount() - begin > 5000) pr.Add("Stop took " + std::to_string(GetTickCount() - begin) + " ms");
    const TestRenderer::Record r = rig.renderer->Take();
    arrived += (round ? ", " : "") + std::to_string(r.samples.size());
    // Only the first round starts from a fresh decoder. After a stop it is unknown which samples
    // still reached the decoder, so the PCM of later rounds cannot be predicted.
    if (round == 0) {
      Model model(setup, s.units[0], false);
      Bytes want, pcm;
      for (size_t k = 0; k < r.samples.size() && k < samples.size(); ++k) {
        model.Sample(samples[k], &pcm);
        want.insert(want.end(), pcm.begin(), pcm.end());
      }
      if (Concat(r.samples) != want) pr.Add("what arrived is not the start of the stream");
    }
  }
  // The graph still plays to the end.
  if (pr.ok()) {
    // The PCM is not compared here for the same reason; reaching EC_COMPLETE is what counts.
    QueueStream(rig.source.get(), samples, 0, samples.size(), setup.ascOnly.sampleRate);
    rig.source->QueueEndOfStream();
    int quality = 0;
    std::string other;
    if (FAILED(hr = rig.Run())) pr.Add("Run " + Hex(hr));
    else if (!rig.WaitComplete(kCompleteTimeoutMs, &quality, &other)) pr.Add("no EC_COMPLETE after the stops " + other);
    rig.Stop();
  }
  Report(pr.ok(), "stop while the source streams (three times): Stop returns promptly, the graph plays on",
         pr.ok() ? "output samples before each stop: " + arrived : pr.str());
}

// A seek: flush and a new segment mid-stream, then samples from elsewhere
// in the stream; the decoder is not reset, the segment and the flush reach
// the renderer, the first sample after it is a discontinuity.
void CheckFlush(const Stream& s) {
  const StreamSetup setup = Probe(s.asc, s.units[0]);
  const std::vector<Bytes> samples = PackStream(s.units);
  // Samples 0 to 3 are played, 4 to 8 are skipped, and play goes on at 9. The stream therefore
  // needs at least ten samples, or 91 units.
  const size_t before = 4, target = 9;
  Rig rig;
  HRESULT hr = rig.Build(InputType(setup, s.units[0], false), MaxBytes(samples));
  if (SUCCEEDED(hr)) hr = rig.Connect();
  Problems pr;
  if (FAILED(hr)) pr.Add("Connect " + Hex(hr));
  if (pr.ok()) {
    // The start time of unit 90, which at 44100 Hz is 20897959, about 2.09 s.
    const REFERENCE_TIME segment = UnitTime(target * kUnitsPerSample, setup.ascOnly.sampleRate);
    QueueStream(rig.source.get(), samples, 0, before, setup.ascOnly.sampleRate);
    rig.source->QueueFlush(segment, segment + 5 * kSecond);
    QueueStream(rig.source.get(), samples, target, samples.size(), setup.ascOnly.sampleRate, true);
    rig.source->QueueEndOfStream();
    int quality = 0;
    std::string other;
    if (FAILED(hr = rig.Run())) pr.Add("Run " + Hex(hr));
    else if (!rig.WaitComplete(kCompleteTimeoutMs, &quality, &other)) pr.Add("no EC_COMPLETE " + other);
    rig.Stop();
    const TestRenderer::Record r = rig.renderer->Take();
    Model model(setup, s.units[0], false);
    Bytes want, pcm;
    for (size_t k = 0; k < samples.size(); ++k) {
      // The model leaves out the same samples but keeps its decoder, so the first PCM after the
      // jump still overlaps with the end of sample 3, as in a filter that does not reset on a
      // flush.
      if (k >= before && k < target) continue;
      model.Sample(samples[k], &pcm);
      want.insert(want.end(), pcm.begin(), pcm.end());
    }
    const Bytes got = Concat(r.samples);
    if (got != want) pr.Add("PCM " + Mismatch(got, want));
    if (r.beginFlush != 1 || r.endFlush != 1) pr.Add("flush not passed on once");
    // segments holds start and stop one after the other, so two entries mean exactly one new
    // segment.
    if (r.segments.size() != 2 || r.segments[0] != segment || r.segments[1] != segment + 5 * kSecond)
      pr.Add("new segment not passed on");
    if (r.samples.size() > before && !r.samples[before].discontinuity) pr.Add("no discontinuity after the flush");
    for (const HRESULT res : rig.source->Results())
      if (res != S_OK) pr.Add("a delivery returned " + Hex(res));
  }
  Report(pr.ok(), "flush and new segment mid-stream (a seek): passed on, the stream goes on", pr.str());
}

// The same graph run twice: the second run decodes on with the same decoder.
void CheckSecondRun(const Stream& s) {
  const StreamSetup setup = Probe(s.asc, s.units[0]);
  const std::vector<Bytes> samples = PackStream(s.units);
  Rig rig;
  HRESULT hr = rig.Build(InputType(setup, s.units[0], false), MaxBytes(samples));
  if (SUCCEEDED(hr)) hr = rig.Connect();
  Problems pr;
  if (FAILED(hr)) pr.Add("Connect " + Hex(hr));
  // Created outside the loop on purpose: the second run is compared with a decoder that has
  // already played the stream once. A new model for each run would expect a reset that the filter
  // does not do.
  Model model(setup, s.units[0], false);
  for (int run = 0; run < 2 && pr.ok(); ++run) {
    QueueStream(rig.source.get(), samples, 0, samples.size(), setup.ascOnly.sampleRate);
    rig.source->QueueEndOfStream();
    int quality = 0;
    std::string other;
    if (FAILED(hr = rig.Run())) pr.Add("Run " + Hex(hr));
    else if (!rig.WaitComplete(kCompleteTimeoutMs, &quality, &other)) pr.Add("run " + std::to_string(run + 1) + ": no EC_COMPLETE " + other);
    if (FAILED(hr = rig.Stop())) pr.Add("Stop " + Hex(hr));
    const TestRenderer::Record r = rig.renderer->Take();
    Bytes want, pcm;
    for (const Bytes& sample : samples) {
      model.Sample(sample, &pcm);
      want.insert(want.end(), pcm.begin(), pcm.end());
    }
    const Bytes got = Concat(r.samples);
    if (got != want) pr.Add("run " + std::to_string(run + 1) + ": PCM " + Mismatch(got, want));
    if (r.endOfStream != 1) pr.Add("run " + std::to_string(run + 1) + ": end of stream");
  }
  Report(pr.ok(), "second run of the same graph: EC_COMPLETE again, the decoder goes on", pr.str());
}

// ---------------------------------------------------------------------------

std::vector<std::string> Split(const std::string& line, char sep) {
  // Carriage returns are dropped, so lists with Windows line ends work: "a", tab, "b", CR gives
  // "a" and "b". Empty fields are kept, and even an empty line gives one field.
  std::vector<std::string> f;
  std::string cur;
  for (char c : line) {
    if (c == sep) {
      f.push_back(cur);
      cur.clear();
    } else if (c != '\r') {
      cur += c;
    }
  }
  f.push_back(cur);
  return f;
}

int Run(int argc, char** argv) {
  std::string example, list;
  bool unregistered = false;
  // An option missing its value falls through to the usage message and status 2, which sets a
  // wrong call apart from failed checks (1).
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--example" && i + 1 < argc) example = argv[++i];
    else if (a == "--list" && i + 1 < argc) list = argv[++i];
    else if (a == "--unregistered") unregistered = true;
    else {
      std::fprintf(stderr, "usage: kvaac_graph_test --example FILE [--list FILE] | --unregistered\n");
      return 2;
    }
  }
  if (unregistered) {
    CheckUnregistered();
  } else {
    CheckRegistration();
    Stream ex;
    ex.id = "example_lc_44100_s";
    Bytes file;
    // Fewer than 100 units count as unreadable. The checks index into the stream without looking
    // at its length: the damaged sample uses unit 34, and the flush check needs sample 9.
    if (example.empty() || !ReadFile(example, &file) || (ex.units = AdtsPayloads(file)).size() < 100) {
      Report(false, "example stream", "cannot read " + example);
    } else {
      // The payloads have lost their ADTS headers, so the configuration is supplied here: bits
      // 00010 (object type 2), 0100 (index 4, 44100 Hz), 0010 (two channels).
      ex.asc = {0x12, 0x10};
      CheckPlay(ex, false, nullptr);
      CheckPlay(ex, true, nullptr);
      CheckRefusedTypes(ex);
      CheckDamagedSample(ex);
      CheckMalformedSamples(ex);
      CheckStopRestart(ex);
      CheckStopWhileStreaming(ex);
      CheckFlush(ex);
      CheckSecondRun(ex);
    }
    if (list.empty()) {
      // No list given is a skip, but a list from which no stream could be played is a failure
      // below, so a wrong file does not pass unnoticed.
      Skip("corpus streams", "no list of streams (conformance corpus absent)");
    } else {
      std::ifstream in(list);
      std::string line;
      int streams = 0;
      while (std::getline(in, line)) {
        const std::vector<std::string> f = Split(line, '\t');
        // Skips comment lines, blank lines and lines with fewer than five fields. Field 4 is read
        // further down without another check.
        if (f.size() < 5 || f[0].empty() || f[0][0] == '#') continue;
        Stream s;
        s.id = f[0];
        Bytes au, ref;
        if (!ReadFile(f[1], &au) || !ParseSizedUnits(au, &s.units) || !ReadFile(f[2], &s.asc) ||
            !ReadFile(f[3], &ref)) {
          Report(false, "play " + s.id, "cannot read its files");
          continue;
        }
        const StreamSetup setup = Probe(s.asc, s.units[0]);
        // The wave-tag type has no place for the first unit, so an implicit stream would be set up
        // from its configuration alone and could not match the reference. Such streams are played
        // through the two-block subtype, and once only.
        CheckPlay(s, setup.implicit, &ref);
        if (f[4] == "1" && !setup.implicit) CheckPlay(s, true, &ref);
        ++streams;
      }
      if (streams == 0) Report(false, "corpus streams", "the list names none");
    }
  }
  std::printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace graph_test

int main(int argc, char** argv) {
  // Failures show as results, not as dialogs.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    // Ends in the same summary form as a normal run, so a script that reads the last line finds a
    // failure count here too.
    std::printf("FAIL COM initialisation\n0 passed, 1 failed\n");
    return 1;
  }
  const int status = graph_test::Run(argc, argv);
  // Safe to call only once the COM pointers are gone; they are all local to the checks, so they
  // have been released when Run returns.
  CoUninitialize();
  return status;
}
