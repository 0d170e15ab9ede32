// The graph test's own filters, on the project's base classes: a push source
// whose streaming thread delivers what the test queues (samples, a flush with
// a new segment, the end of the stream) while the graph runs, and a
// collecting renderer that keeps what it receives and reports the end of the
// stream to the graph. The renderer's input pin hands out the system's
// memory allocator, so the decoder filter writes into the platform's media
// samples; the source uses the decoder filter's allocator (ours).
#pragma once

#include <streams.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace graph_test {

using Bytes = std::vector<uint8_t>;

// Holds one reference to a COM object.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p, bool addRef = true) : m_p(p) {
    if (m_p != nullptr && addRef) m_p->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.m_p) {}
  ComPtr& operator=(const ComPtr& o) {
    if (this != &o) {
      Reset();
      m_p = o.m_p;
      if (m_p != nullptr) m_p->AddRef();
    }
    return *this;
  }
  ~ComPtr() { Reset(); }
  void Reset() {
    if (m_p != nullptr) m_p->Release();
    m_p = nullptr;
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  T** put() {
    Reset();
    return &m_p;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

 private:
  T* m_p = nullptr;
};

class TestSource;

class TestSourcePin : public CBaseOutputPin {
 public:
  TestSourcePin(TestSource* pFilter, CCritSec* pLock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;

 private:
  TestSource* m_pSource;
};

// Offers one media type. A streaming thread of its own delivers the queued
// items in order while the filter runs; Stop and Pause hold it back.
class TestSource : public CBaseFilter {
 public:
  // mt: the type the output pin offers; maxSampleBytes: the largest sample.
  TestSource(const CMediaType& mt, long maxSampleBytes);
  ~TestSource() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }
  IPin* OutputPin() { return m_pPin; }

  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;

  // A sample from the allocator; times when start is given (stop may be missing).
  void QueueSample(const Bytes& data, const REFERENCE_TIME* start, const REFERENCE_TIME* stop,
                   bool discontinuity = false);
  // A sample object of the test's own whose data ends at a page that cannot
  // be read: a read past the sample's data faults.
  void QueueGuardedSample(const Bytes& data);
  // BeginFlush, EndFlush and NewSegment(start, stop, 1.0) downstream: a seek.
  void QueueFlush(REFERENCE_TIME segmentStart, REFERENCE_TIME segmentStop);
  void QueueEndOfStream();
  // Waits until the queue is empty and nothing is being delivered.
  bool WaitDrained(DWORD ms);
  // What each delivery returned, in order.
  std::vector<HRESULT> Results();

  const CMediaType& OfferedType() const { return m_mt; }
  long MaxSampleBytes() const { return m_maxSampleBytes; }

 private:
  enum class Kind { kSample, kGuarded, kFlush, kEndOfStream };
  struct Item {
    Kind kind = Kind::kSample;
    Bytes data;
    bool hasStart = false, hasStop = false, discontinuity = false;
    REFERENCE_TIME start = 0, stop = 0;
  };
  static DWORD WINAPI ThreadProc(LPVOID self);
  void Worker();
  HRESULT DeliverItem(const Item& item);
  void Queue(Item item);

  CCritSec m_lock;
  CMediaType m_mt;
  long m_maxSampleBytes;
  TestSourcePin* m_pPin;

  CCritSec m_queueLock;
  std::deque<Item> m_queue;
  std::vector<HRESULT> m_results;
  bool m_deliver = false;
  bool m_busy = false;
  bool m_quit = false;
  CAMEvent m_wake;  // auto reset
  HANDLE m_thread = nullptr;
};

// What the renderer got in one sample.
struct ReceivedSample {
  Bytes data;
  HRESULT timeResult;
  REFERENCE_TIME start, stop;
  bool discontinuity;
};

class TestRenderer;

class TestRendererPin : public CBaseInputPin {
 public:
  TestRendererPin(TestRenderer* pFilter, CCritSec* pLock, HRESULT* phr);
  // 16-bit PCM in a WAVEFORMATEX.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  // The system's memory allocator.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  bool UsesSystemAllocator();
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  TestRenderer* m_pRenderer;
};

class TestRenderer : public CBaseFilter, public IAMFilterMiscFlags {
 public:
  TestRenderer();
  ~TestRenderer() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }
  IPin* InputPin() { return m_pPin; }

  struct Record {
    std::vector<ReceivedSample> samples;
    int endOfStream = 0, beginFlush = 0, endFlush = 0;
    std::vector<REFERENCE_TIME> segments;  // start, stop of each NewSegment
    bool systemAllocator = false;          // the connection uses the system's allocator
  };
  Record Take();  // what was received so far; cleared
  // The connection's format (valid while connected).
  WAVEFORMATEX Format();

 private:
  friend class TestRendererPin;
  CCritSec m_lock;
  CCritSec m_recordLock;
  TestRendererPin* m_pPin;
  Record m_record;
  IMemAllocator* m_pSystemAllocator = nullptr;
};

}  // namespace graph_test
