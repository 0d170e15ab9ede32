// The graph test's push source and collecting renderer.
#include "test_filters.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace graph_test {

// ---------------------------------------------------------------------------
// A media sample over memory of its own, its data flush against a page that
// cannot be read.

namespace {

class GuardedSample final : public IMediaSample {
 public:
  // With 4096-byte pages, 5000 bytes round up to 2 pages plus a third for the guard. The data
  // starts at offset 8192 - 5000 = 3192 and ends exactly where the guard page begins, so reading
  // one byte past it faults. Empty data gives 0 data pages, and m_data then points at the guard
  // page itself.
  explicit GuardedSample(const Bytes& data) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const size_t page = si.dwPageSize;
    const size_t pages = (data.size() + page - 1) / page;
    m_region = (BYTE*)VirtualAlloc(nullptr, (pages + 1) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    // A failed allocation leaves m_region null, which Valid() reports; the caller must check that
    // before delivering.
    if (m_region == nullptr) return;
    DWORD old = 0;
    VirtualProtect(m_region + pages * page, page, PAGE_NOACCESS, &old);
    m_data = m_region + pages * page - data.size();
    if (!data.empty()) std::memcpy(m_data, data.data(), data.size());
    m_length = (long)data.size();
  }
  virtual ~GuardedSample() {
    if (m_region != nullptr) VirtualFree(m_region, 0, MEM_RELEASE);
  }
  bool Valid() const { return m_region != nullptr; }

  // IMediaSample2 is refused, so a receiver has to read the sample's properties through the
  // separate IMediaSample methods.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
      *ppv = static_cast<IMediaSample*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)InterlockedIncrement(&m_cRef); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG ref = InterlockedDecrement(&m_cRef);
    if (ref == 0) delete this;
    return (ULONG)ref;
  }
  STDMETHODIMP GetPointer(BYTE** pp) override {
    if (pp == nullptr) return E_POINTER;
    *pp = m_data;
    return S_OK;
  }
  STDMETHODIMP_(LONG) GetSize() override { return m_length; }
  // The two times are left unwritten, so a caller must look at the result before using them.
  STDMETHODIMP GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
  STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  STDMETHODIMP IsSyncPoint() override { return S_OK; }
  STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
  STDMETHODIMP IsPreroll() override { return S_FALSE; }
  STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
  STDMETHODIMP_(LONG) GetActualDataLength() override { return m_length; }
  // The length is fixed by the data's position against the guard page, so even a shorter value is
  // refused.
  STDMETHODIMP SetActualDataLength(LONG n) override { return n == m_length ? S_OK : VFW_E_BUFFER_OVERFLOW; }
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** pp) override {
    if (pp == nullptr) return E_POINTER;
    *pp = nullptr;
    return S_FALSE;
  }
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
  STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
  STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

 private:
  // The count starts at 1 for the creator, who gives that reference up with Release() and not with
  // delete.
  LONG m_cRef = 1;
  BYTE* m_region = nullptr;
  BYTE* m_data = nullptr;
  long m_length = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// TestSource

TestSourcePin::TestSourcePin(TestSource* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(L"Test source pin", pFilter, pLock, phr, L"Out"), m_pSource(pFilter) {}

// Only a type equal to the offered one passes, so the connection cannot settle on another format.
HRESULT TestSourcePin::CheckMediaType(const CMediaType* pmt) {
  return *pmt == m_pSource->OfferedType() ? S_OK : S_FALSE;
}

HRESULT TestSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  *pMediaType = m_pSource->OfferedType();
  return S_OK;
}

// Both values act as minimums. If the downstream pin asks for 1024 bytes and the largest sample is
// 4096, 4096 is requested; a larger request from downstream is kept.
HRESULT TestSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  pProps->cBuffers = std::max<LONG>(pProps->cBuffers, 2);
  pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, m_pSource->MaxSampleBytes());
  ALLOCATOR_PROPERTIES actual;
  const HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  // An allocator can succeed and still grant less than was asked, so the granted size is checked
  // too.
  return actual.cbBuffer < pProps->cbBuffer ? E_FAIL : S_OK;
}

TestSource::TestSource(const CMediaType& mt, long maxSampleBytes)
    : CBaseFilter(L"Test source", nullptr, &m_lock, GUID_NULL), m_mt(mt), m_maxSampleBytes(maxSampleBytes) {
  HRESULT hr = S_OK;
  // The pin must exist before the thread starts, because the worker delivers through it.
  m_pPin = new TestSourcePin(this, &m_lock, &hr);
  m_thread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
}

// The worker tests m_quit before it looks at the queue, so items still waiting are dropped. The
// pin is deleted only after the thread has ended, since a delivery in progress still uses it.
TestSource::~TestSource() {
  {
    CAutoLock lock(&m_queueLock);
    m_quit = true;
  }
  m_wake.Set();
  if (m_thread != nullptr) {
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
  }
  delete m_pPin;
}

// Delivery is enabled after the base call because, from the stopped state, CBaseFilter::Run goes
// through Pause(), which clears m_deliver. The wake-up makes the worker look again at items queued
// before the graph ran.
STDMETHODIMP TestSource::Run(REFERENCE_TIME tStart) {
  const HRESULT hr = CBaseFilter::Run(tStart);
  if (SUCCEEDED(hr)) {
    CAutoLock lock(&m_queueLock);
    m_deliver = true;
  }
  m_wake.Set();
  return hr;
}

// The flag is read only between items, so a delivery already under way may still finish after
// this.
STDMETHODIMP TestSource::Pause() {
  {
    CAutoLock lock(&m_queueLock);
    m_deliver = false;
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP TestSource::Stop() {
  {
    CAutoLock lock(&m_queueLock);
    m_deliver = false;
  }
  // The base call decommits the output pin's allocator, which releases a worker blocked waiting
  // for a free buffer.
  return CBaseFilter::Stop();
}

// Items may be queued in any state; they stay in order until Run() enables delivery.
void TestSource::Queue(Item item) {
  {
    CAutoLock lock(&m_queueLock);
    m_queue.push_back(std::move(item));
  }
  m_wake.Set();
}

void TestSource::QueueSample(const Bytes& data, const REFERENCE_TIME* start, const REFERENCE_TIME* stop,
                             bool discontinuity) {
  Item item;
  item.data = data;
  item.hasStart = start != nullptr;
  // A stop time without a start time is ignored.
  item.hasStop = start != nullptr && stop != nullptr;
  item.start = start != nullptr ? *start : 0;
  item.stop = stop != nullptr ? *stop : 0;
  item.discontinuity = discontinuity;
  Queue(std::move(item));
}

void TestSource::QueueGuardedSample(const Bytes& data) {
  Item item;
  item.kind = Kind::kGuarded;
  item.data = data;
  Queue(std::move(item));
}

void TestSource::QueueFlush(REFERENCE_TIME segmentStart, REFERENCE_TIME segmentStop) {
  Item item;
  item.kind = Kind::kFlush;
  item.start = segmentStart;
  item.stop = segmentStop;
  Queue(std::move(item));
}

void TestSource::QueueEndOfStream() {
  Item item;
  item.kind = Kind::kEndOfStream;
  Queue(std::move(item));
}

// Returns true once the queue is empty and no item is in delivery, at which point each delivered
// item's result is in Results(). If the filter is not running, queued items do not drain and this
// times out.
bool TestSource::WaitDrained(DWORD ms) {
  const DWORD begin = GetTickCount();
  for (;;) {
    {
      CAutoLock lock(&m_queueLock);
      if (m_queue.empty() && !m_busy) return true;
    }
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // ms.
    if (GetTickCount() - begin > ms) return false;
    Sleep(1);
  }
}

std::vector<HRESULT> TestSource::Results() {
  CAutoLock lock(&m_queueLock);
  return m_results;
}

DWORD WINAPI TestSource::ThreadProc(LPVOID self) {
  static_cast<TestSource*>(self)->Worker();
  return 0;
}

void TestSource::Worker() {
  for (;;) {
    Item item;
    bool have = false;
    {
      CAutoLock lock(&m_queueLock);
      if (m_quit) return;
      if (m_deliver && !m_queue.empty()) {
        item = std::move(m_queue.front());
        m_queue.pop_front();
        // Set under the same lock as the pop, so WaitDrained() cannot see an empty queue while the
        // item is still on its way.
        m_busy = true;
        have = true;
      }
    }
    if (!have) {
      m_wake.Wait();
      continue;
    }
    // Delivered without the queue lock, so a blocking downstream call does not hold up Queue(),
    // Pause() or Stop().
    const HRESULT hr = DeliverItem(item);
    CAutoLock lock(&m_queueLock);
    // The result is stored before m_busy is cleared, both under one lock, so a drained queue
    // implies complete results.
    m_results.push_back(hr);
    m_busy = false;
  }
}

// Runs on the worker thread, so flushes and end of stream keep their queued place among the
// samples.
HRESULT TestSource::DeliverItem(const Item& item) {
  switch (item.kind) {
    case Kind::kEndOfStream:
      return m_pPin->DeliverEndOfStream();
    case Kind::kFlush: {
      HRESULT hr = m_pPin->DeliverBeginFlush();
      // The end of the flush is sent even if its beginning failed, and so is the new segment. The
      // first failure of the three is what gets returned.
      const HRESULT end = m_pPin->DeliverEndFlush();
      if (SUCCEEDED(hr)) hr = end;
      const HRESULT segment = m_pPin->DeliverNewSegment(item.start, item.stop, 1.0);
      return SUCCEEDED(hr) ? segment : hr;
    }
    case Kind::kGuarded: {
      // This sample bypasses the pin's allocator, so neither its size nor its alignment follows
      // the negotiated buffers.
      GuardedSample* sample = new (std::nothrow) GuardedSample(item.data);
      if (sample == nullptr || !sample->Valid()) {
        if (sample != nullptr) sample->Release();
        return E_OUTOFMEMORY;
      }
      const HRESULT hr = m_pPin->Deliver(sample);
      // Drops only the creator's reference; a downstream filter that kept its own keeps the memory
      // alive.
      sample->Release();
      return hr;
    }
    case Kind::kSample:
      break;
  }
  IMediaSample* sample = nullptr;
  // Blocks until a buffer is free and fails once the allocator is decommitted.
  HRESULT hr = m_pPin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  // Checked before the copy, since an item may be larger than the maximum the buffers were sized
  // for.
  if ((long)item.data.size() > sample->GetSize()) {
    sample->Release();
    return E_INVALIDARG;
  }
  if (!item.data.empty()) std::memcpy(p, item.data.data(), item.data.size());
  hr = sample->SetActualDataLength((long)item.data.size());
  if (SUCCEEDED(hr)) {
    REFERENCE_TIME s = item.start, e = item.stop;
    // Buffers are reused, so null is passed on purpose to clear times left from an earlier sample.
    sample->SetTime(item.hasStart ? &s : nullptr, item.hasStop ? &e : nullptr);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(item.discontinuity);
    hr = m_pPin->Deliver(sample);
  }
  sample->Release();
  return hr;
}

// ---------------------------------------------------------------------------
// TestRenderer

TestRendererPin::TestRendererPin(TestRenderer* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(L"Test renderer pin", pFilter, pLock, phr, L"In"), m_pRenderer(pFilter) {}

// Accepts 16-bit PCM at any rate and channel count. The format length is tested before the cast,
// so a short block is never read as a WAVEFORMATEX.
HRESULT TestRendererPin::CheckMediaType(const CMediaType* pmt) {
  if (*pmt->Type() != MEDIATYPE_Audio || *pmt->Subtype() != MEDIASUBTYPE_PCM ||
      *pmt->FormatType() != FORMAT_WaveFormatEx || pmt->FormatLength() < sizeof(WAVEFORMATEX) ||
      pmt->Format() == nullptr)
    return S_FALSE;
  const WAVEFORMATEX* wfx = (const WAVEFORMATEX*)pmt->Format();
  return wfx->wFormatTag == WAVE_FORMAT_PCM && wfx->wBitsPerSample == 16 ? S_OK : S_FALSE;
}

// Created on first use and kept by the filter, so later calls offer the same object and
// UsesSystemAllocator() can compare pointers. The caller receives a reference of its own. COM must
// be initialized on the calling thread.
STDMETHODIMP TestRendererPin::GetAllocator(IMemAllocator** ppAllocator) {
  CheckPointer(ppAllocator, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_pRenderer->m_pSystemAllocator == nullptr) {
    const HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                        (void**)&m_pRenderer->m_pSystemAllocator);
    if (FAILED(hr)) return hr;
  }
  *ppAllocator = m_pRenderer->m_pSystemAllocator;
  (*ppAllocator)->AddRef();
  return S_OK;
}

// False before an allocator is agreed on, and also when the upstream pin chose a different one.
bool TestRendererPin::UsesSystemAllocator() {
  CAutoLock lock(m_pLock);
  return m_pAllocator != nullptr && m_pAllocator == m_pRenderer->m_pSystemAllocator;
}

STDMETHODIMP TestRendererPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // The base returns S_FALSE during a flush, so samples arriving then are not recorded.
  if (hr != S_OK) return hr;
  ReceivedSample r;
  BYTE* p = nullptr;
  hr = pSample->GetPointer(&p);
  if (FAILED(hr)) return hr;
  const long n = pSample->GetActualDataLength();
  if (n > 0) r.data.assign(p, p + n);
  // GetTime may leave these unwritten when the sample has no times; zeros keep the record
  // predictable.
  r.start = r.stop = 0;
  r.timeResult = pSample->GetTime(&r.start, &r.stop);
  r.discontinuity = pSample->IsDiscontinuity() == S_OK;
  CAutoLock lock(&m_pRenderer->m_recordLock);
  m_pRenderer->m_record.samples.push_back(std::move(r));
  return S_OK;
}

STDMETHODIMP TestRendererPin::EndOfStream() {
  {
    CAutoLock lock(&m_pRenderer->m_recordLock);
    ++m_pRenderer->m_record.endOfStream;
  }
  // Sent after the count is raised, so a test that waits for completion finds it in the record.
  return m_pRenderer->NotifyEvent(EC_COMPLETE, S_OK, 0);
}

STDMETHODIMP TestRendererPin::BeginFlush() {
  {
    CAutoLock lock(&m_pRenderer->m_recordLock);
    ++m_pRenderer->m_record.beginFlush;
  }
  return CBaseInputPin::BeginFlush();
}

STDMETHODIMP TestRendererPin::EndFlush() {
  {
    CAutoLock lock(&m_pRenderer->m_recordLock);
    ++m_pRenderer->m_record.endFlush;
  }
  return CBaseInputPin::EndFlush();
}

// Each segment adds two entries, start then stop, so the second segment is at indexes 2 and 3. The
// rate is not recorded.
STDMETHODIMP TestRendererPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  {
    CAutoLock lock(&m_pRenderer->m_recordLock);
    m_pRenderer->m_record.segments.push_back(tStart);
    m_pRenderer->m_record.segments.push_back(tStop);
  }
  return CBaseInputPin::NewSegment(tStart, tStop, dRate);
}

TestRenderer::TestRenderer() : CBaseFilter(L"Test renderer", nullptr, &m_lock, GUID_NULL) {
  HRESULT hr = S_OK;
  m_pPin = new TestRendererPin(this, &m_lock, &hr);
}

TestRenderer::~TestRenderer() {
  delete m_pPin;
  if (m_pSystemAllocator != nullptr) m_pSystemAllocator->Release();
}

STDMETHODIMP TestRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // The graph manager queries this interface to learn whether a filter is a renderer.
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Hands over what was recorded since the last call and starts afresh. The allocator check takes
// the filter lock and releases it before the record lock is taken, so the two are not nested here.
TestRenderer::Record TestRenderer::Take() {
  const bool system = m_pPin->UsesSystemAllocator();
  CAutoLock lock(&m_recordLock);
  Record r = std::move(m_record);
  // Moving empties the vectors but leaves plain counters as they were, so the record is reset
  // explicitly.
  m_record = Record();
  r.systemAllocator = system;
  return r;
}

// Returns all zeros when there is no usable format. Extra bytes after the WAVEFORMATEX are not
// copied.
WAVEFORMATEX TestRenderer::Format() {
  WAVEFORMATEX wfx;
  ZeroMemory(&wfx, sizeof(wfx));
  // The media type is read by reference from the pin, so the lock is held until the copy is done.
  CAutoLock lock(&m_lock);
  const CMediaType& mt = m_pPin->CurrentMediaType();
  if (mt.Format() != nullptr && mt.FormatLength() >= sizeof(WAVEFORMATEX)) std::memcpy(&wfx, mt.Format(), sizeof(wfx));
  return wfx;
}

}  // namespace graph_test
