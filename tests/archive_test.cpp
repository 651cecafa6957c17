/*
 * Exercises the extractor's archive reader against archives built in memory by the test-support
 * and writer helpers. It covers finding the archive in a file, decoding fixed headers, the header
 * checksums, CRC-32 in both its table and folded forms, the block walk and its damage checks, and
 * the attributes given to entries from other hosts. ReaderFixture writes each image to a temporary
 * file and opens it into an ExtractionContext. The calls follow the reader's order:
 * LocatePayloadArchive, then StartArchiveWalk, then FindNextBlock repeatedly, seeking to
 * nextBlockPos before each further call. WalkAll runs that loop to the end and gathers the names,
 * the comments and whether damage was reported.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "extract/archive.h"
#include "pack/archive_writer.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace
{
// A context reading `bytes` from a file, as the driver prepares it.
class ReaderFixture
{
  public:
    // The bytes are on disk before the file is opened, and the context is initialized before
    // archiveFile is assigned, so the stream it holds is the one opened here.
    explicit ReaderFixture(const std::vector<uint8_t>& bytes) : context_(new ExtractionContext())
    {
        path_ = dir_.Join("archive.bin");
        WriteFileBytes(path_, bytes);
        InitExtractionContext(context_.get());
        context_->archiveFile = OpenShared(path_.c_str(), "rb", kShareDenyWrite);
    }
    // The destructor body runs before the members are destroyed, so the stream is closed while
    // dir_ still exists.
    ~ReaderFixture() { CloseStream(context_->archiveFile); }
    ExtractionContext* context() { return context_.get(); }
    // The reader's current offset, which the tests compare with where a header or block should
    // have left it.
    int32_t position() { return StreamPosition(context_->archiveFile); }

    // Locates the archive and goes to its first block.
    int LocateAndSkipMain()
    {
        LocateResult r = LocatePayloadArchive(context_.get());
        if (r != kLocateNone && !StartArchiveWalk(context_.get(), r))
            return -1;
        return r;
    }

  private:
    // Declared first so it is destroyed last, after context_ is freed.
    TempDir dir_;
    std::string path_;
    std::unique_ptr<ExtractionContext> context_;
};

// offset bytes of fill come before a one-entry archive, so its marker starts exactly at offset and
// its main header ends at offset + 20.
std::vector<uint8_t> ImageWithArchiveAt(size_t offset, uint8_t fill = 0xCC)
{
    std::vector<uint8_t> image(offset, fill);
    std::vector<uint8_t> archive = ArchiveOf({StoredEntry("a.txt", Bytes("hello"))});
    image.insert(image.end(), archive.begin(), archive.end());
    return image;
}

// Raw header bytes whose decoded fields DecodesTheExampleHeaders lists and whose leading checksums
// MatchTheHeaderChecksumsOfTheExamples recomputes.
const uint8_t kExampleMainHeader[13] = {0x51, 0xF0, 0x73, 0x08, 0x00, 0x0D, 0x00,
                                        0x00, 0x00, 0xBE, 0x7A, 0x05, 0x00};
const uint8_t kExampleFileHeader[32] = {0xC0, 0xEC, 0x74, 0x80, 0x80, 0x2B, 0x00, 0x61,
                                        0x01, 0x00, 0x00, 0x28, 0x01, 0x00, 0x00, 0x02,
                                        0x7B, 0x0F, 0xA1, 0x34, 0x00, 0x00, 0x98, 0x2B,
                                        0x14, 0x35, 0x0B, 0x00, 0x20, 0x00, 0x00, 0x00};
} // namespace

TEST(LocatePayloadArchive, MarkerAtTheStartIsAPlainArchive)
{
    ReaderFixture plain(ArchiveOf({}));
    EXPECT_EQ(LocatePayloadArchive(plain.context()), 1);
    EXPECT_EQ(plain.context()->formatKind, kFormatMarker);
    // The 20 bytes consumed are the 7 of the marker and the 13 of the main header; the stream
    // stops just behind them.
    EXPECT_EQ(plain.position(), 20);

    ReaderFixture volume(ArchiveOf({}, kMainVolume));
    // The volume flag in the main header raises the result from 1 to 2.
    EXPECT_EQ(LocatePayloadArchive(volume.context()), 2);

    std::vector<uint8_t> cut = ArchiveOf({});
    cut.resize(19); // twelve bytes of main header
    ReaderFixture truncated(cut);
    EXPECT_EQ(LocatePayloadArchive(truncated.context()), 0);

    // Only the marker's first six bytes: too short for an archive to be found.
    ReaderFixture tiny({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07});
    EXPECT_EQ(LocatePayloadArchive(tiny.context()), 0);
}

TEST(LocatePayloadArchive, ScanFindsAnArchiveBehindTheProgramImage)
{
    // Filler at the front means only the scan can find the archive. At the largest offset,
    // 249,996, the main header's type byte sits at 249,996 + 7 + 2 = 250,005.
    for (size_t offset : {7u, 1000u, 65536u, 249996u})
    {
        SCOPED_TRACE(offset);
        ReaderFixture f(ImageWithArchiveAt(offset));
        EXPECT_EQ(LocatePayloadArchive(f.context()), 3);
        EXPECT_EQ(f.context()->formatKind, kFormatMarker);
        EXPECT_EQ(f.position(), (int32_t)offset + 20);
        EXPECT_EQ(f.context()->mainHeader.HEAD_TYPE, 0x73);
    }
}

TEST(LocatePayloadArchive, ScanMissesMarkersOutsideItsRange)
{
    // Offsets 1 to 6 lie before the scanned bytes; 249,997 leaves the type
    // byte of the main header past them.
    for (size_t offset : {1u, 2u, 3u, 4u, 5u, 6u, 249997u, 300000u})
    {
        SCOPED_TRACE(offset);
        ReaderFixture f(ImageWithArchiveAt(offset));
        EXPECT_EQ(LocatePayloadArchive(f.context()), 0);
    }
}

TEST(LocatePayloadArchive, ScanSkipsAFalseMarkerAndVolumeFlagCounts)
{
    std::vector<uint8_t> image(100, 0x52); // many candidates
    // Ten bytes that begin like the marker but do not lead to a valid main header; the scan must
    // pass over them and go on.
    const uint8_t falseMarker[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00, 0x00, 0x00, 0x74};
    image.insert(image.end(), falseMarker, falseMarker + sizeof falseMarker);
    size_t offset = image.size();
    std::vector<uint8_t> archive = ArchiveOf({}, kMainVolume);
    image.insert(image.end(), archive.begin(), archive.end());
    ReaderFixture f(image);
    // The archive is found by the scan, yet the volume flag still makes the result 2 rather than
    // 3.
    EXPECT_EQ(LocatePayloadArchive(f.context()), 2);
    EXPECT_EQ(f.position(), (int32_t)offset + 20);
}

TEST(LocatePayloadArchive, OldSignatureCountsOnlyWithItsTag)
{
    std::vector<uint8_t> image(200, 0x00);
    // The four-character tag at offset 28 is what lets the older signature at offset 100 count;
    // position 113 is 100 plus the 13 bytes the signature block spans.
    std::memcpy(&image[28], "RSFX", 4);
    const uint8_t signature[] = {0x52, 0x45, 0x7E, 0x5E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(&image[100], signature, sizeof signature);
    ReaderFixture tagged(image);
    EXPECT_EQ(LocatePayloadArchive(tagged.context()), 3);
    EXPECT_EQ(tagged.context()->formatKind, kFormatOldSignature);
    EXPECT_EQ(tagged.position(), 113); // the 13 bytes from the signature on

    // The same image with the tag overwritten: the signature alone is not accepted.
    std::memcpy(&image[28], "XXXX", 4);
    ReaderFixture untagged(image);
    EXPECT_EQ(LocatePayloadArchive(untagged.context()), 0);
}

TEST(ReadFixedHeader, DecodesTheExampleHeaders)
{
    std::vector<uint8_t> bytes(kExampleMainHeader, kExampleMainHeader + 13);
    bytes.insert(bytes.end(), kExampleFileHeader, kExampleFileHeader + 32);
    ReaderFixture f(bytes);
    ExtractionContext* c = f.context();
    // ReadFixedHeader returns the size of the fixed part it read, 13 for a main header and 32 for
    // a file header, and leaves the stream behind it for the next read.
    ASSERT_EQ(ReadFixedHeader(c, 0x73), 13);
    EXPECT_EQ(c->mainHeader.HEAD_CRC, 0xF051);
    EXPECT_EQ(c->mainHeader.HEAD_FLAGS, 0x0008);
    EXPECT_EQ(c->mainHeader.HEAD_SIZE, 13);
    EXPECT_EQ(c->mainHeader.RESERVED2, 0x00057ABEu);
    ASSERT_EQ(ReadFixedHeader(c, 0x74), 32);
    const FileHeader& h = c->fileHeader;
    EXPECT_EQ(h.HEAD_CRC, 0xECC0);
    EXPECT_EQ(h.HEAD_FLAGS, 0x8080);
    // HEAD_SIZE 43 is the 32 fixed bytes plus the 11 name bytes that NAME_SIZE gives.
    EXPECT_EQ(h.HEAD_SIZE, 43);
    EXPECT_EQ(h.PACK_SIZE, 353u);
    EXPECT_EQ(h.UNP_SIZE, 296u);
    EXPECT_EQ(h.HOST_OS, 2);
    EXPECT_EQ(h.FILE_CRC, 0x34A10F7Bu);
    EXPECT_EQ(h.FTIME, 0x2B980000u);
    EXPECT_EQ(h.UNP_VER, 20);
    EXPECT_EQ(h.METHOD, '5');
    EXPECT_EQ(h.NAME_SIZE, 11);
    EXPECT_EQ(h.ATTR, 0x20u);
    // A header cut short by the end of the file reads its missing bytes as zero.
    EXPECT_EQ(ReadFixedHeader(c, 0x74), 0);
    EXPECT_EQ(c->fileHeader.HEAD_SIZE, 0);
}

TEST(Checksums, MatchTheHeaderChecksumsOfTheExamples)
{
    CrcTable c;
    BuildCrcTable(&c);
    // HEAD_CRC is the low 16 bits of the complemented CRC-32 over the header from its third byte
    // on. For the main header that is 11 of its 13 bytes; for the file header it is its remaining
    // 30 fixed bytes plus the 11-byte name.
    uint32_t main = Crc32Update(&c, 0xFFFFFFFFu, kExampleMainHeader + 2, 11);
    EXPECT_EQ(~main & 0xFFFF, 0xF051u);
    std::vector<uint8_t> file(kExampleFileHeader + 2, kExampleFileHeader + 32);
    for (char ch : std::string("FILE_ID.DIZ"))
        file.push_back((uint8_t)ch);
    EXPECT_EQ(~Crc32Update(&c, 0xFFFFFFFFu, file.data(), (uint32_t)file.size()) & 0xFFFF, 0xECC0u);

    const uint8_t abc[] = {'a', 'b', 'c'};
    // In rotate-add mode, UpdateChecksum gives the same 0x0556 from a register whose low 16 bits
    // are zero as RotateAddChecksum does from 0. In CRC-32 mode it returns the raw register, which
    // is the complement of the published value for abc.
    EXPECT_EQ(RotateAddChecksum(0, abc, 3), 0x0556);
    EXPECT_EQ(UpdateChecksum(&c, 0xABCD0000u, abc, 3, kChecksumRotateAdd), 0x0556u);
    EXPECT_EQ(UpdateChecksum(&c, 0xFFFFFFFFu, abc, 3, kChecksumCrc32), ~0x352441C2u);
}

// Crc32Update's two ways: the tables alone, and folded with the carry-less
// multiply where the processor has it (elsewhere both are the tables).
struct CrcWay
{
    // Printed in failure messages.
    const char* name;
    // When false, CrcTableFor clears carrylessFolding so that only the tables are used.
    bool folds;
};
const CrcWay kCrcWays[] = {{"tables", false}, {"folded", true}};

// Clearing carrylessFolding after BuildCrcTable forces the table path; leaving it in place keeps
// whatever BuildCrcTable chose for this processor.
CrcTable CrcTableFor(const CrcWay& way)
{
    CrcTable table;
    BuildCrcTable(&table);
    if (!way.folds)
        table.carrylessFolding = 0;
    return table;
}

std::string Repeated(const std::string& piece, size_t times)
{
    std::string s;
    for (size_t i = 0; i < times; ++i)
        s += piece;
    return s;
}

// The standard CRC-32's published check values, over lengths below, at and
// above the eight bytes that one step of the table loop takes and the 64 that
// the folding starts at, whole and continued from the value of a first part
// (the archive writer reads its input in pieces), both ways.
TEST(Checksums, Crc32GivesTheStandardCheckValues)
{
    struct Case
    {
        std::string bytes;
        uint32_t crc;
    };
    // 4,096 bytes that count from 0 to 255 over and over, long enough for many folding steps.
    std::string ramp;
    for (int i = 0; i < 4096; ++i)
        ramp += (char)i;
    const Case cases[] = {
        {"", 0},
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(32, '\0'), 0x190A55ADu},
        {std::string(32, '\xFF'), 0xFF6CAB0Bu},
        {Repeated("123456789", 100), 0x09FD0FD7u},
        {std::string(1000, '\0'), 0x060B1780u},
        {ramp, 0xA2912082u},
    };
    for (const CrcWay& way : kCrcWays)
    {
        CrcTable table = CrcTableFor(way);
        for (const Case& c : cases)
        {
            const uint8_t* bytes = (const uint8_t*)c.bytes.data();
            const uint32_t size = (uint32_t)c.bytes.size();
            // Crc32Update works on the raw register: it starts from 0xFFFFFFFF and the published
            // value is the complement of the result, so the empty input gives 0.
            EXPECT_EQ(c.crc, ~Crc32Update(&table, 0xFFFFFFFFu, bytes, size))
                << way.name << ", " << size << " bytes";
            // The split steps by 1 + split / 64. That gives every split up to 64, then 66, 68 and
            // so on, with the step widening by one about every 64. This keeps the 4,096-byte case
            // to a few hundred splits.
            for (uint32_t split = 0; split <= size; split += 1 + split / 64)
                EXPECT_EQ(c.crc, ~Crc32Update(&table,
                                              Crc32Update(&table, 0xFFFFFFFFu, bytes, split),
                                              bytes + split, size - split))
                    << way.name << ", " << size << " bytes split at " << split;
        }
    }
    for (const Case& c : cases)
    {
        const uint8_t* bytes = (const uint8_t*)c.bytes.data();
        const uint32_t size = (uint32_t)c.bytes.size();
        // pack::Crc32 works on finished values instead. It returns the published CRC directly and
        // continues from the finished CRC of the first part, so no complement is taken.
        EXPECT_EQ(c.crc, pack::Crc32(bytes, size)) << size << " bytes";
        for (uint32_t split = 0; split <= size; split += 1 + split / 64)
            EXPECT_EQ(c.crc, pack::Crc32(bytes + split, size - split, pack::Crc32(bytes, split)))
                << size << " bytes split at " << split;
    }
}

// Both ways against the CRC computed a bit at a time, over random lengths
// (0..4,096), start offsets (the loads need no alignment), starting
// registers and a split into two calls, as the window's deliveries come.
TEST(Checksums, Crc32EqualsTheBitwiseCrcForEveryLengthAndAlignment)
{
    const uint32_t kMaxLength = 4096, kMaxOffset = 64, kCases = 3000;
    // Fixed seeds make the data and the cases the same on every run.
    std::mt19937 random(21);
    std::vector<uint8_t> data(kMaxLength + kMaxOffset);
    for (uint8_t& b : data)
        b = (uint8_t)random();
    // Shifts one bit at a time using the reflected form of the standard polynomial, with no start
    // or final inversion: the same raw-register convention as Crc32Update.
    auto bitwise = [](uint32_t crc, const uint8_t* bytes, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
        {
            crc ^= bytes[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        return crc;
    };
    for (const CrcWay& way : kCrcWays)
    {
        CrcTable table = CrcTableFor(way);
        // Re-seeded for each way, so both ways meet exactly the same lengths, offsets, registers
        // and splits.
        std::mt19937 cases(4096);
        for (uint32_t i = 0; i < kCases; ++i)
        {
            // Every length up to 300 in turn (the folding's thresholds and
            // its remainders of 1..15 bytes), then random ones.
            uint32_t length = i <= 300 ? i : cases() % (kMaxLength + 1);
            uint32_t offset = cases() % kMaxOffset;
            uint32_t start = cases();
            uint32_t split = cases() % (length + 1);
            const uint8_t* bytes = data.data() + offset;
            uint32_t expected = bitwise(start, bytes, length);
            // ASSERT stops at the first mismatch rather than reporting up to 3,000 of them.
            ASSERT_EQ(expected, Crc32Update(&table, start, bytes, length))
                << way.name << ": " << length << " bytes at offset " << offset;
            ASSERT_EQ(expected, Crc32Update(&table, Crc32Update(&table, start, bytes, split),
                                            bytes + split, length - split))
                << way.name << ": " << length << " bytes at offset " << offset << " split at "
                << split;
        }
    }
}

TEST(FindNextBlock, StopsAtSubBlocksAndRestoresTheLastFileHeader)
{
    std::vector<uint8_t> archive = MarkerAndMainHeader();
    AppendEntry(&archive, StoredEntry("first.txt", Bytes("one")));
    size_t subBlockAt = archive.size();
    // A sub-block with 5 bytes of data, then a second file.
    const uint8_t sub[] = {0x00, 0x00, 0x77, 0x00, 0x80, 0x0B, 0x00, 0x05, 0x00, 0x00, 0x00,
                           1,    2,    3,    4,    5};
    archive.insert(archive.end(), sub, sub + sizeof sub);
    FixHeaderChecksum(&archive, subBlockAt);
    AppendEntry(&archive, StoredEntry("second.txt", Bytes("two")));
    // A trailing block of another type, with no file.
    const uint8_t end[] = {0x00, 0x00, 0x79, 0x00, 0x40, 0x07, 0x00};
    size_t endAt = archive.size();
    archive.insert(archive.end(), end, end + sizeof end);
    FixHeaderChecksum(&archive, endAt);

    ReaderFixture f(archive);
    ExtractionContext* c = f.context();
    ASSERT_EQ(f.LocateAndSkipMain(), 1);
    // 0x8074 asks for file headers and, as this test shows, also stops at sub-blocks. The 41
    // returned is the 32 fixed header bytes plus the 9 of first.txt.
    ASSERT_EQ(FindNextBlock(c, 0x8074), 32 + 9);
    EXPECT_STREQ(c->entryName, "first.txt");
    SeekStream(c->archiveFile, c->nextBlockPos, kSeekFromStart);

    // This stop is the sub-block. Its type is recorded, fileHeader still holds first.txt's fields,
    // the stream is left at the block's start, and nextBlockPos lies past its 11 header bytes and
    // 5 data bytes.
    EXPECT_GT(FindNextBlock(c, 0x8074), 0);
    EXPECT_EQ(c->lastBlockType, 0x77);
    EXPECT_EQ(c->fileHeader.PACK_SIZE, 3u); // still the first file's header
    EXPECT_EQ(f.position(), (int32_t)subBlockAt);
    EXPECT_EQ(c->nextBlockPos, (int32_t)subBlockAt + 16);
    SeekStream(c->archiveFile, c->nextBlockPos, kSeekFromStart);

    ASSERT_GT(FindNextBlock(c, 0x8074), 0);
    EXPECT_STREQ(c->entryName, "second.txt");
    SeekStream(c->archiveFile, c->nextBlockPos, kSeekFromStart);
    int32_t trailer = f.position();
    // Reaching the end returns 0, with blockPos behind the 7-byte trailing block and entryName
    // still naming the last file.
    EXPECT_EQ(FindNextBlock(c, 0x8074), 0); // the 0x79 block is passed over
    EXPECT_EQ(c->blockPos, trailer + 7);
    EXPECT_STREQ(c->entryName, "second.txt");
}

TEST(FindNextBlock, ReportsDamagedBlocks)
{
    struct Damage
    {
        const char* what;
        std::function<void(std::vector<uint8_t>*, size_t)> spoil;
        bool fixChecksum; // the header checksum made to match again
    };
    // Each maker returns a change that writes v at offset within the damaged header. As the case
    // names use them, offsets 3, 5, 7 and 11 hold the flags, the header size, the packed size and
    // the unpacked size.
    auto field16 = [](size_t offset, uint16_t v) {
        return [=](std::vector<uint8_t>* a, size_t at) {
            (*a)[at + offset] = (uint8_t)v;
            (*a)[at + offset + 1] = (uint8_t)(v >> 8);
        };
    };
    auto field32 = [](size_t offset, uint32_t v) {
        return [=](std::vector<uint8_t>* a, size_t at) { std::memcpy(&(*a)[at + offset], &v, 4); };
    };
    // Cases with fixChecksum set restore a matching checksum, so only the field check they target
    // can catch them; the other cases rely on the checksum or on the file ending early.
    const Damage cases[] = {
        {"header size below 7", field16(5, 6), true},
        {"header size below the fixed part and name", field16(5, 32 + 6), true},
        {"end before the start", field32(7, 0xFFFFFF00u), true},
        {"end back at the start", field32(7, 0xFFFFFFD8u), true},
        {"end past the end of the file", field32(7, 1000), true},
        {"packed size of 2 GiB", field32(7, 0x80000000u), true},
        {"unpacked size of 2 GiB", field32(11, 0x80000000u), true},
        {"no size flag", field16(3, 0x0080), true},
        {"a changed name", [](std::vector<uint8_t>* a, size_t at) { (*a)[at + 32] ^= 1; }, false},
        {"a changed header checksum", [](std::vector<uint8_t>* a, size_t at) { (*a)[at] ^= 1; },
         false},
        {"cut inside the fixed part", [](std::vector<uint8_t>* a, size_t at) { a->resize(at + 20); },
         false},
        {"cut inside the name", [](std::vector<uint8_t>* a, size_t at) { a->resize(at + 34); },
         false},
        {"cut inside the base header", [](std::vector<uint8_t>* a, size_t at) { a->resize(at + 5); },
         false},
    };
    for (const Damage& d : cases)
    {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> archive = MarkerAndMainHeader();
        AppendEntry(&archive, StoredEntry("good.txt", Bytes("ok")));
        size_t damaged = archive.size();
        AppendEntry(&archive, StoredEntry("bad.txt", Bytes("no")));
        AppendEntry(&archive, StoredEntry("after.txt", Bytes("after")));
        d.spoil(&archive, damaged);
        if (d.fixChecksum)
            FixHeaderChecksum(&archive, damaged);
        ReaderFixture f(archive);
        ExtractionContext* c = f.context();
        ASSERT_EQ(f.LocateAndSkipMain(), 1);
        // good.txt must still be read; the damage must then be reported at bad.txt instead of the
        // walk skipping on to after.txt.
        ASSERT_GT(FindNextBlock(c, 0x8074), 0);
        SeekStream(c->archiveFile, c->nextBlockPos, kSeekFromStart);
        EXPECT_EQ(FindNextBlock(c, 0x8074), kWalkDamaged);
    }
}

TEST(FindNextBlock, EndsAtTheFilesEndOrAnEndBlock)
{
    std::vector<uint8_t> archive = ArchiveOf({StoredEntry("one.txt", Bytes("1"))});
    struct Case
    {
        const char* what;
        std::vector<uint8_t> trailer;
        bool promised; // the main header promises an end block
        int result;
    };
    const std::vector<uint8_t> endBlock = EndBlock();
    const std::vector<uint8_t> certificate(64, 0x30);
    std::vector<uint8_t> endAndMore = endBlock;
    endAndMore.insert(endAndMore.end(), certificate.begin(), certificate.end());
    const Case cases[] = {
        {"nothing behind the last block", {}, false, 0},
        {"an end block", endBlock, false, 0},
        {"an end block and bytes behind it", endAndMore, false, 0},
        {"a promised end block", endBlock, true, 0},
        {"a promised end block missing", {}, true, kWalkDamaged},
        {"stray bytes behind the last block", certificate, false, kWalkDamaged},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> bytes = k.promised ? MarkerAndMainHeaderPromisingEnd() : MarkerAndMainHeader();
        // The body is copied from byte 20 on, behind the 7-byte marker and the 13-byte main
        // header, so only whether the main header promises an end block changes between cases.
        bytes.insert(bytes.end(), archive.begin() + 20, archive.end());
        // Whatever follows the trailer must not be read as an entry.
        if (!k.trailer.empty())
        {
            bytes.insert(bytes.end(), k.trailer.begin(), k.trailer.end());
            // hidden.txt would show up if the walk read past an end block or took stray bytes for
            // an entry.
            AppendEntry(&bytes, StoredEntry("hidden.txt", Bytes("behind")));
        }
        ReaderFixture f(bytes);
        ExtractionContext* c = f.context();
        ASSERT_EQ(f.LocateAndSkipMain(), 1);
        ASSERT_GT(FindNextBlock(c, 0x8074), 0);
        EXPECT_STREQ(c->entryName, "one.txt");
        SeekStream(c->archiveFile, c->nextBlockPos, kSeekFromStart);
        EXPECT_EQ(FindNextBlock(c, 0x8074), k.result);
        if (k.result == 0)
        {
            // A further call after the end still returns 0 and reads nothing new.
            EXPECT_EQ(FindNextBlock(c, 0x8074), 0); // and stays at the end
        }
    }
}

TEST(FindNextBlock, LongNamesAreCutAndOldArchivesHaveNoHeaderChecksum)
{
    std::string longName(300, 'n');
    std::vector<uint8_t> archive = MarkerAndMainHeader();
    AppendEntry(&archive, StoredEntry(longName, Bytes("data")));
    AppendEntry(&archive, StoredEntry("doc/en/readme.txt", Bytes("next")));
    ReaderFixture f(archive);
    ExtractionContext* c = f.context();
    ASSERT_EQ(f.LocateAndSkipMain(), 1);
    // The return counts all 300 name bytes, but entryName keeps only 259 of them.
    EXPECT_EQ(FindNextBlock(c, 0x8074), 32 + 300);
    EXPECT_EQ(std::string(c->entryName), std::string(259, 'n'));
    SeekStream(c->archiveFile, c->nextBlockPos, kSeekFromStart);
    ASSERT_GT(FindNextBlock(c, 0x8074), 0);
    // Forward slashes in the stored name come out as backslashes.
    EXPECT_STREQ(c->entryName, "doc\\en\\readme.txt");

    // Behind the old signature the header checksum is not tested.
    std::vector<uint8_t> image(64, 0);
    std::memcpy(&image[28], "RSFX", 4);
    std::vector<uint8_t> old = {0x52, 0x45, 0x7E, 0x5E, 0, 13, 0, 0, 0, 0, 0, 0, 0};
    // Taken before the entry is appended, so it is 64 + 13 = 77: the first byte of the entry's
    // header, the low byte of its HEAD_CRC.
    size_t at = image.size() + old.size();
    AppendEntry(&old, StoredEntry("abc.txt", Bytes("abc")));
    image.insert(image.end(), old.begin(), old.end());
    image[at] ^= 0xFF;
    ReaderFixture o(image);
    ASSERT_EQ(o.LocateAndSkipMain(), 3);
    ASSERT_GT(FindNextBlock(o.context(), 0x8074), 0);
    EXPECT_STREQ(o.context()->entryName, "abc.txt");
}

TEST(HostAttributes, ForeignHostsGetDirectoryOrArchiveAttribute)
{
    struct Case
    {
        uint8_t host;
        uint16_t flags;
        uint32_t stored;
        uint32_t expected;
    };
    // Hosts 0 and 2 keep the stored value. Hosts 3, 7 and 9 here get 0x10 when the flags are
    // 0x80E0 and 0x20 otherwise, whatever was stored.
    const Case cases[] = {
        {3, 0x80E0, 0x41ED, 0x10}, {3, 0x8080, 0x81B4, 0x20}, {2, 0x8080, 0x21, 0x21},
        {0, 0x80E0, 0x01, 0x01},   {7, 0x80E0, 0x1234, 0x10}, {9, 0x8000, 0x1234, 0x20},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << "host " << (int)k.host << " flags " << k.flags);
        RawEntry e = StoredEntry("x", Bytes("x"));
        e.hostOs = k.host;
        e.flags = k.flags;
        e.attributes = k.stored;
        ReaderFixture f(ArchiveOf({e}));
        ExtractionContext* c = f.context();
        ASSERT_EQ(f.LocateAndSkipMain(), 1);
        ASSERT_GT(FindNextBlock(c, 0x8074), 0);
        ApplyHostAttributes(c);
        EXPECT_EQ(c->fileHeader.ATTR, k.expected);
    }
}

// The comment block of the measured example: a stored comment "file1comment"
// embedded behind a file header's name, byte for byte.
TEST(HeaderChecksums, CommentBlocksAreMadeAsTheFormatsOwnArchiverMakesThem)
{
    std::vector<uint8_t> expected = {0x21, 0x51, 0x75, 0x00, 0x00, 0x19, 0x00,
                                     0x0C, 0x00, 0x0F, 0x30, 0xDE, 0x59};
    std::vector<uint8_t> text = Bytes("file1comment");
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(CommentBlock("file1comment"), expected);
}

namespace
{
// What a walk over every block of an archive meets.
struct WalkSeen
{
    bool damaged = false;
    std::vector<std::string> names;
    std::vector<CommentPlace> comments; // per file, then the archive's last
};

// Runs the reader's full sequence over an in-memory archive. The loop ends on any result of zero
// or below, after noting kWalkDamaged. The name and fileComment of each file block are kept, and
// the archive comment is appended last, even after damage.
WalkSeen WalkAll(const std::vector<uint8_t>& archive)
{
    WalkSeen seen;
    ReaderFixture f(archive);
    ExtractionContext* c = f.context();
    LocateResult located = LocatePayloadArchive(c);
    if (located == kLocateNone || !StartArchiveWalk(c, located))
    {
        seen.damaged = true;
        return seen;
    }
    for (;;)
    {
        int found = FindNextBlock(c, kWalkStopAtSubBlocks | kBlockFile);
        if (found == kWalkDamaged)
            seen.damaged = true;
        if (found <= 0)
            break;
        if (c->lastBlockType == kBlockFile)
        {
            seen.names.push_back(c->entryName);
            seen.comments.push_back(c->fileComment);
        }
        // FindNextBlock expects the stream at the next block, so the walk seeks to nextBlockPos
        // before each further call.
        SeekStream(c->archiveFile, c->nextBlockPos, kSeekFromStart);
    }
    seen.comments.push_back(c->archiveComment);
    return seen;
}
} // namespace

// HEAD_CRC covers a commented main header's 13 bytes and a commented file
// header's fixed part and name; the comment block's own checksum its fixed
// part, COMM_CRC a stored comment; a sub-block's its data too. A changed
// byte anywhere a checksum covers is damage; a packed comment and the data of
// other blocks are covered by none.
TEST(HeaderChecksums, EveryHeaderIsCheckedOverWhatItsChecksumCovers)
{
    const std::string kArchiveText = "Corvane 1.20\r\nThe archive's comment.";
    const std::string kFirstText = "the first file's comment";
    const std::string kPackedText = "packed bytes, never decoded";
    std::vector<uint8_t> plain = MarkerAndMainHeader(kMainSolid);
    AppendEntry(&plain, StoredEntry("first.txt", Bytes("first")));
    AppendEntry(&plain, StoredEntry("second.txt", Bytes("second")));
    const uint8_t sub[] = {0, 0, 0x77, 0x00, 0x80, 0x0B, 0x00, 0x04, 0x00, 0x00, 0x00, 1, 2, 3, 4};
    size_t subAt = plain.size();
    plain.insert(plain.end(), sub, sub + sizeof sub);
    FixHeaderChecksum(&plain, subAt);
    // A block of another type with data of its own, which its checksum does
    // not cover.
    const uint8_t other[] = {0, 0, 0x78, 0x00, 0xC0, 0x0B, 0x00, 0x03, 0x00, 0x00, 0x00, 7, 8, 9};
    size_t otherAt = plain.size();
    plain.insert(plain.end(), other, other + sizeof other);
    FixHeaderChecksum(&plain, otherAt);
    AppendEntry(&plain, StoredEntry("third.txt", Bytes("third")));
    std::vector<uint8_t> archive =
        WithComments(plain, CommentBlock(kArchiveText),
                     {{"first.txt", CommentBlock(kFirstText)},
                      {"second.txt", CommentBlock(kPackedText, true)}});

    WalkSeen whole = WalkAll(archive);
    ASSERT_FALSE(whole.damaged);
    EXPECT_EQ(whole.names, (std::vector<std::string>{"first.txt", "second.txt", "third.txt"}));
    ASSERT_EQ(whole.comments.size(), 4u);
    // The marker takes the first 7 bytes, so the main header starts at 7. The archive comment's
    // text starts at 7 + 13 + 13 = 33, behind the main header and the comment block's 13-byte
    // header.
    const size_t kMainAt = 7;
    const size_t archiveText = kMainAt + 13 + 13;
    EXPECT_EQ(whole.comments[3].textPos, (int32_t)archiveText);
    EXPECT_EQ(whole.comments[3].textSize, kArchiveText.size());
    EXPECT_EQ(whole.comments[3].METHOD, 0x30);
    size_t first = FindEntryHeader(archive, "first.txt");
    size_t second = FindEntryHeader(archive, "second.txt");
    size_t third = FindEntryHeader(archive, "third.txt");
    // first.txt's comment text starts behind its 32 fixed bytes, its 9-byte name and the comment
    // block's 13 header bytes.
    EXPECT_EQ(whole.comments[0].textPos, (int32_t)(first + 32 + 9 + 13));
    EXPECT_EQ(whole.comments[0].textSize, kFirstText.size());
    EXPECT_EQ(whole.comments[1].METHOD, 0x33);
    EXPECT_EQ(whole.comments[1].textSize, kPackedText.size());
    EXPECT_EQ(whole.comments[2].textPos, 0); // third.txt has none
    // sub and other were added just before third.txt, so they end where its header begins; their
    // positions are measured again because the comments moved them.
    subAt = third - sizeof other - sizeof sub;
    otherAt = third - sizeof other;

    struct Case
    {
        const char* where;
        size_t at;
        bool damaged;
    };
    // Each case flips one bit. Only the packed comment, the other block's data and the entry's
    // data may change without damage being reported; second.txt's offsets use its 10-byte name.
    const Case cases[] = {
        {"the main header's 13 bytes", kMainAt + 9, true},
        {"the archive comment's fixed part", kMainAt + 13 + 9, true},
        {"the archive comment's text", archiveText + 3, true},
        {"a commented file header's fixed part", first + 20, true},
        {"a commented file header's name", first + 32 + 2, true},
        {"a file comment's fixed part", first + 32 + 9 + 7, true},
        {"a file comment's text", first + 32 + 9 + 13 + 4, true},
        {"a packed file comment", second + 32 + 10 + 13 + 4, false},
        {"a sub-block's header", subAt + 4, true},
        {"a sub-block's data", subAt + 12, true},
        {"another block's header", otherAt + 3, true},
        {"another block's data", otherAt + 12, false},
        {"a file header without comment", third + 28, true},
        {"an entry's data", third + 32 + 9 + 1, false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.where);
        std::vector<uint8_t> changed = archive;
        changed[k.at] ^= 0x10;
        EXPECT_EQ(WalkAll(changed).damaged, k.damaged);
    }

    // A comment block must fill the rest of its header.
    std::vector<uint8_t> shorter = archive;
    size_t block = first + 32 + 9;
    // Byte 5 is the comment block's header size. Lowering it by one and re-fixing the checksum
    // leaves only the fill rule to catch the change.
    shorter[block + 5] -= 1;
    FixHeaderChecksum(&shorter, block);
    EXPECT_TRUE(WalkAll(shorter).damaged);
    // The comment flag without a comment block.
    std::vector<uint8_t> flagOnly = plain;
    size_t plainFirst = FindEntryHeader(plain, "first.txt");
    flagOnly[plainFirst + 3] |= 0x08;
    FixHeaderChecksum(&flagOnly, plainFirst);
    EXPECT_TRUE(WalkAll(flagOnly).damaged);
}

// A stored entry holds its bytes as they are; one that claims more or fewer
// than it carries is damage, beyond the cipher's filler up to 16 bytes.
TEST(FindNextBlock, StoredEntriesMustHoldWhatTheyClaim)
{
    struct Case
    {
        const char* what;
        uint32_t packed, unpacked;
        uint16_t flags;
        uint8_t method, version;
        uint32_t attributes;
        bool damaged;
    };
    // With encipherment, 112 against 100 is 12 bytes of filler, within the 16 allowed; 128 against
    // 100 is 28, beyond it. Compressed, directory and split-volume entries are not held to the
    // size match.
    const Case cases[] = {
        {"stored, sizes agree", 100, 100, 0x8080, 0x30, 20, 0x20, false},
        {"stored, 1 byte claiming 2 GiB less one", 1, 0x7FFFFFFF, 0x8080, 0x30, 20, 0x20, true},
        {"stored, more bytes than it claims", 100, 50, 0x8080, 0x30, 20, 0x20, true},
        {"enciphered, filled up to 16 bytes", 112, 100, 0x8084, 0x30, 20, 0x20, false},
        {"enciphered, sizes agree", 96, 96, 0x8084, 0x30, 20, 0x20, false},
        {"enciphered, more than the filler", 128, 100, 0x8084, 0x30, 20, 0x20, true},
        {"enciphered by the older cipher, filled", 112, 100, 0x8084, 0x30, 15, 0x20, true},
        {"filled, not enciphered", 112, 100, 0x8080, 0x30, 20, 0x20, true},
        {"compressed", 50, 5000, 0x8080, 0x33, 20, 0x20, false},
        {"a directory with data", 40, 0, 0x80E0, 0x30, 20, 0x10, false},
        {"continued in the next volume", 100, 5000, 0x8082, 0x30, 20, 0x20, false},
        {"continued from the last volume", 100, 5000, 0x8081, 0x30, 20, 0x20, false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        RawEntry e = StoredEntry("entry.bin", std::vector<uint8_t>(k.packed, 'e'));
        e.unpackedSize = k.unpacked;
        e.flags = k.flags;
        e.method = k.method;
        e.unpackVersion = k.version;
        e.attributes = k.attributes;
        WalkSeen seen = WalkAll(ArchiveOf({e, StoredEntry("after.txt", Bytes("after"))}));
        EXPECT_EQ(seen.damaged, k.damaged);
        // Damage ends the walk before entry.bin is recorded, so no names are kept, not even
        // after.txt.
        EXPECT_EQ(seen.names.size(), k.damaged ? 0u : 2u);
    }
}
