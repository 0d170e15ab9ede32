// Everything of this layer (AAC syntax and tools: channel streams, Huffman decoding, inverse quantisation, stereo and noise tools, TNS, LTP, DRC) in one include, for the tests.
#pragma once

#include "channel_stream.h"
#include "dequant.h"
#include "drc.h"
#include "element_tools.h"
#include "huffman.h"
#include "huffman_tables.h"
#include "ics.h"
#include "ltp.h"
#include "program_config.h"
#include "quant_tables.h"
#include "raw_data_block.h"
#include "stereo_noise.h"
#include "stereo_tns_tables.h"
#include "swb_tables.h"
#include "tns.h"
