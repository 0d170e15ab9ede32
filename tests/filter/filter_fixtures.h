// Fixtures for the media filter tests: configurations and access units,
// input media types and samples, the filter in a graph between a push
// source and a collecting sink, hand-made samples and allocators, and the
// library path the filter must reproduce.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "aac_dec_tfilter.h"
#include "standin_graph.h"
#include "test_support.h"

namespace filter_test {

using Bytes = std::vector<uint8_t>;
using standin::ComPtr;

// AudioSpecificConfig: object type 2 (LC) or 4 (LTP), no extensions.
inline Bytes Asc(int objectType, int sfIndex, int channelConfig) {
  kvaac_test::BitWriter w;
  w.Put((uint32_t)objectType, 5);
  w.Put((uint32_t)sfIndex, 4);
  w.Put((uint32_t)channelConfig, 4);
  w.Put(0, 3);  // frameLengthFlag, dependsOnCoreCoder, extensionFlag
  w.Align();
  return w.Bytes();
}

// Explicit band replication (object type 5) with an LC core.
inline Bytes SbrAsc(int coreSfIndex, int channelConfig, int extSfIndex) {
  kvaac_test::BitWriter w;
  w.Put(5, 5);
  w.Put((uint32_t)coreSfIndex, 4);
  w.Put((uint32_t)channelConfig, 4);
  w.Put((uint32_t)extSfIndex, 4);
  w.Put(2, 5);
  w.Put(0, 3);
  w.Align();
  return w.Bytes();
}

// A raw data block of exactly `bytes` bytes (5 to 19, or 21 to 275): one
// silent single channel element (max_sfb 0) and a fill element that pads
// it out.
inline Bytes SilentUnit(size_t bytes, int maxSfb = 0) {
  EXPECT_TRUE(bytes >= 5 && bytes != 20 && bytes <= 275) << bytes;
  kvaac_test::BitWriter w;
  w.Put(0, 3);  // ID_SCE
  w.Put(0, 4);  // element_instance_tag
  w.Put(100, 8);  // global_gain
  w.Put(0, 1);  // ics_reserved_bit
  w.Put(0, 2);  // ONLY_LONG_SEQUENCE
  w.Put(0, 1);  // window_shape
  w.Put((uint32_t)maxSfb, 6);
  w.Put(0, 1);  // predictor_data_present
  w.Put(0, 3);  // pulse, tns, gain control absent
  // 29 bits so far. The fill element's cnt payload bytes, END and the
  // alignment make cnt + 5 bytes in all with a 4-bit count (cnt < 15), and
  // cnt + 6 with the escape byte.
  const size_t cnt = bytes < 20 ? bytes - 5 : bytes - 6;
  w.Put(6, 3);  // ID_FIL
  if (cnt < 15) {
    w.Put((uint32_t)cnt, 4);
  } else {
    w.Put(15, 4);
    w.Put((uint32_t)(cnt - 14), 8);  // esc_count: cnt = 15 + esc - 1
  }
  for (size_t i = 0; i < cnt; ++i) w.Put(0, 8);  // EXT_FILL, fill nibble and bytes
  w.Put(7, 3);  // ID_END
  w.Align();
  EXPECT_EQ(w.Bytes().size(), bytes);
  return w.Bytes();
}

// A unit the decoder refuses: max_sfb beyond the long-window band count.
inline Bytes BrokenUnit() { return SilentUnit(40, 63); }

// Up to ten units back to back and the 20-byte size trailer.
inline Bytes PackSample(const std::vector<Bytes>& units) {
  Bytes s;
  Bytes trailer(20, 0);
  for (size_t i = 0; i < units.size() && i < 10; ++i) {
    s.insert(s.end(), units[i].begin(), units[i].end());
    trailer[2 * i] = (uint8_t)(units[i].size() & 0xFF);
    trailer[2 * i + 1] = (uint8_t)(units[i].size() >> 8);
  }
  s.insert(s.end(), trailer.begin(), trailer.end());
  return s;
}

inline void PutLe16(Bytes* b, size_t at, uint32_t v) {
  (*b)[at] = (uint8_t)v;
  (*b)[at + 1] = (uint8_t)(v >> 8);
}

// The 18-byte WAVEFORMATEX of an AAC input.
inline Bytes WaveFormat(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t cbSize) {
  Bytes b(18, 0);
  PutLe16(&b, 0, tag);
  PutLe16(&b, 2, channels);
  for (int k = 0; k < 4; ++k) b[4 + (size_t)k] = (uint8_t)(rate >> (8 * k));
  PutLe16(&b, 16, cbSize);
  return b;
}

inline CMediaType TypeWithFormat(const GUID& subtype, const Bytes& block) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  if (!block.empty()) mt.SetFormat(const_cast<BYTE*>(block.data()), (ULONG)block.size());
  return mt;
}

// The blocks are sized up front (appending to the 18-byte header trips a
// false array-bounds warning in GCC 12).
inline Bytes WaveTagBlock(const Bytes& asc, uint32_t channels, uint32_t rate) {
  const Bytes header = WaveFormat(0xA106, channels, rate, (uint32_t)asc.size());
  Bytes b(18 + asc.size());
  std::copy(header.begin(), header.end(), b.begin());
  std::copy(asc.begin(), asc.end(), b.begin() + 18);
  return b;
}

inline Bytes TwoBlockBlock(const Bytes& asc, const Bytes& unit, uint32_t channels, uint32_t rate) {
  const Bytes header = WaveFormat(0xA106, channels, rate, (uint32_t)(8 + asc.size() + unit.size()));
  Bytes b(26 + asc.size() + unit.size(), 0);
  std::copy(header.begin(), header.end(), b.begin());
  PutLe16(&b, 18, (uint32_t)asc.size());
  PutLe16(&b, 22, (uint32_t)unit.size());
  std::copy(asc.begin(), asc.end(), b.begin() + 26);
  std::copy(unit.begin(), unit.end(), b.begin() + 26 + (long)asc.size());
  return b;
}

inline CMediaType WaveTagType(const Bytes& asc, uint32_t channels, uint32_t rate) {
  return TypeWithFormat(MEDIASUBTYPE_KvAACWaveTag, WaveTagBlock(asc, channels, rate));
}

inline CMediaType TwoBlockType(const Bytes& asc, const Bytes& unit, uint32_t channels, uint32_t rate) {
  return TypeWithFormat(MEDIASUBTYPE_KvAACTwoBlock, TwoBlockBlock(asc, unit, channels, rate));
}

// A filter object straight from its creation function (one reference).
inline ComPtr<CAACDecTFilter> NewFilter() {
  HRESULT hr = S_OK;
  CUnknown* obj = CAACDecTFilter::CreateInstance(nullptr, &hr);
  EXPECT_NE(obj, nullptr);
  return ComPtr<CAACDecTFilter>(static_cast<CAACDecTFilter*>(obj));
}

// The filter in a graph: push source -> filter -> collecting sink.
class Rig {
 public:
  Rig() : graph_(new standin::Graph()), filter_(NewFilter()), sink_(new standin::CollectingSink()) {
    graph_->AddFilter(filter_.get(), L"AAC decoder");
    graph_->AddFilter(sink_.get(), L"Sink");
  }
  ~Rig() {
    graph_->Stop();
    graph_->DisconnectAll();
  }

  // Connects the source's output (offering mt) to the filter's input.
  HRESULT ConnectInput(const CMediaType& mt, long maxSampleBytes = 1 << 16) {
    source_ = ComPtr<standin::PushSource>(new standin::PushSource(mt, maxSampleBytes));
    graph_->AddFilter(source_.get(), L"Source");
    return graph_->ConnectDirect(source_->OutputPin(), filter_->GetPin(0), &mt);
  }
  HRESULT ConnectOutput() { return graph_->ConnectDirect(filter_->GetPin(1), sink_->InputPin(), nullptr); }
  HRESULT Connect(const CMediaType& mt) {
    const HRESULT hr = ConnectInput(mt);
    return FAILED(hr) ? hr : ConnectOutput();
  }
  HRESULT Run() { return graph_->Run(); }
  HRESULT Stop() { return graph_->Stop(); }

  // Pushes one input sample; times when start is given.
  HRESULT Push(const Bytes& sample, const REFERENCE_TIME* start = nullptr, const REFERENCE_TIME* stop = nullptr) {
    return source_->Push(sample.data(), (long)sample.size(), start, stop);
  }

  CAACDecTFilter* filter() { return filter_.get(); }
  standin::CollectingSink* sink() { return sink_.get(); }
  standin::Graph* graph() { return graph_.get(); }

 private:
  ComPtr<standin::Graph> graph_;
  ComPtr<CAACDecTFilter> filter_;
  ComPtr<standin::CollectingSink> sink_;
  ComPtr<standin::PushSource> source_;
};

// The library path: one decode call per unit on a level-2 decoder
// configured from `asc` (and probed with the first unit); what each call
// wrote, or nothing for a failed call.
inline std::vector<Bytes> LibraryCalls(const Bytes& asc, const std::vector<Bytes>& units, bool probe) {
  AacStreamConfig c{};
  int32_t len = (int32_t)asc.size();
  if (probe && !units.empty())
    Kv_AAC_Dec_ParseConfigAndProbe(asc.data(), &len, &c, 0, units[0].data(), (int32_t)units[0].size());
  else
    Kv_AAC_Dec_ParseConfig(asc.data(), &len, &c, 0);
  AacDecInstance* d = nullptr;
  EXPECT_EQ(Kv_AAC_Dec_Create(&d, KV_AAC_DEC_LEVEL_SBR_PS), 0);
  EXPECT_EQ(Kv_AAC_Dec_Init(d, &c), 0);
  std::vector<Bytes> out;
  Bytes pcm((size_t)c.outBytes);
  for (const Bytes& u : units) {
    int32_t length = (int32_t)u.size(), bytes = c.outBytes;
    const int32_t r = Kv_AAC_Dec_DecodeFrame(d, u.data(), &length, (int16_t*)pcm.data(), &bytes);
    out.push_back(r == 0 ? Bytes(pcm.begin(), pcm.begin() + bytes) : Bytes());
  }
  Kv_AAC_Dec_Delete(d);
  return out;
}

inline Bytes Concat(const std::vector<Bytes>& parts, size_t from, size_t to) {
  Bytes all;
  for (size_t i = from; i < to && i < parts.size(); ++i) all.insert(all.end(), parts[i].begin(), parts[i].end());
  return all;
}

// The bundled example (AAC LC, 44100 Hz, stereo, ADTS without CRC) as raw
// data blocks; its AudioSpecificConfig is 12 10.
inline const std::vector<Bytes>& ExampleUnits() {
  static const std::vector<Bytes> units = [] {
    Bytes file;
    EXPECT_TRUE(kvaac_test::ReadFile(std::string(KVAAC_SOURCE_DIR) + "/examples/example_lc_44100_s.aac", &file));
    std::vector<Bytes> u;
    for (size_t pos = 0; pos + 7 <= file.size();) {
      const size_t len = ((size_t)(file[pos + 3] & 3) << 11) | ((size_t)file[pos + 4] << 3) | (file[pos + 5] >> 5);
      if (len < 8 || pos + len > file.size()) break;
      u.emplace_back(file.begin() + (long)pos + 7, file.begin() + (long)(pos + len));
      pos += len;
    }
    return u;
  }();
  return units;
}
inline const Bytes kExampleAsc = {0x12, 0x10};

// An IMediaSample over a buffer of its own, with results that can be made to fail.
class FakeSample : public IMediaSample {
 public:
  explicit FakeSample(size_t size) : buffer_(size) {}
  FakeSample(const Bytes& data, size_t size) : buffer_(data) {
    buffer_.resize(size);
    actual_ = (long)data.size();
  }
  virtual ~FakeSample() = default;

  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetPointer(BYTE** pp) override {
    if (FAILED(pointerResult)) return pointerResult;
    *pp = buffer_.data();
    return S_OK;
  }
  STDMETHODIMP_(long) GetSize() override { return (long)buffer_.size(); }
  STDMETHODIMP GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
    if (!hasTime) {
      *s = *e = 0x5A5A5A5A;  // what a careless implementation might leave behind
      return VFW_E_SAMPLE_TIME_NOT_SET;
    }
    *s = start;
    *e = stop;
    return S_OK;
  }
  STDMETHODIMP SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
    hasTime = s != nullptr;
    if (s) start = *s;
    if (e) stop = *e;
    return S_OK;
  }
  STDMETHODIMP IsSyncPoint() override { return S_OK; }
  STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
  STDMETHODIMP IsPreroll() override { return S_FALSE; }
  STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
  STDMETHODIMP_(long) GetActualDataLength() override { return actual_; }
  STDMETHODIMP SetActualDataLength(long n) override {
    if (n < 0 || n > (long)buffer_.size()) return VFW_E_BUFFER_OVERFLOW;
    actual_ = n;
    return S_OK;
  }
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** pp) override {
    *pp = nullptr;
    return S_FALSE;
  }
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
  STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
  STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

  Bytes Data() const { return Bytes(buffer_.begin(), buffer_.begin() + actual_); }

  HRESULT pointerResult = S_OK;
  bool hasTime = false;
  REFERENCE_TIME start = 0, stop = 0;

 private:
  Bytes buffer_;
  long actual_ = 0;
};

// An IMemAllocator that records the request and grants what it is told.
class FakeAllocator : public IMemAllocator {
 public:
  virtual ~FakeAllocator() = default;
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* req, ALLOCATOR_PROPERTIES* actual) override {
    request = *req;
    ++calls;
    if (FAILED(result)) return result;
    *actual = *req;
    actual->cBuffers += extraBuffers;
    actual->cbBuffer += extraBytes;
    return result;
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit() override { return S_OK; }
  STDMETHODIMP Decommit() override { return S_OK; }
  STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return S_OK; }

  ALLOCATOR_PROPERTIES request{};
  int calls = 0;
  HRESULT result = S_OK;
  long extraBuffers = 0, extraBytes = 0;
};

}  // namespace filter_test
