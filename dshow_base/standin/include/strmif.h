// Stand-in for the platform's strmif.h: media types, media samples and
// allocators, pins and their enumerators, filters, the filter graph and its
// event sink, the filter mapper's registration records. Method lists and
// orders are the documented ones.
#pragma once

#include "unknwn.h"
#include "uuids.h"
#include "vfwmsgs.h"

// Lays down the contracts through which filters, pins, allocators and a graph talk. Pins first
// agree on an AM_MEDIA_TYPE through Connect and ReceiveConnection, then settle on an allocator
// through IMemInputPin; after that, samples drawn from the allocator travel downstream through
// Receive. Lifetime is by reference count: the destructors are protected, so holders must call
// Release and cannot delete through an interface pointer. Method order fixes the layout of the
// virtual table, so inserting or moving a method changes the binary contract.
typedef LONGLONG REFERENCE_TIME;  // 100-ns units
// Seconds as a floating-point number: 0.5 here corresponds to 5,000,000 in REFERENCE_TIME.
typedef double REFTIME;

// The formattype member tells how the bytes at pbFormat are to be read, so check it together with
// cbFormat before casting the block.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  // Lives in the task allocator. Copying the struct member by member shares this block between
  // both copies, and freeing both would free it twice.
  BYTE* pbFormat;
};

// Used both for a request and for the answer to it. The answer may differ from the request, so a
// caller has to check what it was actually given.
struct ALLOCATOR_PROPERTIES {
  long cBuffers;
  long cbBuffer;
  long cbAlign;
  long cbPrefix;
};

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
// The numbers matter beyond this enum: the filter mapper stores a pin's Direction as 0 or 1 and
// looks pins up by the same values.
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// Counts WCHARs including the terminator, which leaves 127 characters for the name.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

struct IBaseFilter;
struct IFilterGraph;
struct IPin;

struct PIN_INFO {
  IBaseFilter* pFilter;  // AddRef'ed
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
  // Fixed storage inside the record, so unlike pGraph it needs no release by the caller.
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;  // AddRef'ed
};

// Interfaces that the stand-in names in signatures only.
struct IReferenceClock : public IUnknown {
 protected:
  ~IReferenceClock() = default;
};
struct IEnumFilters : public IUnknown {
 protected:
  ~IEnumFilters() = default;
};

struct IEnumPins : public IUnknown {
  // Returns S_FALSE when fewer than cPins were left, which still passes SUCCEEDED; loops should
  // compare with S_OK. Each pin handed out carries a reference for the caller to release.
  STDMETHOD(Next)(ULONG cPins, IPin** ppPins, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cPins) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumPins** ppEnum) PURE;

 protected:
  ~IEnumPins() = default;
};

struct IEnumMediaTypes : public IUnknown {
  // Each type handed out is a separate task-allocator block with its own format block, and the
  // caller frees both.
  STDMETHOD(Next)(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cMediaTypes) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumMediaTypes** ppEnum) PURE;

 protected:
  ~IEnumMediaTypes() = default;
};

struct IMediaSample : public IUnknown {
  STDMETHOD(GetPointer)(BYTE** ppBuffer) PURE;
  STDMETHOD_(long, GetSize)() PURE;
  STDMETHOD(GetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
  // Takes pointers so that null can mean "no time": a null start leaves the sample without time
  // stamps, which differs from a start of 0.
  STDMETHOD(SetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
  // Answers yes with S_OK and no with S_FALSE. Both are success codes, so SUCCEEDED cannot tell
  // them apart; IsPreroll and IsDiscontinuity work alike.
  STDMETHOD(IsSyncPoint)() PURE;
  STDMETHOD(SetSyncPoint)(BOOL bIsSyncPoint) PURE;
  STDMETHOD(IsPreroll)() PURE;
  STDMETHOD(SetPreroll)(BOOL bIsPreroll) PURE;
  STDMETHOD_(long, GetActualDataLength)() PURE;
  STDMETHOD(SetActualDataLength)(long length) PURE;
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** ppMediaType) PURE;
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* pMediaType) PURE;
  STDMETHOD(IsDiscontinuity)() PURE;
  STDMETHOD(SetDiscontinuity)(BOOL bDiscontinuity) PURE;
  STDMETHOD(GetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;
  STDMETHOD(SetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;

 protected:
  ~IMediaSample() = default;
};

// GetBuffer flags.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2

// The order of calls is SetProperties, Commit, then GetBuffer. Decommit makes GetBuffer fail,
// including calls already waiting for a free buffer, which lets a streaming thread get out when
// its filter stops.
struct IMemAllocator : public IUnknown {
  STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) PURE;
  STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* pProps) PURE;
  STDMETHOD(Commit)() PURE;
  STDMETHOD(Decommit)() PURE;
  STDMETHOD(GetBuffer)(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                       DWORD dwFlags) PURE;
  // Reached from a sample's last Release; code that uses samples calls Release on the sample
  // instead.
  STDMETHOD(ReleaseBuffer)(IMediaSample* pBuffer) PURE;

 protected:
  ~IMemAllocator() = default;
};

struct IPin : public IUnknown {
  // Called on the pin that starts the connection, which in turn calls ReceiveConnection on the
  // other one. A null pmt leaves the choice of type to the pins.
  STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) PURE;
  // Ends the connection on this pin alone. The peer has to be told separately, which is why Graph
  // calls it on both ends.
  STDMETHOD(Disconnect)() PURE;
  STDMETHOD(ConnectedTo)(IPin** pPin) PURE;
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) PURE;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) PURE;
  STDMETHOD(QueryId)(LPWSTR* Id) PURE;
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) PURE;
  STDMETHOD(QueryInternalConnections)(IPin** apPin, ULONG* nPin) PURE;
  STDMETHOD(EndOfStream)() PURE;
  STDMETHOD(BeginFlush)() PURE;
  STDMETHOD(EndFlush)() PURE;
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) PURE;

 protected:
  ~IPin() = default;
};

struct IMemInputPin : public IUnknown {
  STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) PURE;
  STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) PURE;
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* pProps) PURE;
  // S_FALSE means the pin takes no more data for now, for instance while flushing, so a sender
  // should go on only after S_OK.
  STDMETHOD(Receive)(IMediaSample* pSample) PURE;
  STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed) PURE;
  STDMETHOD(ReceiveCanBlock)() PURE;

 protected:
  ~IMemInputPin() = default;
};

struct IMediaFilter : public IPersist {
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Pause)() PURE;
  STDMETHOD(Run)(REFERENCE_TIME tStart) PURE;
  STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) PURE;
  STDMETHOD(SetSyncSource)(IReferenceClock* pClock) PURE;
  STDMETHOD(GetSyncSource)(IReferenceClock** pClock) PURE;

 protected:
  ~IMediaFilter() = default;
};

struct IBaseFilter : public IMediaFilter {
  STDMETHOD(EnumPins)(IEnumPins** ppEnum) PURE;
  STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) PURE;
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) PURE;
  STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) PURE;
  STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) PURE;

 protected:
  ~IBaseFilter() = default;
};

struct IFilterGraph : public IUnknown {
  STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) PURE;
  STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) PURE;
  STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) PURE;
  STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) PURE;
  STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(Reconnect)(IPin* ppin) PURE;
  STDMETHOD(Disconnect)(IPin* ppin) PURE;
  STDMETHOD(SetDefaultSyncSource)() PURE;

 protected:
  ~IFilterGraph() = default;
};

struct IMediaEventSink : public IUnknown {
  STDMETHOD(Notify)(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) PURE;

 protected:
  ~IMediaEventSink() = default;
};

// The filter mapper's registration records.
// Merits: the order in which automatic graph building tries filters.
#define MERIT_PREFERRED 0x800000
#define MERIT_NORMAL 0x600000
#define MERIT_UNLIKELY 0x400000
// Merits serve as a lower bound in a search: asking for at least 0x200001 leaves out filters
// registered with this value and both compressor merits, which are lower still.
#define MERIT_DO_NOT_USE 0x200000
#define MERIT_SW_COMPRESSOR 0x100000
#define MERIT_HW_COMPRESSOR 0x100050

// Pointers, so either may be null; RegisterFilter writes null as GUID_NULL, which a lookup without
// exact matching takes as any type.
struct REGPINTYPES {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};

struct REGFILTERPINS {
  LPWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  // Gives the number of entries behind lpMediaType, which has to hold at least that many.
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
};
