// Fuzz target: the media filter CAACDecTFilter on the base classes' stand-in platform:
// input type checks (with the decoder set-up they do) on fuzzed format
// blocks and the sample transform on fuzzed input samples.
//
// Input layout: records of [kind] [2-byte little-endian length n] [n bytes]:
//   kind bit 0 clear: a format block for CheckInputType, an audio type of
//     FORMAT_WaveFormatEx with the two-block subtype when bit 1 is set, else
//     the wave-tag subtype; bit 2 set makes the decoder's next allocation
//     fail (its creation, or the probe's scratch buffer);
//   kind bit 0 set: an input sample for Transform, with time stamps when
//     bit 1 is set; bits 2-3 pick the output buffer: 81920 bytes (room for
//     ten units of any configuration), 20480, 4097 or none.
// Format blocks and sample data live in heap buffers of exactly their size.
#include "aac_dec_tfilter.h"
#include "fuzz_common.h"
#include "standin_graph.h"

namespace {

constexpr int kMaxFormats = 4;
constexpr int kMaxSamples = 16;

// A media sample over a buffer of exactly its size.
class Sample final : public IMediaSample {
 public:
  Sample(kvaac_fuzz::HeapBytes bytes, bool full) : bytes_(std::move(bytes)), actual_(full ? bytes_.length() : 0) {}
  virtual ~Sample() = default;

  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetPointer(BYTE** pp) override {
    *pp = bytes_.data();
    return S_OK;
  }
  STDMETHODIMP_(long) GetSize() override { return (long)bytes_.size(); }
  STDMETHODIMP GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
    if (!hasTime) return VFW_E_SAMPLE_TIME_NOT_SET;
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
    if (n < 0 || n > (long)bytes_.size()) return VFW_E_BUFFER_OVERFLOW;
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

  bool hasTime = false;
  REFERENCE_TIME start = 0, stop = 0;

 private:
  kvaac_fuzz::HeapBytes bytes_;
  long actual_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kvaac_fuzz::AllocationGuard guard;
  HRESULT hr = S_OK;
  CUnknown* object = CAACDecTFilter::CreateInstance(nullptr, &hr);
  if (object == nullptr) return 0;
  standin::ComPtr<CAACDecTFilter> filter(static_cast<CAACDecTFilter*>(object));

  kvaac_fuzz::Input in(data, size);
  int formats = 0, samples = 0;
  REFERENCE_TIME clock = 0;
  while (in.left() > 0) {
    const uint32_t kind = in.Byte();
    kvaac_fuzz::HeapBytes bytes = in.Take(in.Le16());
    if ((kind & 1) == 0) {
      if (++formats > kMaxFormats) break;
      CMediaType mt;
      mt.SetType(&MEDIATYPE_Audio);
      mt.SetSubtype((kind & 2) ? &MEDIASUBTYPE_KvAACTwoBlock : &MEDIASUBTYPE_KvAACWaveTag);
      mt.SetFormatType(&FORMAT_WaveFormatEx);
      // SetFormat copies the block into one of exactly its size.
      if (bytes.size() > 0) mt.SetFormat(bytes.data(), (ULONG)bytes.size());
      kvaac_fuzz::AllocationGuard::FailNext() = (kind & 4) != 0;
      filter->CheckInputType(&mt);
      kvaac_fuzz::AllocationGuard::FailNext() = false;
    } else {
      if (++samples > kMaxSamples) break;
      static const long kOutSizes[4] = {81920, 20480, 4097, 0};
      const long outSize = kOutSizes[(kind >> 2) & 3];
      std::unique_ptr<uint8_t[]> zeros(new uint8_t[(size_t)outSize]());
      Sample input(std::move(bytes), true);
      Sample output(kvaac_fuzz::HeapBytes(zeros.get(), (size_t)outSize), false);
      if (kind & 2) {
        REFERENCE_TIME start = clock, stop = clock + 2321995;
        input.SetTime(&start, &stop);
        clock = stop;
      }
      const HRESULT result = guard.Watch("CAACDecTFilter::Transform", [&] { return filter->Transform(&input, &output); });
      kvaac_fuzz::Check(result == S_OK || result == S_FALSE, "Transform result");
      kvaac_fuzz::Check(output.GetActualDataLength() <= outSize, "Transform output within the buffer");
    }
  }
  return 0;
}
