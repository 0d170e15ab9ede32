// Master header of the media framework's base classes (stand-in): what a
// filter source includes to get COM support, media types, pins, the
// transform filter and registration.
#pragma once

#include "wintypes.h"
#include "unknwn.h"
#include "vfwmsgs.h"
#include "evcode.h"
#include "uuids.h"
#include "strmif.h"
#include "wxutil.h"
#include "combase.h"
#include "mtype.h"
#include "dllsetup.h"
#include "amfilter.h"
#include "transfrm.h"
