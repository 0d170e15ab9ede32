// Everything of this layer (primitives and utilities: fixed-point arithmetic, bit reader, memory helpers, CPU features, log) in one include, for the tests.
#pragma once

#include "bit_reader.h"
#include "cpu_features.h"
#include "fixed_point.h"
#include "fixed_point_fast.h"
#include "fixed_point_sse2.h"
#include "log.h"
#include "mem_utils.h"
