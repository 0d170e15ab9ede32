// Identifiers of the Kelvra AAC decoder filter: its class, and the two input
// subtypes it takes. Include <initguid.h> before this header in exactly one
// source file of the module, so that the constants are defined there.
#pragma once

// {FB9B1E26-4412-4BE0-A721-DCDD85DB5C83}: the filter's class.
DEFINE_GUID(CLSID_KvAACDecTFilter, 0xFB9B1E26, 0x4412, 0x4BE0, 0xA7, 0x21, 0xDC, 0xDD, 0x85, 0xDB, 0x5C, 0x83);

// {0000A106-0000-0010-8000-00AA00389B71}: the wave-format-tag subtype for
// MPEG-4 AAC (tag 0xA106); the format block's extra bytes carry the
// AudioSpecificConfig.
DEFINE_GUID(MEDIASUBTYPE_KvAACWaveTag, 0x0000A106, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

// {90A2BAD9-BBD2-4262-B8C2-631FCB7D712C}: the private two-block subtype; the
// format block carries the AudioSpecificConfig and the stream's first access
// unit, so that band replication and parametric stereo that the
// configuration leaves implicit are known before the output type is proposed.
DEFINE_GUID(MEDIASUBTYPE_KvAACTwoBlock, 0x90A2BAD9, 0xBBD2, 0x4262, 0xB8, 0xC2, 0x63, 0x1F, 0xCB, 0x7D, 0x71, 0x2C);
