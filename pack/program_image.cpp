#include "pack/program_image.h"

#include <algorithm>

#include "common/build_settings.h"
#include "common/program_names.h"

namespace pack
{
namespace
{
// The MS-DOS header's pointer to the PE signature, and what follows it.
const size_t kPeOffsetField = 0x3C;
const uint32_t kPeSignature = 0x00004550; // "PE\0\0"
const size_t kFileHeaderSize = 20;
const size_t kSectionCountField = 2;  // in the file header
const size_t kOptionalSizeField = 16; // in the file header
const uint16_t kPe32Magic = 0x10B, kPe32PlusMagic = 0x20B;
// In the optional header: the count of data directories and the first one.
const size_t kDirectoryCountField32 = 92, kDirectoryCountField64 = 108;
const size_t kDirectories32 = 96, kDirectories64 = 112;
const uint32_t kResourceDirectory = 2;
const size_t kDirectoryEntrySize = 8;
// A section header: its place in memory and in the file.
const size_t kSectionHeaderSize = 40;
const size_t kSectionAddress = 12, kSectionRawSize = 16, kSectionRawOffset = 20;
// The resource tree: directories of entries, three levels (type, name,
// language), then the data's entry.
const size_t kResourceDirectoryHeader = 16;
const size_t kNamedEntryCount = 12, kIdEntryCount = 14;
const size_t kResourceEntrySize = 8;
const uint32_t kSubdirectoryBit = 0x80000000u;
const uint32_t kVersionResourceType = 16; // RT_VERSION
// A version block: length, value length, type, key, value, children, each
// from a 32-bit boundary. Text values count 16-bit units.
const size_t kBlockHeader = 6;
const int kDeepestBlock = 4; // VS_VERSION_INFO, StringFileInfo, a table, a string

uint16_t Get16(const std::vector<uint8_t>& b, size_t at)
{
    return (uint16_t)(b[at] | b[at + 1] << 8);
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t)Get16(b, at) | (uint32_t)Get16(b, at + 2) << 16;
}

// Whether `count` bytes at `at` lie in the image.
bool Within(const std::vector<uint8_t>& b, uint64_t at, uint64_t count)
{
    return at <= b.size() && count <= b.size() - at;
}

struct ImageLayout
{
    size_t sections = 0, sectionCount = 0;
    uint32_t resourceAddress = 0;
};

bool ReadLayout(const std::vector<uint8_t>& image, ImageLayout* layout)
{
    if (!ImageProblem(image).empty())
        return false;
    size_t pe = Get32(image, kPeOffsetField);
    size_t fileHeader = pe + 4, optional = fileHeader + kFileHeaderSize;
    size_t optionalSize = Get16(image, fileHeader + kOptionalSizeField);
    bool wide = Get16(image, optional) == kPe32PlusMagic;
    size_t countField = optional + (wide ? kDirectoryCountField64 : kDirectoryCountField32);
    size_t directories = optional + (wide ? kDirectories64 : kDirectories32);
    layout->sections = optional + optionalSize;
    layout->sectionCount = Get16(image, fileHeader + kSectionCountField);
    if (!Within(image, countField, 4) ||
        !Within(image, layout->sections, (uint64_t)layout->sectionCount * kSectionHeaderSize))
        return false;
    size_t resource = directories + kResourceDirectory * kDirectoryEntrySize;
    if (Get32(image, countField) <= kResourceDirectory || !Within(image, resource, 8) ||
        resource + 8 > optional + optionalSize)
        return false;
    layout->resourceAddress = Get32(image, resource);
    return layout->resourceAddress != 0;
}

// The file offset of the `count` bytes at the image address `address`;
// false when no section holds them in the file.
bool FileOffset(const std::vector<uint8_t>& image, const ImageLayout& layout, uint32_t address,
                uint32_t count, size_t* offset)
{
    for (size_t i = 0; i < layout.sectionCount; ++i)
    {
        size_t header = layout.sections + i * kSectionHeaderSize;
        uint32_t start = Get32(image, header + kSectionAddress);
        uint32_t rawSize = Get32(image, header + kSectionRawSize);
        uint32_t rawOffset = Get32(image, header + kSectionRawOffset);
        if (address >= start && (uint64_t)address - start + count <= rawSize)
        {
            uint64_t at = (uint64_t)rawOffset + (address - start);
            if (!Within(image, at, count))
                return false;
            *offset = (size_t)at;
            return true;
        }
    }
    return false;
}

// The entry of a resource directory at `directory` (a file offset) with
// `id`, or its first entry when `id` is 0; its offset field.
bool FindResourceEntry(const std::vector<uint8_t>& image, size_t directory, uint32_t id,
                       uint32_t* target)
{
    if (!Within(image, directory, kResourceDirectoryHeader))
        return false;
    size_t named = Get16(image, directory + kNamedEntryCount);
    size_t total = named + Get16(image, directory + kIdEntryCount);
    size_t entries = directory + kResourceDirectoryHeader;
    if (!Within(image, entries, (uint64_t)total * kResourceEntrySize))
        return false;
    for (size_t i = 0; i < total; ++i)
    {
        size_t entry = entries + i * kResourceEntrySize;
        if (id == 0 || (i >= named && Get32(image, entry) == id))
        {
            *target = Get32(image, entry + 4);
            return true;
        }
    }
    return false;
}

// The 16-bit text at `at`, up to `end` or its zero; characters past ASCII
// as '?'.
std::string Text16(const std::vector<uint8_t>& image, size_t at, size_t end, size_t* after)
{
    std::string text;
    while (at + 2 <= end)
    {
        uint16_t c = Get16(image, at);
        at += 2;
        if (c == 0)
            break;
        text += c < 0x80 ? (char)c : '?';
    }
    *after = at;
    return text;
}

size_t Aligned(size_t at, size_t start)
{
    return start + ((at - start + 3) & ~(size_t)3);
}

// Walks the version block at `at` (within `end`; `base` the resource's start,
// from which blocks are aligned): the strings "InternalName" and
// "ProductName" of its first string table that has them.
void ReadVersionBlock(const std::vector<uint8_t>& image, size_t base, size_t at, size_t end,
                      int depth, std::string* internalName, std::string* productName)
{
    if (depth >= kDeepestBlock || at + kBlockHeader > end)
        return;
    size_t length = Get16(image, at), valueLength = Get16(image, at + 2);
    bool text = Get16(image, at + 4) == 1;
    if (length < kBlockHeader || at + length > end)
        return;
    size_t blockEnd = at + length, keyEnd;
    std::string key = Text16(image, at + kBlockHeader, blockEnd, &keyEnd);
    size_t value = Aligned(keyEnd, base);
    size_t valueBytes = text ? valueLength * 2 : valueLength;
    if (depth == 3)
    {
        size_t ignored;
        std::string content =
            Text16(image, value, std::min(value + valueBytes, blockEnd), &ignored);
        if (key == "InternalName" && internalName->empty())
            *internalName = content;
        if (key == "ProductName" && productName->empty())
            *productName = content;
        return;
    }
    if (depth == 1 && key != "StringFileInfo")
        return;
    for (size_t child = Aligned(value + valueBytes, base); child + kBlockHeader <= blockEnd;)
    {
        size_t childLength = Get16(image, child);
        if (childLength < kBlockHeader)
            return;
        ReadVersionBlock(image, base, child, blockEnd, depth + 1, internalName, productName);
        child = Aligned(child + childLength, base);
    }
}

const char* RoleName(ProgramRole role)
{
    return role == kSetupProgram ? "the setup program" : "the uninstaller";
}
} // namespace

std::string ImageProblem(const std::vector<uint8_t>& image)
{
    if (image.size() < kPeOffsetField + 4 || image[0] != 'M' || image[1] != 'Z')
        return "it does not start with the MZ header of a Windows program";
    uint32_t pe = Get32(image, kPeOffsetField);
    if (!Within(image, pe, 4 + kFileHeaderSize + 2) || Get32(image, pe) != kPeSignature)
        return "its MZ header points to no PE header";
    uint16_t magic = Get16(image, pe + 4 + kFileHeaderSize);
    if (magic != kPe32Magic && magic != kPe32PlusMagic)
        return "its PE header has no optional header of a 32- or 64-bit image";
    return "";
}

bool ReadVersionStrings(const std::vector<uint8_t>& image, std::string* internalName,
                        std::string* productName)
{
    internalName->clear();
    productName->clear();
    ImageLayout layout;
    size_t root;
    if (!ReadLayout(image, &layout) ||
        !FileOffset(image, layout, layout.resourceAddress, kResourceDirectoryHeader, &root))
        return false;
    // Type and name lead to subdirectories, the language to the data's
    // entry: the version block's address and size.
    const uint32_t kLevels[] = {kVersionResourceType, 0, 0};
    size_t at = root;
    for (size_t level = 0; level < 3; ++level)
    {
        uint32_t target;
        if (!FindResourceEntry(image, at, kLevels[level], &target) ||
            ((target & kSubdirectoryBit) != 0) != (level < 2))
            return false;
        if (!FileOffset(image, layout, layout.resourceAddress + (target & ~kSubdirectoryBit),
                        level < 2 ? kResourceDirectoryHeader : 8, &at))
            return false;
    }
    size_t data;
    uint32_t address = Get32(image, at), size = Get32(image, at + 4);
    if (!FileOffset(image, layout, address, size, &data))
        return false;
    ReadVersionBlock(image, data, data, data + size, 0, internalName, productName);
    return !internalName->empty() || !productName->empty();
}

std::string ProgramRoleProblem(const std::vector<uint8_t>& image, const std::string& path,
                               ProgramRole role)
{
    const char* wanted =
        role == kSetupProgram ? CORVANE_SETUP_INTERNAL_NAME : CORVANE_UNINSTALLER_INTERNAL_NAME;
    const std::string give = role == kSetupProgram ? "give setup.exe of the Windows build"
                                                   : std::string("give ") + kUninstallerFileName +
                                                         " of the Windows build";
    std::string problem = ImageProblem(image);
    if (!problem.empty())
        return path + " is not " + RoleName(role) + ", not even a Windows program: " + problem +
               "; " + give;
    std::string internalName, productName;
    if (!ReadVersionStrings(image, &internalName, &productName))
        return path + " is not " + RoleName(role) + " of " + CORVANE_VERSION_PRODUCT_NAME +
               ": it has no version resource that names it; " + give;
    if (productName == CORVANE_VERSION_PRODUCT_NAME && internalName == wanted)
        return "";
    if (productName == CORVANE_VERSION_PRODUCT_NAME &&
        (internalName == CORVANE_SETUP_INTERNAL_NAME ||
         internalName == CORVANE_UNINSTALLER_INTERNAL_NAME))
        return path + " is " +
               RoleName(role == kSetupProgram ? kUninstallerProgram : kSetupProgram) + ", not " +
               RoleName(role) + "; " + give;
    return path + " is not " + RoleName(role) + " of " + CORVANE_VERSION_PRODUCT_NAME +
           ": its version resource names it \"" + internalName + "\" of \"" + productName + "\" (" +
           RoleName(role) + "'s: \"" + wanted + "\" of \"" + CORVANE_VERSION_PRODUCT_NAME +
           "\"); " + give;
}

} // namespace pack
