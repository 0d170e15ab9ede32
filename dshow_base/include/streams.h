// Master header of the project's DirectShow base classes: what a filter
// source includes to get the platform's declarations, COM support, media
// types, pins, enumerators, the allocator, the transform filter and
// registration.
#pragma once

#include "dshow_platform.h"
#include "wxutil.h"
#include "combase.h"
#include "mtype.h"
#include "dllsetup.h"
#include "amfilter.h"
#include "transfrm.h"
