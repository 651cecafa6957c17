// Entry names as the setup program stores and Windows reads them: 8-bit text
// in Windows-1252, the ANSI code page of the Western systems the product's
// languages (German, English) run on. The setup program passes names to the
// system's ANSI calls unchanged, so a name is stored in that code page, never
// as UTF-8.
#pragma once
#include <cstdint>
#include <string>

namespace pack
{

// The code page names are stored in.
const int kStoredNameCodePage = 1252;

// The stored form of a name given in UTF-8 (the host's names on Linux).
// False with the reason in `problem` when the bytes are not UTF-8 or a
// character has no place in the code page.
bool StoredNameFromUtf8(const std::string& utf8, std::string* stored, std::string* problem);
// The same for a name given in UTF-16 (the host's names on Windows).
bool StoredNameFromUtf16(const std::u16string& utf16, std::string* stored, std::string* problem);

// The stored form of a UTF-8 name for matching it against patterns, even
// when it has none: each character without a place in the code page (and
// each byte that is not UTF-8) becomes kStandInByte, a byte the code page
// leaves undefined, which matches wildcards and no pattern's own character.
const char kStandInByte = '\x81';
std::string StoredFormForMatching(const std::string& utf8);

// A stored name in UTF-8, for messages and for opening host files on Linux.
std::string Utf8FromStoredName(const std::string& stored);
// A stored name in UTF-16, for opening host files on Windows.
std::u16string Utf16FromStoredName(const std::string& stored);

// The name with its letters in upper case as Windows compares names: two
// names with the same folded form name one file.
std::string FoldedStoredName(const std::string& stored);

} // namespace pack
