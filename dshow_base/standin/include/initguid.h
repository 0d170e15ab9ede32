// On the platform, including this header makes the following DEFINE_GUIDs
// define their constants. The stand-in's DEFINE_GUID always defines them
// (as inline variables), so there is nothing to switch.
#pragma once

#include "wintypes.h"
