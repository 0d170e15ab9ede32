"""Dynamic range control gain table: 74 Q24 gains, entry i about 2^((i-36)/6).

The stored words are the decoder's reference values (they are not all the
nearest Q24 roundings: the top rows lose low bits); the generator keeps them
literally and checks each against the formula to within 2^-22 relative.
"""
import math
import sys

from tablegen_common import header, c_array, write

DRC_GAIN = [
    0x0003FFFF, 0x00047D66, 0x00050A28, 0x0005A827, 0x0006597F, 0x0007208F,
    0x0007FFFF, 0x0008FACD, 0x000A1451, 0x000B504F, 0x000CB2FF, 0x000E411E,
    0x000FFFFF, 0x0011F59A, 0x001428A2, 0x0016A09E, 0x001965FE, 0x001C823D,
    0x001FFFFF, 0x0023EB35, 0x00285145, 0x002D413C, 0x0032CBFD, 0x0039047B,
    0x003FFFFF, 0x0047D66A, 0x0050A28B, 0x005A8279, 0x006597FA, 0x007208F7,
    0x007FFFFF, 0x008FACD5, 0x00A14517, 0x00B504F2, 0x00CB2FF4, 0x00E411EF,
    0x00FFFFFF, 0x011F59AB, 0x01428A2E, 0x016A09E5, 0x01965FE9, 0x01C823DF,
    0x01FFFFFF, 0x023EB357, 0x0285145D, 0x02D413CB, 0x032CBFD3, 0x039047BF,
    0x03FFFFFE, 0x047D66AE, 0x050A28BB, 0x05A82796, 0x06597FA6, 0x07208F7E,
    0x07FFFFFC, 0x08FACD5D, 0x0A145177, 0x0B504F2D, 0x0CB2FF4C, 0x0E411EFC,
    0x0FFFFFF8, 0x11F59ABA, 0x1428A2EF, 0x16A09E5B, 0x1965FE98, 0x1C823DF9,
    0x1FFFFFF0, 0x23EB3575, 0x285145DE, 0x2D413CB6, 0x32CBFD31, 0x39047BF2,
    0x3FFFFFE0, 0x47D66AEB,
]


def main():
    if len(DRC_GAIN) != 74:
        sys.exit('DrcGainTable must hold 74 entries')
    for i, v in enumerate(DRC_GAIN):
        exact = 2.0 ** ((i - 36) / 6.0) * (1 << 24)
        if abs(v - exact) > exact * 2.0 ** -22 + 1:
            sys.exit('DrcGainTable[%d] = %#x is not 2^((i-36)/6) in Q24' % (i, v))
    text = header('gen_drc.py', 'the formula 2^((i-36)/6) in Q24 and the stored reference words')
    text += '#include "drc.h"\n\n'
    text += c_array('uint32_t', 'DrcGainTable', DRC_GAIN, per_line=6, fmt=lambda v: '0x%08X' % v, dims='[74]')
    write('core/drc_tables.cpp', text)


if __name__ == '__main__':
    main()
