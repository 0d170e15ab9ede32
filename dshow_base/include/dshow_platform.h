// The platform declarations the base classes are built on: on Windows the
// SDK's own headers (mingw-w64's windows.h, dshow.h with strmif.h, uuids.h,
// evcode.h and the result codes, mmreg.h, amvideo.h); elsewhere the
// stand-in copies in ../standin/include, written from the documented
// declarations, with the same names and values.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef STRSAFE_NO_DEPRECATE
#define STRSAFE_NO_DEPRECATE
#endif
#include <windows.h>
#include <olectl.h>
#include <dshow.h>
#include <mmreg.h>
#include <amvideo.h>
#else
#include "wintypes.h"
#include "unknwn.h"
#include "vfwmsgs.h"
#include "evcode.h"
#include "uuids.h"
#include "strmif.h"
#endif
