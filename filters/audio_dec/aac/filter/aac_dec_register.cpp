// Registration data, the factory template and the module's entry points.
#include <streams.h>

#include <initguid.h>

#include <new>

#include "aac_dec_guids.h"
#include "aac_dec_tfilter.h"

const WCHAR g_wszKvAACDecTFilterName[] = L"Kelvra AAC/AAC+ Decoder TFilter";

namespace {

// Writable arrays, since the pin setup structure takes its name as a non-const string pointer.
WCHAR g_wszInputPin[] = L"Input";
WCHAR g_wszOutputPin[] = L"Output";

const AMOVIESETUP_MEDIATYPE sudInputTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_KvAACWaveTag},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_KvAACTwoBlock},
};

const AMOVIESETUP_MEDIATYPE sudOutputTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
};

// The counts 2 and 1 are written by hand and must follow the lengths of the media type arrays.
const AMOVIESETUP_PIN sudPins[] = {
    {g_wszInputPin, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, sudInputTypes},
    {g_wszOutputPin, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, sudOutputTypes},
};

// MERIT_PREFERRED lets the graph builder try this filter ahead of those of normal merit. It is not
// const because GetSetupData hands out a non-const pointer.
AMOVIESETUP_FILTER sudKvAACDecTFilter = {&CLSID_KvAACDecTFilter, g_wszKvAACDecTFilterName, MERIT_PREFERRED, 2,
                                         sudPins};

}  // namespace

// The DirectShow base classes find this array and its count by these exact names, so both stay
// outside the unnamed namespace.
CFactoryTemplate g_Templates[] = {
    {g_wszKvAACDecTFilterName, &CLSID_KvAACDecTFilter, CAACDecTFilter::CreateInstance, nullptr, &sudKvAACDecTFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// The non-throwing new keeps an allocation failure from crossing the COM boundary as an exception;
// the caller gets null and E_OUTOFMEMORY instead.
CUnknown* WINAPI CAACDecTFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CAACDecTFilter* filter = new (std::nothrow) CAACDecTFilter(g_wszKvAACDecTFilterName, pUnk, phr);
  if (filter == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

LPAMOVIESETUP_FILTER CAACDecTFilter::GetSetupData() { return &sudKvAACDecTFilter; }

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

EXTERN_C BOOL WINAPI DllMain(HINSTANCE hModule, DWORD dwReason, LPVOID lpReserved) {
  return DllEntryPoint(hModule, dwReason, lpReserved);
}
