// Band-replication channel state set-up at configuration time.
#include "mem_utils.h"
#include "ps.h"
#include "sbr_bitstream.h"
#include "sbr_types.h"

namespace kvaac {

namespace {

constexpr int32_t kQmfSynthesisStateBytes = 2560;

// Buffers a state has no room for (offset 0) are left alone.
void Clear(void* buffer, int32_t bytes) {
  if (buffer != nullptr) ClearBytes(buffer, bytes);
}

}  // namespace

void SbrInitChannel(SbrChannelState* s) {
  // Header fields a first header is compared against. bs_alter_scale 2 is a
  // value the 1-bit field cannot carry, so the first header that carries the
  // first extra block always counts as a change of the master table; any
  // non-zero value reads as 1.
  s->bs_amp_res = 1;
  s->bs_start_freq = 5;
  s->bs_stop_freq = 0;
  s->bs_xover_band = 0;
  s->bs_freq_scale = 2;
  s->bs_alter_scale = 2;
  s->bs_noise_bands = 2;
  s->bs_limiter_bands = 2;
  s->bs_limiter_gains = 2;
  s->bs_interpol_freq = 1;
  s->bs_smoothing_mode = 1;

  s->awaitingHeader = 1;
  s->headerInUnit = 0;
  s->keptHeader = SbrPackHeader(s);
  s->resetPending = 1;
  s->masterResetPending = 1;
  s->limiterResetPending = 1;
  s->crcPresent = 0;
  s->parseOnly = 0;
  s->k2 = 0;
  s->prevFreqRes = 1;
  s->f_TableHighIndex = 0;

  s->highQuality = 1;
  s->smoothingHistoryReset = 1;
  s->historyLevelShift = 0;
  s->loudSynthesis = 0;
  s->concealmentFrame = 0;
  s->psPresent = 0;
  s->noiseIndex = 0;
  s->sineIndex = 0;
  s->lpSineSign = 1;
  s->prevAddHarmonicFlag = 0;
  s->prevTransientEnvelope = -1;
  // Before the first frame with band-replication data, 32 rows of QMF history
  // are restored and no high band.
  s->kxPrev = 32;
  s->mPrev = -2;
  s->qmfAnalysisPos = 0;
  s->qmfSynthesisPos = 0;

  Clear(SbrPrevAddHarmonic(s), kSbrPrevAddHarmonicBytes);
  Clear(SbrPrevInvfMode(s), kSbrPrevInvfModeBytes);
  Clear(SbrPrevBw(s), kSbrPrevBwBytes);
  Clear(SbrQmfAnalysisState(s), kSbrQmfAnalysisStateBytes);
  Clear(SbrQmfSynthesisState(s), kQmfSynthesisStateBytes);
  Clear(SbrPrevEnvelope(s), kSbrPrevEnvelopeBytes);
  Clear(SbrPrevNoise(s), kSbrPrevNoiseBytes);
  Clear(SbrHistoryRe(s), kSbrHistoryBytes);
  Clear(SbrHistoryIm(s), kSbrHistoryBytes);
}

int32_t SbrInit(SbrChannelState* states[2]) {
  if (states == nullptr) return -1;
  for (int32_t ch = 0; ch < 2; ++ch) {
    if (states[ch] != nullptr) SbrInitChannel(states[ch]);
  }
  // Both channel states share the instance's parametric-stereo state.
  if (states[0] != nullptr) {
    uint8_t* ps = SbrPsState(states[0]);
    if (ps != nullptr) PsReset(ps, states[0]->sampleRate);
  }
  return 0;
}

}  // namespace kvaac
