// Everything of this layer (the instance: memory plan, configuration parsing, frame driver, probe, concealment, output stage) in one include, for the tests.
#pragma once

#include "aac_instance.h"
#include "conceal.h"
#include "kernel_set.h"
#include "pcm_output.h"
#include "stream_config.h"
