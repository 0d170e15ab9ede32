// Parametric-stereo bitstream: ps_data() of the baseline profile, the
// differential decoding of the parameters, the envelope borders and the
// mapping of every envelope onto the 20 stereo bands.
//
// The header fields, borders and previous-frame values live in the PsState,
// which shares memory with buffers of the second core channel. A damaged
// frame can therefore leave any byte values there; the counts and modes taken
// from the state are limited before they bound a loop.
#include <cstring>

#include "bit_reader.h"
#include "ps.h"
#include "ps_internal.h"
#include "ps_tables.h"
#include "ps_types.h"

namespace kvaac {

namespace {

using Tree = const int8_t (*)[2];

inline uint32_t Bit(BitReader* r) { return GetBits(r, 1); }

inline int8_t Clamp(int32_t v, int32_t lo, int32_t hi) { return (int8_t)(v < lo ? lo : (v > hi ? hi : v)); }

// Sum of two indices as signed 8-bit values.
inline int32_t Sum8(int8_t a, int8_t b) { return (int8_t)(uint8_t)((uint32_t)(uint8_t)a + (uint32_t)(uint8_t)b); }

// nrPar Huffman values per envelope, after a dt flag each.
void ReadEnvelopes(BitReader* r, int8_t (*v)[kPsMaxIidIccPar], uint8_t* dt, int32_t numEnv, int32_t nrPar, Tree df,
                   Tree tdt) {
  for (int32_t e = 0; e < numEnv; ++e) {
    dt[e] = (uint8_t)Bit(r);
    const Tree tree = dt[e] ? tdt : df;
    for (int32_t b = 0; b < nrPar; ++b) v[e][b] = (int8_t)DecodePsHuffman(tree, r);
  }
}

// IID data of the frame's envelopes.
void ReadIid(PsState* ps, PsFrame* f, BitReader* r, int32_t numEnv) {
  if (ps->iidMode >= 3) {
    ReadEnvelopes(r, ps->iid, f->iidDt, numEnv, ps->nrIidPar, PsHuffIidFineDf, PsHuffIidFineDt);
  } else {
    ReadEnvelopes(r, ps->iid, f->iidDt, numEnv, ps->nrIidPar, PsHuffIidDefaultDf, PsHuffIidDefaultDt);
  }
}

// ICC data of the frame's envelopes.
void ReadIcc(PsState* ps, PsFrame* f, BitReader* r, int32_t numEnv) {
  ReadEnvelopes(r, ps->icc, f->iccDt, numEnv, ps->nrIccPar, PsHuffIccDf, PsHuffIccDt);
}

// The IPD/OPD extension (extension id 0).
void ReadIpdOpd(PsState* ps, PsFrame* f, BitReader* r, int32_t numEnv) {
  ps->enableIpdOpd = (uint8_t)Bit(r);
  if (ps->enableIpdOpd) {
    const int32_t nr = ps->nrIpdOpdPar;
    for (int32_t e = 0; e < numEnv; ++e) {
      f->ipdDt[e] = (uint8_t)Bit(r);
      const Tree ipd = f->ipdDt[e] ? PsHuffIpdDt : PsHuffIpdDf;
      for (int32_t b = 0; b < nr; ++b) ps->ipd[e][b] = (int8_t)DecodePsHuffman(ipd, r);
      f->opdDt[e] = (uint8_t)Bit(r);
      const Tree opd = f->opdDt[e] ? PsHuffOpdDt : PsHuffOpdDf;
      for (int32_t b = 0; b < nr; ++b) ps->opd[e][b] = (int8_t)DecodePsHuffman(opd, r);
    }
  }
  (void)Bit(r);  // reserved
}

// Extension block: 4-bit size in bytes (15: plus an 8-bit escape), then 2-bit
// extension ids while at least a byte remains. Only id 0 carries data. An
// IPD/OPD extension that reads past the declared size leaves the reader
// where it stopped (the reader is never moved back).
void ReadExtensions(PsState* ps, PsFrame* f, BitReader* r, int32_t numEnv) {
  int32_t cnt = (int32_t)GetBits(r, 4);
  if (cnt == 15) cnt += (int32_t)GetBits(r, 8);
  int32_t n = 8 * cnt;
  while (n > 7) {
    const uint32_t id = GetBits(r, 2);
    n -= 2;
    if (id == 0) {
      const int32_t before = r->consumed;
      ReadIpdOpd(ps, f, r, numEnv);
      n -= r->consumed - before;
    }
  }
  SkipBits(r, n);  // nothing for n <= 0
}

// Differential decoding of one kind over numEnv envelopes, nr values each,
// clamping every reconstructed value to lo..hi.
void DeltaDecode(int8_t (*v)[kPsMaxIidIccPar], const int8_t* prev, const uint8_t* dt, int32_t numEnv, int32_t nr,
                 int32_t lo, int32_t hi) {
  for (int32_t e = 0; e < numEnv; ++e) {
    int8_t* x = v[e];
    if (dt[e] == 0) {
      if (nr > 0) x[0] = Clamp(x[0], lo, hi);
      for (int32_t b = 1; b < nr; ++b) x[b] = Clamp(Sum8(x[b - 1], x[b]), lo, hi);
    } else {
      const int8_t* p = e == 0 ? prev : v[e - 1];
      for (int32_t b = 0; b < nr; ++b) x[b] = Clamp(Sum8(p[b], x[b]), lo, hi);
    }
  }
}

void ZeroEnvelopes(int8_t (*v)[kPsMaxIidIccPar], int32_t numEnv, int32_t nr) {
  for (int32_t e = 0; e < numEnv; ++e) std::memset(v[e], 0, (size_t)nr);
}

inline int32_t Third(int32_t s) { return s > 0 ? (s * 10923) >> 15 : -((-s * 10923) >> 15); }
inline int32_t Half(int32_t s) { return s > 0 ? s >> 1 : (s + 1) >> 1; }
inline int32_t Quarter(int32_t s) { return s > 0 ? s >> 2 : (s + 2) >> 2; }

}  // namespace

int32_t DecodePsHuffman(const int8_t (*tree)[2], BitReader* reader) {
  int32_t node = 0;
  for (int32_t step = 0; step < kPsHuffmanMaxCodeword; ++step) {
    if (BitsLeft(reader) <= 0) return 0;
    const int32_t child = tree[node][Bit(reader)];
    if (child < 0) return child + 64;
    node = child;
  }
  return 0;  // not reached with the generated trees
}

void PsMapTo20Bands(int8_t* x, int32_t mode) {
  switch (mode) {
    case 0:
    case 3:
      for (int32_t j = 19; j >= 0; --j) x[j] = x[j >> 1];
      break;
    case 2:
    case 5:
      x[0] = (int8_t)Third(2 * x[0] + x[1]);
      x[1] = (int8_t)Third(x[1] + 2 * x[2]);
      x[2] = (int8_t)Third(2 * x[3] + x[4]);
      x[3] = (int8_t)Third(x[4] + 2 * x[5]);
      x[4] = (int8_t)Half(x[6] + x[7]);
      x[5] = (int8_t)Half(x[8] + x[9]);
      x[6] = x[10];
      x[7] = x[11];
      x[8] = (int8_t)Half(x[12] + x[13]);
      x[9] = (int8_t)Half(x[14] + x[15]);
      x[10] = x[16];
      x[11] = x[17];
      x[12] = x[18];
      x[13] = x[19];
      x[14] = (int8_t)Half(x[20] + x[21]);
      x[15] = (int8_t)Half(x[22] + x[23]);
      x[16] = (int8_t)Half(x[24] + x[25]);
      x[17] = (int8_t)Half(x[26] + x[27]);
      x[18] = (int8_t)Quarter(x[28] + x[29] + x[30] + x[31]);
      x[19] = (int8_t)Half(x[32] + x[33]);
      break;
    default:  // 20 values already, or a reserved mode
      break;
  }
}

void ParsePsData(uint8_t* psState, PsFrame* frame, BitReader* reader) {
  if (psState == nullptr || frame == nullptr || reader == nullptr) return;
  PsState* ps = reinterpret_cast<PsState*>(psState);
  PsFrame* f = frame;
  std::memset(f, 0, sizeof(*f));

  // Fields that only a damaged overlay can leave out of range.
  ps->iidMode &= 7;
  ps->iccMode &= 7;
  if (ps->nrIidPar > kPsMaxIidIccPar) ps->nrIidPar = kPsMaxIidIccPar;
  if (ps->nrIccPar > kPsMaxIidIccPar) ps->nrIccPar = kPsMaxIidIccPar;
  if (ps->nrIpdOpdPar > kPsMaxIpdOpdPar) ps->nrIpdOpdPar = kPsMaxIpdOpdPar;

  // 1. Header; without one the previous header's fields stay.
  if (Bit(reader)) {
    ps->enableIid = (uint8_t)Bit(reader);
    if (ps->enableIid) {
      ps->iidMode = (uint8_t)GetBits(reader, 3);
      ps->nrIidPar = PsNumIidIccPar[ps->iidMode];
      ps->nrIpdOpdPar = PsNumIpdOpdPar[ps->iidMode];
    }
    ps->enableIcc = (uint8_t)Bit(reader);
    if (ps->enableIcc) {
      ps->iccMode = (uint8_t)GetBits(reader, 3);
      ps->nrIccPar = PsNumIidIccPar[ps->iccMode];
    }
    ps->enableExt = (uint8_t)Bit(reader);
  }
  const bool iidOn = ps->enableIid != 0, iccOn = ps->enableIcc != 0;

  // 2. Frame class, envelope count and (variable borders) border positions.
  f->frameClass = (uint8_t)Bit(reader);
  int32_t numEnv = PsNumEnvTable[f->frameClass][GetBits(reader, 2)];
  if (f->frameClass) {
    for (int32_t e = 1; e <= numEnv; ++e) ps->border[e] = (uint8_t)(GetBits(reader, 5) + 1);
  }

  // 3, 4. IID and ICC data.
  if (iidOn) ReadIid(ps, f, reader, numEnv);
  if (iccOn) ReadIcc(ps, f, reader, numEnv);

  // 5. Extensions (IPD/OPD).
  ps->enableIpdOpd = 0;
  if (ps->enableExt) ReadExtensions(ps, f, reader, numEnv);
  const bool ipdOn = ps->enableIpdOpd != 0;

  // 6. Differential decoding, or zeros for a disabled kind.
  const int32_t iidMax = ps->iidMode >= 3 ? 15 : 7;
  if (iidOn) {
    DeltaDecode(ps->iid, ps->prevIid, f->iidDt, numEnv, ps->nrIidPar, -iidMax, iidMax);
  } else {
    ZeroEnvelopes(ps->iid, numEnv, ps->nrIidPar);
  }
  if (iccOn) {
    DeltaDecode(ps->icc, ps->prevIcc, f->iccDt, numEnv, ps->nrIccPar, 0, 7);
  } else {
    ZeroEnvelopes(ps->icc, numEnv, ps->nrIccPar);
  }
  if (ipdOn) {
    DeltaDecode(ps->ipd, ps->prevIpd, f->ipdDt, numEnv, ps->nrIpdOpdPar, 0, 7);
    DeltaDecode(ps->opd, ps->prevOpd, f->opdDt, numEnv, ps->nrIpdOpdPar, 0, 7);
  } else {
    ZeroEnvelopes(ps->ipd, numEnv, ps->nrIpdOpdPar);
    ZeroEnvelopes(ps->opd, numEnv, ps->nrIpdOpdPar);
  }

  // 7. No envelope transmitted: one envelope repeating the previous frame.
  if (numEnv == 0) {
    numEnv = 1;
    for (int32_t b = 0; b < kPsMaxIidIccPar; ++b) {
      ps->iid[0][b] = iidOn ? ps->prevIid[b] : 0;
      ps->icc[0][b] = iccOn ? ps->prevIcc[b] : 0;
    }
    for (int32_t b = 0; b < kPsMaxIpdOpdPar; ++b) {
      ps->ipd[0][b] = ipdOn ? ps->prevIpd[b] : 0;
      ps->opd[0][b] = ipdOn ? ps->prevOpd[b] : 0;
    }
  }

  // 8. The last envelope becomes the reference of the next frame.
  const int32_t last = numEnv - 1;
  std::memcpy(ps->prevIid, ps->iid[last], kPsMaxIidIccPar);
  std::memcpy(ps->prevIcc, ps->icc[last], kPsMaxIidIccPar);
  std::memcpy(ps->prevIpd, ps->ipd[last], kPsMaxIpdOpdPar);
  std::memcpy(ps->prevOpd, ps->opd[last], kPsMaxIpdOpdPar);

  // 9. Envelope borders.
  ps->border[0] = 0;
  if (f->frameClass == 0) {
    for (int32_t e = 1; e <= numEnv; ++e) ps->border[e] = (uint8_t)(kPsSlots * e / numEnv);
  } else {
    if (ps->border[numEnv] < kPsSlots) {
      // The frame ends in an envelope repeating the last one.
      std::memcpy(ps->iid[numEnv], ps->iid[last], ps->nrIidPar);
      std::memcpy(ps->icc[numEnv], ps->icc[last], ps->nrIccPar);
      std::memcpy(ps->ipd[numEnv], ps->ipd[last], ps->nrIpdOpdPar);
      std::memcpy(ps->opd[numEnv], ps->opd[last], ps->nrIpdOpdPar);
      ++numEnv;
      ps->border[numEnv] = kPsSlots;
    }
    // Strictly increasing borders that leave every later envelope a slot.
    for (int32_t e = 1; e < numEnv; ++e) {
      const int32_t top = kPsSlots - (numEnv - e);
      int32_t v = ps->border[e];
      if (v > top) {
        v = top;
      } else if (v < ps->border[e - 1] + 1) {
        v = ps->border[e - 1] + 1;
      }
      ps->border[e] = (uint8_t)v;
    }
  }
  f->numEnv = (uint8_t)numEnv;

  // 10. Mapping onto the 20 stereo bands.
  for (int32_t e = 0; e < numEnv; ++e) {
    PsMapTo20Bands(ps->iid[e], ps->iidMode);
    PsMapTo20Bands(ps->icc[e], ps->iccMode);
  }
  f->work = 0;
}

}  // namespace kvaac
