// Band-replication channel state set-up.
#include "sbr/sbr_types.h"

void Kv_AAC_Dec_sSbrInit(SbrChannelState* states[2]) {
  // The band-replication decoder is not built yet: its states keep the rate
  // settings the configure step wrote and nothing else.
  (void)states;
}
