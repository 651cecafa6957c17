#include "pack/windows_names.h"

#include <cstdio>
#include <vector>

namespace pack
{
namespace
{
// Bytes 0x80-0x9F of Windows-1252; 0 where the code page leaves a byte
// undefined. From 0xA0 on, byte and code point are the same.
const char16_t kHighControlRow[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
const uint32_t kRowStart = 0x80;
const uint32_t kLatin1Start = 0xA0;
const uint32_t kLastCodePoint = 0x10FFFF;

std::string CodePointText(uint32_t c)
{
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", (unsigned)c);
    return text;
}

void AppendUtf8(uint32_t c, std::string* out)
{
    if (c < 0x80)
        *out += (char)c;
    else if (c < 0x800)
    {
        *out += (char)(0xC0 | c >> 6);
        *out += (char)(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        *out += (char)(0xE0 | c >> 12);
        *out += (char)(0x80 | ((c >> 6) & 0x3F));
        *out += (char)(0x80 | (c & 0x3F));
    }
    else
    {
        *out += (char)(0xF0 | c >> 18);
        *out += (char)(0x80 | ((c >> 12) & 0x3F));
        *out += (char)(0x80 | ((c >> 6) & 0x3F));
        *out += (char)(0x80 | (c & 0x3F));
    }
}

// The byte of code point `c`, or -1 when the code page has none; code
// points 0x80-0x9F are control characters, refused on their own.
int StoredByte(uint32_t c)
{
    if (c < kRowStart || (c >= kLatin1Start && c <= 0xFF))
        return (int)c;
    for (uint32_t i = 0; i < 32; ++i)
        if (kHighControlRow[i] != 0 && kHighControlRow[i] == c)
            return (int)(kRowStart + i);
    return -1;
}

uint32_t CodePointOfByte(uint8_t b)
{
    if (b < kRowStart || b >= kLatin1Start)
        return b;
    char16_t c = kHighControlRow[b - kRowStart];
    return c ? c : b; // an undefined byte stands for itself, as the system reads it
}

bool StoreCodePoints(const std::vector<uint32_t>& points, std::string* stored, std::string* problem)
{
    stored->clear();
    for (uint32_t c : points)
    {
        if (c >= kRowStart && c < kLatin1Start)
        {
            *problem = "the name contains the control character " + CodePointText(c);
            return false;
        }
        int b = StoredByte(c);
        if (b < 0)
        {
            std::string shown;
            AppendUtf8(c, &shown);
            *problem = "the character " + shown + " (" + CodePointText(c) +
                       ") has no place in Windows-1252, the code page the setup program's "
                       "names are in";
            return false;
        }
        *stored += (char)b;
    }
    return true;
}
} // namespace

bool StoredNameFromUtf8(const std::string& utf8, std::string* stored, std::string* problem)
{
    std::vector<uint32_t> points;
    for (size_t i = 0; i < utf8.size();)
    {
        uint8_t lead = (uint8_t)utf8[i];
        int more = lead < 0x80             ? 0
                   : (lead & 0xE0) == 0xC0 ? 1
                   : (lead & 0xF0) == 0xE0 ? 2
                   : (lead & 0xF8) == 0xF0 ? 3
                                           : -1;
        uint32_t c = more == 0   ? lead
                     : more == 1 ? lead & 0x1F
                     : more == 2 ? lead & 0x0F
                                 : lead & 0x07;
        bool valid = more >= 0 && i + (size_t)more < utf8.size();
        for (int k = 1; valid && k <= more; ++k)
        {
            uint8_t b = (uint8_t)utf8[i + k];
            valid = (b & 0xC0) == 0x80;
            c = c << 6 | (b & 0x3F);
        }
        // Overlong forms, surrogates and code points past the last are not UTF-8.
        static const uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
        if (valid && (c < kSmallest[more] || (c >= 0xD800 && c <= 0xDFFF) || c > kLastCodePoint))
            valid = false;
        if (!valid)
        {
            char text[80];
            std::snprintf(text, sizeof text, "the name is not UTF-8 (byte 0x%02X at offset %zu)",
                          lead, i);
            *problem = text;
            return false;
        }
        points.push_back(c);
        i += (size_t)more + 1;
    }
    return StoreCodePoints(points, stored, problem);
}

bool StoredNameFromUtf16(const std::u16string& utf16, std::string* stored, std::string* problem)
{
    std::vector<uint32_t> points;
    for (size_t i = 0; i < utf16.size(); ++i)
    {
        uint32_t c = utf16[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF)
        {
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        }
        else if (c >= 0xD800 && c <= 0xDFFF)
        {
            *problem = "the name is not valid UTF-16 (a lone surrogate " + CodePointText(c) + ")";
            return false;
        }
        points.push_back(c);
    }
    return StoreCodePoints(points, stored, problem);
}

std::string Utf8FromStoredName(const std::string& stored)
{
    std::string out;
    for (char b : stored)
        AppendUtf8(CodePointOfByte((uint8_t)b), &out);
    return out;
}

std::u16string Utf16FromStoredName(const std::string& stored)
{
    std::u16string out;
    for (char b : stored)
        out += (char16_t)CodePointOfByte((uint8_t)b);
    return out;
}

std::string FoldedStoredName(const std::string& stored)
{
    std::string out = stored;
    for (char& ch : out)
    {
        uint8_t b = (uint8_t)ch;
        if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7))
            b = (uint8_t)(b - 0x20);
        else if (b == 0x9A || b == 0x9C || b == 0x9E) // s, oe, z with caron/ligature
            b = (uint8_t)(b - 0x10);
        else if (b == 0xFF) // y with diaeresis
            b = 0x9F;
        ch = (char)b;
    }
    return out;
}

} // namespace pack
