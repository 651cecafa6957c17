#include "pack/archive_writer.h"

#include <cstring>
#include <memory>

#include "extract/cipher.h"
#include "extract/extract.h"
#include "extract/format.h"
#include "pack/encoder.h"
#include "pack/encrypt.h"

namespace pack
{
namespace
{
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void FillHeaderCrc(std::vector<uint8_t>& header)
{
    uint32_t crc = Crc32(header.data() + kHeadCrcStart, header.size() - kHeadCrcStart);
    header[0] = (uint8_t)crc;
    header[1] = (uint8_t)(crc >> 8);
}

// Eight tables: the CRC advances over eight bytes per step.
const uint32_t (*CrcTables())[256]
{
    static uint32_t tables[8][256];
    static bool built = false;
    if (!built)
    {
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            tables[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int t = 1; t < 8; ++t)
                tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFF];
        built = true;
    }
    return tables;
}
} // namespace

uint32_t Crc32(const uint8_t* bytes, size_t count, uint32_t crc)
{
    const uint32_t(*t)[256] = CrcTables();
    crc = ~crc;
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const uint8_t* p = bytes + i;
        uint32_t low = crc ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                              (uint32_t)p[3] << 24);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
              t[4][low >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; i < count; ++i)
        crc = t[0][(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::vector<uint8_t> MainHeaderBytes(uint16_t flags, bool promiseEndBlock)
{
    std::vector<uint8_t> h;
    Put16(h, 0);
    h.push_back(kBlockMain);
    Put16(h, flags);
    Put16(h, kMainHeaderSize + (promiseEndBlock ? kMainExtensionSize : 0));
    Put16(h, 0);
    Put32(h, 0);
    if (promiseEndBlock)
    {
        h.insert(h.end(), kMainExtensionTag, kMainExtensionTag + sizeof kMainExtensionTag);
        Put32(h, kMainEndsWithEndBlock);
    }
    FillHeaderCrc(h);
    return h;
}

std::vector<uint8_t> EndBlockBytes()
{
    std::vector<uint8_t> h;
    Put16(h, 0);
    h.push_back(kBlockEnd);
    Put16(h, kFlagSkipIfUnknown);
    Put16(h, kEndBlockSize);
    FillHeaderCrc(h);
    return h;
}

std::vector<uint8_t> FileHeaderBytes(const FileHeaderFields& f)
{
    std::vector<uint8_t> h;
    Put16(h, 0);
    h.push_back(kBlockFile);
    Put16(h, f.flags);
    Put16(h, (uint32_t)(kFileHeaderFixedSize + f.name.size()));
    Put32(h, f.packedSize);
    Put32(h, f.unpackedSize);
    h.push_back(f.hostOs);
    Put32(h, f.fileCrc);
    Put32(h, f.dosTime);
    h.push_back(f.unpackVersion);
    h.push_back(f.method);
    Put16(h, (uint32_t)f.name.size());
    Put32(h, f.attributes);
    h.insert(h.end(), f.name.begin(), f.name.end());
    FillHeaderCrc(h);
    return h;
}

std::string EntryNameProblem(const std::string& name)
{
    // The setup program proposes this folder; paths below it must stay within
    // 259 characters.
    static const std::string kDefaultTarget = "C:\\Program Files\\Corvan\\";
    if (name.empty())
        return "the name is empty";
    if (name.find('\0') != std::string::npos)
        return "the name contains a zero byte";
    if (name.size() + kDefaultTarget.size() > kNameMaxLength)
        return "the name is " + std::to_string(name.size()) + " characters long; below the proposed folder " +
               kDefaultTarget + " its path would pass 259 characters";
    switch (CheckEntryName(name.c_str()))
    {
    case kNameSafe:
        return "";
    case kNameAbsolute:
        return "the name is absolute";
    case kNameColon:
        return "the name contains a colon";
    case kNameParent:
        return "the name has a \"..\" component";
    case kNameEmpty:
        return "a component of the name is empty or \".\"";
    case kNameDevice:
        break;
    }
    return "the name is a device of Windows (CON, PRN, AUX, NUL, COM0-9, LPT0-9)";
}

std::vector<uint8_t> BuildArchive(const std::vector<SourceEntry>& entries, const WriteOptions& options,
                                  std::vector<WrittenEntry>* written,
                                  const ProgressCallback& progress)
{
    std::vector<uint8_t> out(kMarkerBlock, kMarkerBlock + kMarkerSize);
    // The archive ends in an end block, and says so in front: a copy cut short
    // anywhere, even between two blocks, reads as damaged.
    std::vector<uint8_t> main = MainHeaderBytes(options.solid ? kMainSolid : 0, true);
    out.insert(out.end(), main.begin(), main.end());

    size_t expected = out.size();
    for (const SourceEntry& entry : entries)
        expected += 64 + entry.name.size() + entry.data.size() + entry.data.size() / 64;
    out.reserve(expected);

    std::unique_ptr<Rar20Encoder> encoder;
    if (options.level > 0)
        encoder.reset(new Rar20Encoder(options.level, options.solid));
    bool streamStarted = false; // a compressed entry has been kept in this archive
    uint64_t done = 0;
    for (const SourceEntry& entry : entries)
    {
        FileHeaderFields f;
        f.name = entry.name;
        f.dosTime = entry.dosTime;
        f.attributes = entry.attributes;
        // The header goes in front of the data; it is written again once the
        // packed size is known (its length does not change).
        const size_t headerAt = out.size();
        const size_t headerSize = kFileHeaderFixedSize + entry.name.size();
        out.resize(headerAt + headerSize);
        const size_t dataAt = out.size();
        if (entry.isDirectory)
        {
            f.flags = kFlagHasAddSize | kFileDirectory;
            f.attributes = entry.attributes | kAttrDirectory;
        }
        else
        {
            f.flags = kFlagHasAddSize | kFileDictionary1M;
            f.unpackedSize = (uint32_t)entry.data.size();
            f.fileCrc = Crc32(entry.data.data(), entry.data.size());
            size_t alignment = options.encrypt ? kCipherBlockSize : 1;
            size_t storedSize = (entry.data.size() + alignment - 1) / alignment * alignment;
            bool compressed = false;
            if (encoder && !entry.data.empty())
            {
                bool solid = options.solid && streamStarted;
                size_t packedSize =
                    encoder->EncodeInto(entry.data.data(), entry.data.size(), solid, alignment, &out, true);
                // In a solid archive a packed entry as large as the stored
                // one is kept: its bytes stay in the window for the entries
                // after it (a copy of it further on costs next to nothing).
                if (packedSize > 0 &&
                    (packedSize < storedSize || (options.solid && packedSize == storedSize)))
                {
                    compressed = true;
                    streamStarted = true;
                    f.method = (uint8_t)(kMethodStored + options.level);
                    if (solid)
                        f.flags |= kFileSolid;
                }
                else
                {
                    encoder->Rollback();
                    out.resize(dataAt);
                }
            }
            if (!compressed)
            {
                out.insert(out.end(), entry.data.begin(), entry.data.end());
                out.resize(dataAt + storedSize, 0);
                f.method = kMethodStored;
            }
            if (options.encrypt)
            {
                f.flags |= kFileEncrypted;
                EncryptPacked(options.password, out.data() + dataAt, out.size() - dataAt);
            }
            f.packedSize = (uint32_t)(out.size() - dataAt);
        }
        std::vector<uint8_t> header = FileHeaderBytes(f);
        std::memcpy(out.data() + headerAt, header.data(), headerSize);
        if (written)
            written->push_back({entry.name, f.method, f.packedSize, f.unpackedSize});
        done += entry.data.size();
        if (progress)
            progress(done);
    }
    std::vector<uint8_t> end = EndBlockBytes();
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

} // namespace pack
