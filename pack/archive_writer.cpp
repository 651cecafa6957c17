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

// The table of extract/checksum, built once for the whole tool.
const CrcTable& SharedCrcTable()
{
    static const CrcTable table = []
    {
        CrcTable built;
        BuildCrcTable(&built);
        return built;
    }();
    return table;
}
} // namespace

uint32_t Crc32(const uint8_t* bytes, size_t count, uint32_t crc)
{
    // Crc32Update counts in 32 bits: longer inputs go in pieces.
    const size_t kLargestPiece = 1u << 30;
    const CrcTable& table = SharedCrcTable();
    crc = ~crc;
    while (count > 0)
    {
        uint32_t piece = (uint32_t)std::min(count, kLargestPiece);
        crc = Crc32Update(&table, crc, bytes, piece);
        bytes += piece;
        count -= piece;
    }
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
    }
    void Start()
    {
        pending_.clear();
        failed_ = false;
        if (options_.encrypt)
        {
            cipher_ = CipherState();
            PrepareCipher(&cipher_, &SharedCrcTable(), options_.password.c_str());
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
    CipherState cipher_;
    std::vector<uint8_t> pending_; // less than a cipher block
    bool failed_ = false;
};

// Progress counts each input byte once, however often an entry is read.
class ProgressCount
{
  public:
    explicit ProgressCount(const ProgressCallback& report) : report_(report) {}
    // The next entry starts after everything counted so far.
    void StartEntry()
    {
        entryStart_ = done_;
    }
    // The entry's first `entryBytes` have been read.
    void Reached(uint64_t entryBytes)
    {
        if (entryStart_ + entryBytes <= done_)
            return;
        done_ = entryStart_ + entryBytes;
        if (report_)
            report_(done_);
    }

  private:
    const ProgressCallback& report_;
    uint64_t done_ = 0;
    uint64_t entryStart_ = 0;
};

// A file is read again when its packed data are not kept; every read to its
// end must find the same bytes, or the file changed while it was read.
class WholeReads
{
  public:
    // False when `crc`, of a read to the end, differs from an earlier one.
    bool Agree(uint32_t crc)
    {
        if (seen_ && crc != crc_)
            return false;
        seen_ = true;
        crc_ = crc;
        return true;
    }

  private:
    bool seen_ = false;
    uint32_t crc_ = 0;
};

// One file entry while its data are written.
struct FileEntry
{
    FileEntry(const SourceEntry& entry, uint64_t size, uint64_t dataAt, size_t storedSize)
        : entry(entry), source(entry), size(size), dataAt(dataAt), storedSize(storedSize)
    {
    }
    const SourceEntry& entry;
    EntrySource source;
    const uint64_t size;
    const uint64_t dataAt;     // where its data start in the output
    const size_t storedSize;   // its data when stored, whole cipher blocks when enciphered
    WholeReads reads;
};

// What one packing of an entry came to.
struct PackPass
{
    bool kept = false;       // packed to its end, not given up
    uint32_t crc = 0;        // of the bytes read
    uint64_t packedSize = 0; // when kept
};

// One archive as it is written: the output, the compressor whose stream runs
// through the compressed entries, the enciphering of the entries' data and
// the progress.
class ArchiveWriting
{
  public:
    ArchiveWriting(const WriteOptions& options, ArchiveOutput* output, std::string* error,
                   const ProgressCallback& progress)
        : options_(options), output_(output), error_(error), data_(output, options),
          progress_(progress), alignment_(options.encrypt ? kCipherBlockSize : 1)
    {
        if (options.level > 0)
            encoder_.reset(new Rar20Encoder(options.level, options.solid, options.multimedia));
    }

    // The marker block and the main header.
    bool WriteStart()
    {
        std::vector<uint8_t> start(kMarkerBlock, kMarkerBlock + kMarkerSize);
        // The archive ends in an end block, and says so in front: a copy cut
        // short anywhere, even between two blocks, reads as damaged.
        std::vector<uint8_t> main = MainHeaderBytes(options_.solid ? kMainSolid : 0, true);
        start.insert(start.end(), main.begin(), main.end());
        return Append(start);
    }

    // The entry's header and data; what became of it goes to `written`.
    bool WriteEntry(const SourceEntry& entry, std::vector<WrittenEntry>* written)
    {
        const uint64_t size = entry.isDirectory ? 0 : entry.Size();
        if (size > kLargestEntrySize)
            return Fail(Utf8FromStoredName(entry.name) +
                        " is 2 GiB or larger; the archive carries smaller files only");
        progress_.StartEntry();
        FileHeaderFields f;
        f.name = entry.name;
        f.dosTime = entry.dosTime;
        f.attributes = entry.attributes;
        // The header goes in front of the data; it is written again once the
        // packed size is known (its length does not change).
        const uint64_t headerAt = output_->Size();
        if (!Append(FileHeaderBytes(f)))
            return false;
        if (entry.isDirectory)
        {
            f.flags = kFlagHasAddSize | kFileDirectory;
            f.attributes = entry.attributes | kAttrDirectory;
        }
        else if (!WriteFileData(entry, size, &f))
        {
            return false;
        }
        std::vector<uint8_t> header = FileHeaderBytes(f);
        if (!output_->Overwrite(headerAt, header.data(), header.size()))
            return OutputFailed();
        if (written)
            written->push_back({entry.name, f.method, f.packedSize, f.unpackedSize});
        progress_.Reached(size);
        return true;
    }

    bool WriteEnd()
    {
        return Append(EndBlockBytes());
    }

  private:
    bool Fail(const std::string& message)
    {
        *error_ = message;
        return false;
    }
    bool OutputFailed()
    {
        return Fail("cannot write the archive");
    }
    bool Changed(const FileEntry& file)
    {
        return Fail(file.entry.sourcePath + " changed while it was read");
    }
    bool Append(const std::vector<uint8_t>& bytes)
    {
        return output_->Append(bytes.data(), bytes.size()) || OutputFailed();
    }

    // The data of a file entry behind its header, compressed when that is
    // smaller, else stored; the header's fields that follow from them in `f`.
    bool WriteFileData(const SourceEntry& entry, uint64_t size, FileHeaderFields* f)
    {
        FileEntry file(entry, size, output_->Size(), StoredSize(size, alignment_));
        if (!file.source.Open(error_))
            return false;
        f->flags = kFlagHasAddSize | kFileDictionary1M;
        f->unpackedSize = (uint32_t)size;
        bool compressed = false;
        uint32_t crc = 0;
        if (encoder_ && size > 0 && !Compress(&file, f, &crc, &compressed))
            return false;
        if (!compressed)
        {
            if (!Store(&file, &crc))
                return false;
            f->method = kMethodStored;
        }
        if (!data_.Finish())
            return OutputFailed();
        if (options_.encrypt)
            f->flags |= kFileEncrypted;
        f->fileCrc = crc;
        f->packedSize = (uint32_t)(output_->Size() - file.dataAt);
        return true;
    }

    // Packs the entry. With `*compressed` its packed data stay in the output
    // (`f` gets the method and the solid flag, `crc` the entry's CRC); without,
    // the output and the compressor are as before the entry and the source is
    // back at its first byte, for storing.
    bool Compress(FileEntry* file, FileHeaderFields* f, uint32_t* crc, bool* compressed)
    {
        const bool solid = options_.solid && streamStarted_;
        PackPass pass;
        if (!Pack(file, solid, true, &pass))
            return false;
        // Blocks cut for sampled data that then stayed LZ data throughout:
        // packed again as LZ data only, without the cuts.
        if (pass.kept && encoder_->LastEntryCutInVain())
        {
            if (!TakeBack(file, true) || !Pack(file, solid, false, &pass))
                return false;
        }
        // In a solid archive a packed entry as large as the stored one is
        // kept: its bytes stay in the window for the entries after it (a copy
        // of it further on costs next to nothing).
        const bool smaller = pass.packedSize < file->storedSize ||
                             (options_.solid && pass.packedSize == file->storedSize);
        if (!pass.kept || !smaller)
            return TakeBack(file);
        *compressed = true;
        *crc = pass.crc;
        streamStarted_ = true;
        f->method = (uint8_t)(kMethodStored + options_.level);
        if (solid)
            f->flags |= kFileSolid;
        return true;
    }

    // Packs the entry from its first byte into the output; false when it
    // cannot be read, or read to its end it differs from an earlier read.
    bool Pack(FileEntry* file, bool solid, bool multimedia, PackPass* pass)
    {
        *pass = PackPass();
        data_.Start();
        encoder_->BeginEntry(file->size, solid, true, multimedia);
        Rar20Encoder::Sink packed = [this](const uint8_t* bytes, size_t count)
        { data_.Put(bytes, count); };
        const uint8_t* bytes;
        uint64_t entryBytes = 0;
        for (size_t count; (count = file->source.Next(&bytes, error_)) > 0;)
        {
            pass->crc = Crc32(bytes, count, pass->crc);
            entryBytes += count;
            progress_.Reached(entryBytes);
            if (!encoder_->Feed(bytes, count, packed))
                return true; // given up: it is stored
        }
        if (!error_->empty())
            return false;
        pass->kept = true;
        pass->packedSize = encoder_->FinishEntry(alignment_, packed);
        return file->reads.Agree(pass->crc) || Changed(*file);
    }

    // Takes a packed attempt back: the compressor's state, the output from
    // the entry's data on, and the source to its first byte (`again`: for
    // another attempt).
    bool TakeBack(FileEntry* file, bool again = false)
    {
        encoder_->Rollback(again);
        if (!output_->Cut(file->dataAt))
            return OutputFailed();
        if (!file->source.Rewind())
            return Fail("cannot read " + file->entry.sourcePath + " again");
        return true;
    }

    // Stores the entry from its first byte, padded to whole cipher blocks
    // when enciphered; its CRC in `crc`.
    bool Store(FileEntry* file, uint32_t* crc)
    {
        data_.Start();
        *crc = 0;
        const uint8_t* bytes;
        uint64_t total = 0;
        for (size_t count; (count = file->source.Next(&bytes, error_)) > 0;)
        {
            *crc = Crc32(bytes, count, *crc);
            data_.Put(bytes, count);
            total += count;
            progress_.Reached(total);
        }
        if (!error_->empty())
            return false;
        const uint8_t kZeros[kCipherBlockSize] = {};
        data_.Put(kZeros, file->storedSize - (size_t)total);
        return file->reads.Agree(*crc) || Changed(*file);
    }

    const WriteOptions& options_;
    ArchiveOutput* output_;
    std::string* error_;
    std::unique_ptr<Rar20Encoder> encoder_; // none when every entry is stored
    EntryData data_;
    ProgressCount progress_;
    const size_t alignment_;     // of an entry's data: the cipher's block, or 1
    bool streamStarted_ = false; // a compressed entry has been kept in this archive
};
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
    error->clear();
    ArchiveWriting writing(options, output, error, progress);
    if (!writing.WriteStart())
        return false;
    for (const SourceEntry& entry : entries)
        if (!writing.WriteEntry(entry, written))
            return false;
    return writing.WriteEnd();
}

bool BuildArchive(const std::vector<SourceEntry>& entries, const WriteOptions& options,
                  std::vector<uint8_t>* archive, std::string* error,
                  std::vector<WrittenEntry>* written, const ProgressCallback& progress)
{
    MemoryOutput output;
    bool built = WriteArchive(entries, options, &output, error, written, progress);
    archive->swap(output.bytes);
    return built;
}

} // namespace pack
