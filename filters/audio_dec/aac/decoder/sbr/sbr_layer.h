// Everything of this layer (band replication: bitstream, frequency tables, HF generation and adjustment, assembly, driver) in one include, for the tests.
#pragma once

#include "sbr_bitstream.h"
#include "sbr_freq_const.h"
#include "sbr_freq_tables.h"
#include "sbr_hfadj.h"
#include "sbr_hfadj_internal.h"
#include "sbr_hfgen.h"
#include "sbr_hfgen_internal.h"
#include "sbr_huffman_tables.h"
#include "sbr_kernels.h"
#include "sbr_noise_tables.h"
#include "sbr_types.h"
