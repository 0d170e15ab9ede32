// Everything of this layer (parametric stereo: bitstream, hybrid filterbank, decorrelation and mixing) in one include, for the tests.
#pragma once

#include "ps.h"
#include "ps_internal.h"
#include "ps_kernels.h"
#include "ps_tables.h"
#include "ps_types.h"
