// Everything of this layer (transform kernels: FFT/IMDCT, windowing and overlap-add, QMF banks and their kernel tables) in one include, for the tests.
#pragma once

#include "filterbank.h"
#include "mdct.h"
#include "qmf.h"
#include "qmf_tables.h"
#include "transform_kernels.h"
#include "transform_tables.h"
