/*
 * Converts file names between UTF-8 or UTF-16 and the one-byte-per-character form the setup
 * program stores, which the messages name as Windows-1252. Input is first decoded to code points,
 * refusing malformed sequences. StoreCodePoints then maps each point to its byte, refusing control
 * characters and anything the code page lacks. StoredFormForMatching is lenient and puts
 * kStandInByte wherever the strict path would refuse. The reverse conversions go byte by byte
 * through the platform's code page tables, and FoldedStoredName maps lower-case letters to upper
 * case.
 */
#include "pack/windows_names.h"

#include <cstdio>
#include <vector>

#include "platform/code_page.h"

namespace pack
{
namespace
{
const uint32_t kLastCodePoint = 0x10FFFF;

std::string CodePointText(uint32_t c)
{
    char text[16];
    // "%04X" pads to four digits: 0x85 gives U+0085 and 0x1F600 gives U+1F600; 16 bytes hold the
    // longest.
    std::snprintf(text, sizeof text, "U+%04X", (unsigned)c);
    return text;
}

void AppendUtf8(uint32_t c, std::string* out)
{
    // Encodes by range: U+00E9 gives C3 A9, that is 0xC0 | 3 and then 0x80 | 0x29.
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
    // Code points below the high row and 0xA0 to 0xFF keep their value as the byte; the others are
    // looked up among the high row's entries.
    if (c < kAnsiHighRowStart || (c >= kAnsiLatin1Start && c <= 0xFF))
        return (int)c;
    // Entries of 0 are passed over, so they match no code point.
    for (uint32_t i = 0; i < kAnsiLatin1Start - kAnsiHighRowStart; ++i)
        if (kAnsiHighRow[i] != 0 && kAnsiHighRow[i] == c)
            return (int)(kAnsiHighRowStart + i);
    return -1;
}

bool StoreCodePoints(const std::vector<uint32_t>& points, std::string* stored, std::string* problem)
{
    stored->clear();
    for (uint32_t c : points)
    {
        // Checked before StoredByte so that these get their own message rather than the code-page
        // one.
        if (c >= kAnsiHighRowStart && c < kAnsiLatin1Start)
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

namespace
{
// The code point of the UTF-8 sequence at `utf8[i]`, and its length in
// `length`; false when the bytes there are no UTF-8 (overlong forms,
// surrogates and code points past the last included).
bool DecodeUtf8(const std::string& utf8, size_t i, uint32_t* point, size_t* length)
{
    uint8_t lead = (uint8_t)utf8[i];
    int more = lead < 0x80             ? 0
               : (lead & 0xE0) == 0xC0 ? 1
               : (lead & 0xF0) == 0xE0 ? 2
               : (lead & 0xF8) == 0xF0 ? 3
                                       : -1;
    // The whole sequence must lie within the string: a lead calling for two more bytes at the
    // second-last byte fails.
    if (more < 0 || i + (size_t)more >= utf8.size())
        return false;
    uint32_t c = more == 0 ? lead : more == 1 ? lead & 0x1F : more == 2 ? lead & 0x0F : lead & 0x07;
    for (int k = 1; k <= more; ++k)
    {
        uint8_t b = (uint8_t)utf8[i + k];
        if ((b & 0xC0) != 0x80)
            return false;
        c = c << 6 | (b & 0x3F);
    }
    static const uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
    // Overlong forms decode below their length's smallest value, so C0 80 gives 0, under 0x80, and
    // fails; leads F5 to F7 pass the mask but exceed U+10FFFF.
    if (c < kSmallest[more] || (c >= 0xD800 && c <= 0xDFFF) || c > kLastCodePoint)
        return false;
    *point = c;
    *length = (size_t)more + 1;
    return true;
}
} // namespace

bool StoredNameFromUtf8(const std::string& utf8, std::string* stored, std::string* problem)
{
    std::vector<uint32_t> points;
    for (size_t i = 0; i < utf8.size();)
    {
        uint32_t c;
        size_t length;
        if (!DecodeUtf8(utf8, i, &c, &length))
        {
            char text[80];
            std::snprintf(text, sizeof text, "the name is not UTF-8 (byte 0x%02X at offset %zu)",
                          (unsigned)(uint8_t)utf8[i], i);
            *problem = text;
            return false;
        }
        points.push_back(c);
        i += length;
    }
    return StoreCodePoints(points, stored, problem);
}

std::string StoredFormForMatching(const std::string& utf8)
{
    std::string stored;
    for (size_t i = 0; i < utf8.size();)
    {
        uint32_t c;
        size_t length = 1;
        int b = DecodeUtf8(utf8, i, &c, &length) ? StoredByte(c) : -1;
        stored += b < 0 ? kStandInByte : (char)b;
        i += length;
    }
    return stored;
}

bool StoredNameFromUtf16(const std::u16string& utf16, std::string* stored, std::string* problem)
{
    std::vector<uint32_t> points;
    for (size_t i = 0; i < utf16.size(); ++i)
    {
        uint32_t c = utf16[i];
        // A high surrogate followed by a low one is joined: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = U+1F600.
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
    {
        char bytes[kUtf8BytesPerAnsiByte];
        out.append(bytes, (size_t)Utf8OfAnsiByte((uint8_t)b, bytes));
    }
    return out;
}

std::u16string Utf16FromStoredName(const std::string& stored)
{
    std::u16string out;
    // One UTF-16 unit per stored byte, through the platform's table.
    for (char b : stored)
        out += (char16_t)CodePointOfAnsiByte((uint8_t)b);
    return out;
}

std::string FoldedStoredName(const std::string& stored)
{
    std::string out = stored;
    for (char& ch : out)
    {
        uint8_t b = (uint8_t)ch;
        // a to z and 0xE0 to 0xFE except 0xF7 move down by 0x20 (0xE9 becomes 0xC9); 0x9A, 0x9C
        // and 0x9E move down by 0x10, and 0xFF becomes 0x9F; so names that differ only in these
        // letters' case fold to the same bytes.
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
