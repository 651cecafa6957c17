// The code page of the 8-bit names the system layer takes: Windows-1252, the
// ANSI code page of the Western systems the product's languages run on. The
// setup program hands names to the system's ANSI calls unchanged; the host
// build's layer turns them into the host's UTF-8 at the boundary, and the
// archive writer stores host names in it.
#pragma once
#include <stdint.h>

// Bytes 0x80-0x9F of Windows-1252; 0 where the code page leaves a byte
// undefined. From 0xA0 on, byte and code point are the same.
inline constexpr uint16_t kAnsiHighRowStart = 0x80;
inline constexpr uint16_t kAnsiLatin1Start = 0xA0;
inline constexpr uint16_t kAnsiHighRow[kAnsiLatin1Start - kAnsiHighRowStart] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The code point of a byte of a name; a byte the code page leaves undefined
// stands for itself, as the system reads it.
inline uint32_t CodePointOfAnsiByte(uint8_t b)
{
    if (b < kAnsiHighRowStart || b >= kAnsiLatin1Start)
        return b;
    uint16_t c = kAnsiHighRow[b - kAnsiHighRowStart];
    return c ? c : b;
}

// The most bytes one name byte takes in UTF-8 (the row's code points lie
// below U+10000).
inline constexpr int kUtf8BytesPerAnsiByte = 3;

// The UTF-8 form of a byte of a name in `out`; its length.
inline int Utf8OfAnsiByte(uint8_t b, char out[kUtf8BytesPerAnsiByte])
{
    uint32_t c = CodePointOfAnsiByte(b);
    if (c < 0x80)
    {
        out[0] = (char)c;
        return 1;
    }
    if (c < 0x800)
    {
        out[0] = (char)(0xC0 | c >> 6);
        out[1] = (char)(0x80 | (c & 0x3F));
        return 2;
    }
    out[0] = (char)(0xE0 | c >> 12);
    out[1] = (char)(0x80 | ((c >> 6) & 0x3F));
    out[2] = (char)(0x80 | (c & 0x3F));
    return 3;
}
