// Windows program images made by code for mksetup's checks of the programs
// it is given: the headers of a 64-bit image, one resource section whose
// version resource names the program, and padding to the size asked for.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/program_names.h"

namespace program_images
{

inline void Put16(std::vector<uint8_t>* bytes, size_t at, uint32_t value)
{
    (*bytes)[at] = (uint8_t)value;
    (*bytes)[at + 1] = (uint8_t)(value >> 8);
}

inline void Put32(std::vector<uint8_t>* bytes, size_t at, uint32_t value)
{
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, value >> 16);
}

// A version block (length, value length, type, key, value, children), each
// part from a 32-bit boundary; `text` values count 16-bit units.
inline std::vector<uint8_t> VersionBlock(const std::string& key, const std::string& textValue,
                                         const std::vector<std::vector<uint8_t>>& children)
{
    std::vector<uint8_t> block(6, 0);
    auto putText = [&](const std::string& text)
    {
        for (char c : text)
        {
            block.push_back((uint8_t)c);
            block.push_back(0);
        }
        block.push_back(0);
        block.push_back(0);
    };
    auto align = [&] { block.resize((block.size() + 3) & ~(size_t)3, 0); };
    putText(key);
    align();
    if (!textValue.empty())
    {
        putText(textValue);
        Put16(&block, 2, (uint32_t)textValue.size() + 1);
        Put16(&block, 4, 1);
    }
    for (const std::vector<uint8_t>& child : children)
    {
        align();
        block.insert(block.end(), child.begin(), child.end());
    }
    Put16(&block, 0, (uint32_t)block.size());
    return block;
}

// A 64-bit GUI program image of `size` bytes (at least 0x400) whose version
// resource gives "InternalName" and "ProductName"; empty names: no version
// resource at all.
inline std::vector<uint8_t>
ProgramImage(size_t size, const std::string& internalName = CORVANE_SETUP_INTERNAL_NAME,
             const std::string& productName = CORVANE_VERSION_PRODUCT_NAME)
{
    const size_t kPe = 0x40, kOptional = kPe + 4 + 20, kOptionalSize = 0xF0;
    const size_t kSectionHeader = kOptional + kOptionalSize;
    const uint32_t kSectionAddress = 0x1000, kSectionOffset = 0x200;
    const bool withVersion = !internalName.empty() || !productName.empty();
    std::vector<uint8_t> image(0x200, 0);
    image[0] = 'M';
    image[1] = 'Z';
    Put32(&image, 0x3C, kPe);
    Put32(&image, kPe, 0x00004550);
    Put16(&image, kPe + 4, 0x8664);              // x86-64
    Put16(&image, kPe + 6, withVersion ? 1 : 0); // sections
    Put16(&image, kPe + 20, kOptionalSize);
    Put16(&image, kPe + 22, 0x22);         // executable, large addresses
    Put16(&image, kOptional, 0x20B);       // PE32+
    Put32(&image, kOptional + 32, 0x1000); // section alignment
    Put32(&image, kOptional + 36, 0x200);  // file alignment
    Put32(&image, kOptional + 56, 0x2000); // image size
    Put32(&image, kOptional + 60, 0x200);  // header size
    Put16(&image, kOptional + 68, 2);      // GUI subsystem
    Put32(&image, kOptional + 108, 16);    // data directories
    if (withVersion)
    {
        // The resource tree: type 16 (version), name 1, language 0x409, then
        // the data's entry and the version block.
        std::vector<uint8_t> rsrc(0x60, 0);
        auto directory = [&](size_t at, uint32_t id, uint32_t target)
        {
            Put16(&rsrc, at + 14, 1); // one entry by id
            Put32(&rsrc, at + 16, id);
            Put32(&rsrc, at + 20, target);
        };
        directory(0x00, 16, 0x80000000u | 0x18);
        directory(0x18, 1, 0x80000000u | 0x30);
        directory(0x30, 0x409, 0x48);
        std::vector<uint8_t> strings;
        std::vector<std::vector<uint8_t>> values;
        if (!internalName.empty())
            values.push_back(VersionBlock("InternalName", internalName, {}));
        if (!productName.empty())
            values.push_back(VersionBlock("ProductName", productName, {}));
        std::vector<uint8_t> version = VersionBlock(
            "VS_VERSION_INFO", "",
            {VersionBlock("StringFileInfo", "", {VersionBlock("040904B0", "", values)})});
        Put32(&rsrc, 0x48, kSectionAddress + 0x60);
        Put32(&rsrc, 0x4C, (uint32_t)version.size());
        rsrc.insert(rsrc.end(), version.begin(), version.end());
        rsrc.resize((rsrc.size() + 0x1FF) & ~(size_t)0x1FF, 0);
        const size_t resourceDirectory = kOptional + 112 + 2 * 8;
        Put32(&image, resourceDirectory, kSectionAddress);
        Put32(&image, resourceDirectory + 4, (uint32_t)rsrc.size());
        std::copy_n(".rsrc", 5, image.begin() + kSectionHeader);
        Put32(&image, kSectionHeader + 8, (uint32_t)rsrc.size());
        Put32(&image, kSectionHeader + 12, kSectionAddress);
        Put32(&image, kSectionHeader + 16, (uint32_t)rsrc.size());
        Put32(&image, kSectionHeader + 20, kSectionOffset);
        Put32(&image, kSectionHeader + 36, 0x40000040u); // initialised data, readable
        image.insert(image.end(), rsrc.begin(), rsrc.end());
    }
    image.resize(std::max(size, image.size()), 0);
    return image;
}

inline std::vector<uint8_t> UninstallerImage(size_t size)
{
    return ProgramImage(size, CORVANE_UNINSTALLER_INTERNAL_NAME);
}

} // namespace program_images
