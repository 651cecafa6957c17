#include "pack/archive_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "extract/checksum.h"
#include "extract/cipher.h"
#include "extract/extract.h"
#include "extract/format.h"
#include "pack/encoder.h"
#include "pack/folder_source.h"
#include "pack/windows_names.h"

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
    case kNameInvalidCharacter:
        for (char c : name)
        {
            if ((unsigned char)c < 0x20)
            {
                char text[8];
                std::snprintf(text, sizeof text, "0x%02X", (unsigned)(unsigned char)c);
                return std::string("the name holds the control character ") + text +
                       ", which Windows names cannot hold";
            }
        }
        for (char c : name)
            if (std::strchr("<>\"|?*", c))
                return std::string("the name holds '") + c +
                       "', which Windows names cannot hold (< > \" | ? *)";
        return "the name holds a character that Windows names cannot hold";
    case kNameTrailingDotOrBlank:
        return "a component of the name ends in a dot or a blank, which Windows drops: the file "
               "would be written under another name";
    case kNameDevice:
        break;
    }
    return "the name is a device of Windows (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$)";
}

bool MemoryOutput::Append(const uint8_t* data, size_t count)
{
    bytes.insert(bytes.end(), data, data + count);
    return true;
}

bool MemoryOutput::Overwrite(uint64_t offset, const uint8_t* data, size_t count)
{
    if (offset + count > bytes.size())
        return false;
    std::memcpy(bytes.data() + offset, data, count);
    return true;
}

bool MemoryOutput::Cut(uint64_t size)
{
    if (size < bytes.size())
        bytes.resize((size_t)size);
    return true;
}

namespace
{
// Input is read, checksummed and packed in pieces of this size.
const size_t kReadPieceBytes = 1 << 20;

size_t StoredSize(uint64_t size, size_t alignment)
{
    return (size_t)((size + alignment - 1) / alignment * alignment);
}

// One entry's bytes, from its host file or from memory, in pieces.
class EntrySource
{
  public:
    explicit EntrySource(const SourceEntry& entry) : entry_(entry) {}
    ~EntrySource()
    {
        if (file_)
            std::fclose(file_);
    }
    bool Open(std::string* error)
    {
        if (entry_.sourcePath.empty())
            return true;
        file_ = OpenHostFile(entry_.sourcePath);
        if (!file_)
            *error = "cannot open " + entry_.sourcePath + ": " + std::strerror(errno);
        return file_ != nullptr;
    }
    // Back to the first byte.
    bool Rewind()
    {
        done_ = 0;
        return !file_ || std::fseek(file_, 0, SEEK_SET) == 0;
    }
    // The next piece: its bytes and count; 0 at the end. Checks that the
    // file holds the size it had when the folder was read.
    size_t Next(const uint8_t** bytes, std::string* error)
    {
        const uint64_t size = entry_.Size();
        if (!file_)
        {
            size_t count = (size_t)std::min<uint64_t>(kReadPieceBytes, size - done_);
            *bytes = entry_.data.data() + done_;
            done_ += count;
            return count;
        }
        buffer_.resize(kReadPieceBytes);
        size_t want = (size_t)std::min<uint64_t>(kReadPieceBytes, size - done_);
        size_t got = want ? std::fread(buffer_.data(), 1, want, file_) : 0;
        if (got < want)
        {
            *error = std::ferror(file_)
                         ? "cannot read " + entry_.sourcePath + ": " + std::strerror(errno)
                         : ChangedMessage();
            return 0;
        }
        done_ += got;
        if (done_ == size && want == 0)
        {
            // Nothing may follow the size the folder gave.
            uint8_t extra;
            if (std::fread(&extra, 1, 1, file_) == 1)
                *error = ChangedMessage();
        }
        *bytes = buffer_.data();
        return got;
    }
    bool AtEnd() const
    {
        return done_ == entry_.Size();
    }

  private:
    std::string ChangedMessage() const
    {
        return entry_.sourcePath + " changed while it was read: it no longer holds " +
               std::to_string(entry_.Size()) + " bytes";
    }
    const SourceEntry& entry_;
    FILE* file_ = nullptr;
    uint64_t done_ = 0;
    std::vector<uint8_t> buffer_;
};

// Takes an entry's packed or stored bytes, enciphers them when asked in
// whole cipher blocks, and appends them to the output.
class EntryData
{
  public:
    EntryData(ArchiveOutput* output, const WriteOptions& options)
        : output_(output), options_(options)
    {
        BuildCrcTable(&crc_);
    }
    void Start()
    {
        pending_.clear();
        failed_ = false;
        if (options_.encrypt)
        {
            cipher_ = CipherState();
            PrepareCipher(&cipher_, &crc_, options_.password.c_str());
        }
    }
    void Put(const uint8_t* bytes, size_t count)
    {
        if (!options_.encrypt)
        {
            failed_ |= !output_->Append(bytes, count);
            return;
        }
        pending_.insert(pending_.end(), bytes, bytes + count);
        size_t whole = pending_.size() / kCipherBlockSize * kCipherBlockSize;
        for (size_t at = 0; at < whole; at += kCipherBlockSize)
            EncipherBlock(&cipher_, pending_.data() + at);
        failed_ |= !output_->Append(pending_.data(), whole);
        pending_.erase(pending_.begin(), pending_.begin() + (ptrdiff_t)whole);
    }
    // False when the output failed.
    bool Finish() const
    {
        return !failed_ && pending_.empty();
    }

  private:
    ArchiveOutput* output_;
    const WriteOptions& options_;
    CrcTable crc_;
    CipherState cipher_;
    std::vector<uint8_t> pending_; // less than a cipher block
    bool failed_ = false;
};

// Stores the entry from its first byte; its CRC in `crc`. `advance` hears
// of the bytes read.
bool StoreEntry(EntrySource* source, EntryData* data, size_t storedSize, uint32_t* crc,
                const std::function<void(uint64_t)>& advance, std::string* error)
{
    data->Start();
    *crc = 0;
    const uint8_t* bytes;
    uint64_t total = 0;
    for (size_t count; (count = source->Next(&bytes, error)) > 0;)
    {
        *crc = Crc32(bytes, count, *crc);
        data->Put(bytes, count);
        total += count;
        advance(total);
    }
    if (!error->empty())
        return false;
    const uint8_t kZeros[kCipherBlockSize] = {};
    data->Put(kZeros, storedSize - (size_t)total);
    return true;
}
} // namespace

uint64_t LargestArchiveSize(const std::vector<SourceEntry>& entries, const WriteOptions& options)
{
    size_t alignment = options.encrypt ? kCipherBlockSize : 1;
    uint64_t size = kMarkerSize + MainHeaderBytes(0, true).size() + kEndBlockSize;
    for (const SourceEntry& entry : entries)
        size += kFileHeaderFixedSize + entry.name.size() +
                (entry.isDirectory ? 0 : StoredSize(entry.Size(), alignment));
    return size;
}

bool WriteArchive(const std::vector<SourceEntry>& entries, const WriteOptions& options,
                  ArchiveOutput* output, std::string* error, std::vector<WrittenEntry>* written,
                  const ProgressCallback& progress)
{
    auto outputFailed = [&]()
    {
        *error = "cannot write the archive";
        return false;
    };
    std::vector<uint8_t> start(kMarkerBlock, kMarkerBlock + kMarkerSize);
    // The archive ends in an end block, and says so in front: a copy cut short
    // anywhere, even between two blocks, reads as damaged.
    std::vector<uint8_t> main = MainHeaderBytes(options.solid ? kMainSolid : 0, true);
    start.insert(start.end(), main.begin(), main.end());
    if (!output->Append(start.data(), start.size()))
        return outputFailed();

    std::unique_ptr<Rar20Encoder> encoder;
    if (options.level > 0)
        encoder.reset(new Rar20Encoder(options.level, options.solid, options.multimedia));
    EntryData data(output, options);
    Rar20Encoder::Sink packedSink = [&](const uint8_t* bytes, size_t count)
    { data.Put(bytes, count); };
    bool streamStarted = false; // a compressed entry has been kept in this archive
    uint64_t done = 0;
    error->clear();
    for (const SourceEntry& entry : entries)
    {
        const uint64_t size = entry.isDirectory ? 0 : entry.Size();
        if (size > kLargestEntrySize)
        {
            *error = Utf8FromStoredName(entry.name) +
                     " is 2 GiB or larger; the archive carries smaller files only";
            return false;
        }
        // Progress counts each input byte once, however often it is read.
        const uint64_t doneBefore = done;
        auto advance = [&](uint64_t entryBytes)
        {
            if (doneBefore + entryBytes <= done)
                return;
            done = doneBefore + entryBytes;
            if (progress)
                progress(done);
        };
        FileHeaderFields f;
        f.name = entry.name;
        f.dosTime = entry.dosTime;
        f.attributes = entry.attributes;
        // The header goes in front of the data; it is written again once the
        // packed size is known (its length does not change).
        const uint64_t headerAt = output->Size();
        std::vector<uint8_t> header = FileHeaderBytes(f);
        if (!output->Append(header.data(), header.size()))
            return outputFailed();
        const uint64_t dataAt = output->Size();
        if (entry.isDirectory)
        {
            f.flags = kFlagHasAddSize | kFileDirectory;
            f.attributes = entry.attributes | kAttrDirectory;
        }
        else
        {
            EntrySource source(entry);
            if (!source.Open(error))
                return false;
            f.flags = kFlagHasAddSize | kFileDictionary1M;
            f.unpackedSize = (uint32_t)size;
            size_t alignment = options.encrypt ? kCipherBlockSize : 1;
            size_t storedSize = StoredSize(size, alignment);
            bool compressed = false;
            uint32_t crc = 0;
            bool readWhole = false; // the CRC covers every byte
            if (encoder && size > 0)
            {
                bool solid = options.solid && streamStarted;
                bool kept = true;
                uint64_t packedSize = 0;
                // Packs the entry from its first byte; false when it cannot be read.
                auto pack = [&]()
                {
                    data.Start();
                    encoder->BeginEntry(size, solid, true);
                    kept = true;
                    crc = 0;
                    const uint8_t* bytes;
                    uint64_t entryBytes = 0;
                    for (size_t count; (count = source.Next(&bytes, error)) > 0;)
                    {
                        crc = Crc32(bytes, count, crc);
                        entryBytes += count;
                        advance(entryBytes);
                        if (!encoder->Feed(bytes, count, packedSink))
                        {
                            kept = false;
                            break;
                        }
                    }
                    if (!error->empty())
                        return false;
                    if (kept)
                    {
                        readWhole = true;
                        packedSize = encoder->FinishEntry(alignment, packedSink);
                    }
                    return true;
                };
                if (!pack())
                    return false;
                // In a solid archive a packed entry as large as the stored
                // one is kept: its bytes stay in the window for the entries
                // after it (a copy of it further on costs next to nothing).
                if (kept &&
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
                    if (!output->Cut(dataAt))
                        return outputFailed();
                    if (!source.Rewind())
                    {
                        *error = "cannot read " + entry.sourcePath + " again";
                        return false;
                    }
                }
            }
            if (!compressed)
            {
                uint32_t firstCrc = crc;
                if (!StoreEntry(&source, &data, storedSize, &crc, advance, error))
                    return false;
                if (readWhole && crc != firstCrc)
                {
                    *error = entry.sourcePath + " changed while it was read";
                    return false;
                }
                f.method = kMethodStored;
            }
            if (!data.Finish())
                return outputFailed();
            if (options.encrypt)
                f.flags |= kFileEncrypted;
            f.fileCrc = crc;
            f.packedSize = (uint32_t)(output->Size() - dataAt);
        }
        header = FileHeaderBytes(f);
        if (!output->Overwrite(headerAt, header.data(), header.size()))
            return outputFailed();
        if (written)
            written->push_back({entry.name, f.method, f.packedSize, f.unpackedSize});
        advance(size);
    }
    std::vector<uint8_t> end = EndBlockBytes();
    if (!output->Append(end.data(), end.size()))
        return outputFailed();
    return true;
}

std::vector<uint8_t> BuildArchive(const std::vector<SourceEntry>& entries,
                                  const WriteOptions& options, std::vector<WrittenEntry>* written,
                                  const ProgressCallback& progress)
{
    MemoryOutput output;
    std::string error;
    WriteArchive(entries, options, &output, &error, written, progress);
    return output.bytes;
}

} // namespace pack
