// The stand-in's task allocator (format blocks of media types, pin
// identifiers and other memory handed across interfaces live in it).
#include <cstdlib>

#include "wintypes.h"

EXTERN_C LPVOID CoTaskMemAlloc(size_t cb) { return std::malloc(cb ? cb : 1); }
EXTERN_C void CoTaskMemFree(LPVOID pv) { std::free(pv); }
