// Round trips: entries -> setup file (program image + archive) -> the setup
// program's own extraction -> the same bytes, times and attributes on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "extract/format.h"
#include "pack/archive_writer.h"
#include "pack/encoder.h"
#include "pack/encrypt.h"
#include "tests/decoder/twin_decoders.h"
#include "tests/pack/pack_inputs.h"
#include "tests/pack/tool_runner.h"
#include "tests/support/test_support.h"
#include "tools/reference/pictures.h"
#include "tools/reference/reference_decoder.h"
#include "tools/reference/sound.h"
#include "tools/reference/tables.h"

using namespace testing_support;
using pack::SourceEntry;

namespace
{
const char kPassword[] = "tulip";

SourceEntry File(const std::string& name, std::vector<uint8_t> data, uint32_t dosTime = 0x58A46B2E,
                 uint32_t attributes = 0x20)
{
    SourceEntry e;
    e.name = name;
    e.data = std::move(data);
    e.dosTime = dosTime;
    e.attributes = attributes;
    return e;
}

SourceEntry Folder(const std::string& name)
{
    SourceEntry e;
    e.name = name;
    e.isDirectory = true;
    e.attributes = 0x10;
    e.dosTime = 0x58A46B2E;
    return e;
}

class RoundTrip : public ::testing::Test
{
  protected:
    // Builds the archive, appends it to a program image, extracts it into a
    // fresh folder and compares every entry with what went in.
    void Check(const std::vector<SourceEntry>& entries, const pack::WriteOptions& options,
               std::vector<pack::WrittenEntry>* written = nullptr)
    {
        std::vector<pack::WrittenEntry> local;
        if (!written)
            written = &local;
        std::vector<uint8_t> archive = PackedArchive(entries, options, written);
        std::vector<uint8_t> file(3000 + archive.size(), 0xCC); // program image, then archive
        std::copy(archive.begin(), archive.end(), file.begin() + 3000);
        TempDir dir;
        std::string setupFile = dir.Join("Setup.exe");
        std::string target = dir.Join("target");
        WriteFileBytes(setupFile, file);
        MakeDirectory(target);
        char buffer[260];
        std::strcpy(buffer, target.c_str());
        extraction_.password = options.encrypt ? options.password : "";
        int result = extraction_.Run(&reports_, setupFile, buffer);
        ASSERT_EQ(result, 0);
        EXPECT_TRUE(reports_.Quiet()) << reports_.Summary();
        std::vector<std::string> expectedNames;
        for (const SourceEntry& e : entries)
        {
            expectedNames.push_back(e.name);
            std::string path = target + "\\" + e.name;
            if (e.isDirectory)
            {
                EXPECT_TRUE(DirectoryExists(path)) << e.name;
                continue;
            }
            std::vector<uint8_t> got;
            ASSERT_TRUE(ReadFileBytes(path, &got)) << e.name;
            EXPECT_TRUE(got == e.data) << e.name << ": " << got.size() << " bytes, expected "
                                       << e.data.size();
            EXPECT_EQ(ModifiedDosTime(path), e.dosTime) << e.name;
            EXPECT_EQ(IsReadOnly(path), (e.attributes & 1) != 0) << e.name;
        }
        std::sort(expectedNames.begin(), expectedNames.end());
        EXPECT_EQ(ListTree(target), expectedNames);
    }

    // Codes `contents` as one solid stream with the encoder alone (no
    // archive writer choices), puts the entries in a hand-made archive,
    // optionally encrypted, and checks that the extraction gives them back.
    void CheckEncodedStream(int level, const std::vector<std::vector<uint8_t>>& contents, bool encrypt)
    {
        pack::Rar20Encoder encoder(level, false);
        std::vector<uint8_t> archive(kMarkerBlock, kMarkerBlock + kMarkerSize);
        std::vector<uint8_t> main = pack::MainHeaderBytes(kMainSolid);
        archive.insert(archive.end(), main.begin(), main.end());
        for (size_t i = 0; i < contents.size(); ++i)
        {
            const std::vector<uint8_t>& data = contents[i];
            std::vector<uint8_t> packed = encoder.Encode(data.data(), data.size(), i > 0, encrypt ? 16 : 1);
            ASSERT_FALSE(packed.empty());
            pack::FileHeaderFields f;
            f.flags = (uint16_t)(kFlagHasAddSize | kFileDictionary1M | (i > 0 ? kFileSolid : 0));
            if (encrypt)
            {
                ASSERT_EQ(packed.size() % 16, 0u);
                pack::EncryptPacked(kPassword, packed.data(), packed.size());
                f.flags |= kFileEncrypted;
            }
            f.packedSize = (uint32_t)packed.size();
            f.unpackedSize = (uint32_t)data.size();
            f.fileCrc = pack::Crc32(data.data(), data.size());
            f.dosTime = 0x58A46B2E;
            f.method = (uint8_t)(kMethodStored + level);
            f.name = "part" + std::to_string(i) + ".bin";
            std::vector<uint8_t> header = pack::FileHeaderBytes(f);
            archive.insert(archive.end(), header.begin(), header.end());
            archive.insert(archive.end(), packed.begin(), packed.end());
        }
        TempDir dir;
        std::string setupFile = dir.Join("Setup.exe");
        std::string target = dir.Join("target");
        std::vector<uint8_t> file(3000 + archive.size(), 0xCC); // program image, then archive
        std::copy(archive.begin(), archive.end(), file.begin() + 3000);
        WriteFileBytes(setupFile, file);
        MakeDirectory(target);
        char buffer[260];
        std::strcpy(buffer, target.c_str());
        extraction_.password = encrypt ? kPassword : "";
        EXPECT_EQ(extraction_.Run(&reports_, setupFile, buffer), 0);
        for (size_t i = 0; i < contents.size(); ++i)
            EXPECT_TRUE(FileBytes(target + "\\part" + std::to_string(i) + ".bin") == contents[i])
                << "part " << i;
        reports_.Clear();
    }

    ExtractionReports reports_;
    TestExtraction extraction_;
};

struct Input
{
    const char* name;
    std::function<std::vector<SourceEntry>()> make;
};

std::vector<Input> Inputs()
{
    using namespace pack_inputs;
    return {
        {"empty and one-byte files",
         [] {
             return std::vector<SourceEntry>{File("empty.txt", {}), File("one.bin", {'x'}),
                                             File("two.bin", {0, 0})};
         }},
        {"long runs",
         [] {
             std::vector<uint8_t> runs(300000, 'a');
             for (size_t i = 150000; i < 150300; ++i)
                 runs[i] = (uint8_t)(i % 3);
             return std::vector<SourceEntry>{File("runs.dat", runs)};
         }},
        {"text and executables",
         [] {
             return std::vector<SourceEntry>{Folder("bin"), File("bin\\Corvan.exe", ExecutableLike(400000, 7)),
                                             File("readme.txt", Text(120000, 3), 0x4A215C10, 0x21)};
         }},
        {"text and machine code in one file",
         [] {
             std::vector<uint8_t> data = pack_inputs::Text(30000, 31);
             std::vector<uint8_t> code = pack_inputs::ExecutableLike(30000, 32);
             std::vector<uint8_t> more = pack_inputs::Text(30000, 33);
             data.insert(data.end(), code.begin(), code.end());
             data.insert(data.end(), more.begin(), more.end());
             return std::vector<SourceEntry>{File("mixed.dat", data)};
         }},
        {"larger than the window",
         [] { return std::vector<SourceEntry>{File("big.dat", Repetitive(2600000, 11))}; }},
        {"random data beside text",
         [] {
             return std::vector<SourceEntry>{File("a.txt", Text(20000, 1)),
                                             File("noise.bin", RandomBytes(70000, 5)),
                                             File("b.txt", Text(20000, 2))};
         }},
        {"sound files between other files",
         [] {
             // Sample data as multimedia data of 2 or 4, 1 and 2 channels; a
             // noise file whose data stay stored; the codes switched back for
             // the text behind them.
             sound::WaveLayout tagged;
             tagged.extensible = true;
             tagged.listBefore = "INFOISFT";
             tagged.listAfter = "INFOICMTodd";
             return std::vector<SourceEntry>{
                 File("intro.txt", Text(6000, 41)),
                 File("stereo16.wav", sound::WaveFile(sound::Pcm(0.4, 2, 16, 42), 2, 16)),
                 File("mono8.wav", sound::WaveFile(sound::Pcm(0.5, 1, 8, 43), 1, 8)),
                 File("noise.wav", sound::WaveFile(RandomBytes(30000, 44), 2, 16)),
                 File("tagged.wav", sound::WaveFile(sound::Pcm(0.3, 1, 16, 45), 1, 16, tagged)),
                 File("outro.txt", Text(6000, 46))};
         }},
        {"sampled data without a header, pictures, and sound inside other data",
         [] {
             // Multimedia data found by content, of 1 to 4 channels; a
             // flat-colour picture and text that stay LZ data between them.
             std::vector<uint8_t> mixed = pack_inputs::Text(20000, 51);
             const std::vector<uint8_t> inner = sound::Pcm(0.3, 2, 16, 52);
             mixed.insert(mixed.end(), inner.begin(), inner.end());
             const std::vector<uint8_t> tail = pack_inputs::ExecutableLike(20000, 53);
             mixed.insert(mixed.end(), tail.begin(), tail.end());
             const pictures::Picture photo = pictures::PhotoLike(120, 90, 54);
             return std::vector<SourceEntry>{
                 File("tones8.pcm", sound::Pcm(0.4, 1, 8, 55)),
                 File("tones16.raw", sound::Pcm(0.3, 2, 16, 56)),
                 File("tones24.pcm", sound::Pcm(0.3, 1, 24, 57)),
                 File("photo.bmp", pictures::BmpFile(photo, 24)),
                 File("photo32.bmp", pictures::BmpFile(photo, 32)),
                 File("graphics.bmp", pictures::BmpFile(pictures::FlatGraphics(120, 90, 58), 24)),
                 File("mixed.dat", mixed)};
         }},
        {"many small files",
         [] {
             std::vector<SourceEntry> v{Folder("docs")};
             for (int i = 0; i < 150; ++i)
             {
                 char name[32];
                 std::snprintf(name, sizeof name, "docs\\page%03d.htm", i);
                 v.push_back(File(name, Text(50 + (i * 37) % 900, 100 + i % 7),
                                  0x58A46800u + (uint32_t)(i / 30) * 32 + (uint32_t)(i % 30)));
             }
             return v;
         }},
    };
}

struct Mode
{
    const char* name;
    int level;
    bool solid;
    bool encrypt;
};

const Mode kModes[] = {
    {"stored", 0, false, false},          {"fastest", 1, false, false},
    {"fast solid", 2, true, false},       {"normal", 3, false, false},
    {"good solid", 4, true, false},       {"best", 5, false, false},
    {"best solid", 5, true, false},       {"normal encrypted", 3, false, true},
    {"fastest solid encrypted", 1, true, true}, {"best solid encrypted", 5, true, true},
};

TEST_F(RoundTrip, EveryInputInEveryModeComesBackUnchanged)
{
    for (const Input& input : Inputs())
    {
        std::vector<SourceEntry> entries = input.make();
        for (const Mode& mode : kModes)
        {
            SCOPED_TRACE(std::string(input.name) + ", " + mode.name);
            pack::WriteOptions options;
            options.level = mode.level;
            options.solid = mode.solid;
            options.encrypt = mode.encrypt;
            options.password = kPassword;
            Check(entries, options);
        }
    }
}

TEST_F(RoundTrip, CompressibleEntriesAreCompressedAndRandomOnesStored)
{
    // Small entries are compressed whole before the choice; large ones are
    // judged by their first part.
    for (uint32_t size : {40000u, 300000u})
    {
        std::vector<SourceEntry> entries = {File("a.txt", pack_inputs::Text(size, 1)),
                                            File("noise.bin", pack_inputs::RandomBytes(size, 9)),
                                            File("b.txt", pack_inputs::Text(size, 2))};
        for (int level = 1; level <= 5; ++level)
        {
            SCOPED_TRACE(std::to_string(size) + " bytes, level " + std::to_string(level));
            pack::WriteOptions options;
            options.level = level;
            options.solid = true;
            std::vector<pack::WrittenEntry> written;
            Check(entries, options, &written);
            ASSERT_EQ(written.size(), 3u);
            EXPECT_EQ(written[0].method, 0x30 + level);
            EXPECT_LT(written[0].packedSize, size / 3);
            EXPECT_EQ(written[1].method, 0x30);
            EXPECT_EQ(written[1].packedSize, size);
            // The entry after the stored one continues the stream of the first.
            EXPECT_EQ(written[2].method, 0x30 + level);
            EXPECT_LT(written[2].packedSize, size / 3);
        }
    }
}

TEST_F(RoundTrip, FillerBehindAnEntrysLastSymbolKeepsTheNextSolidEntrysTables)
{
    // The middle entry repeats a piece of the first and codes as one match.
    // A code made for that entry alone (no codes for unused symbols) gives
    // 269 and the match symbol one bit each, 269 the all-zero code: the zero
    // padding of an encrypted entry would announce a code-length block to
    // the decoder's end-of-entry check, and the next solid entry would be
    // decoded with tables read from padding.
    std::vector<uint8_t> noise = pack_inputs::RandomBytes(30000, 21);
    std::vector<uint8_t> text = pack_inputs::Text(5000, 22);
    for (int level = 1; level <= 5; ++level)
    {
        for (size_t length = 40; length <= 110; length += 7)
        {
            SCOPED_TRACE("level " + std::to_string(level) + ", piece of " + std::to_string(length));
            CheckEncodedStream(level, {noise,
                                       std::vector<uint8_t>(noise.begin() + 1000,
                                                            noise.begin() + 1000 + (ptrdiff_t)length),
                                       text},
                               true);
        }
    }
}

TEST_F(RoundTrip, EncoderCompressesEveryEntryWholeWhenAskedForTheStream)
{
    // A large entry that does not shrink is still coded whole when the
    // stream is asked for, and the solid entry after it continues from it.
    std::vector<uint8_t> noise = pack_inputs::RandomBytes(300000, 23);
    std::vector<uint8_t> text = pack_inputs::Text(200000, 24);
    for (int level = 1; level <= 5; ++level)
    {
        SCOPED_TRACE(level);
        CheckEncodedStream(level, {text, noise, text}, false);
    }
}

TEST_F(RoundTrip, AnEntryStoredAfterTheWindowMovedOnIsNotInTheNextEntrysWindow)
{
    // Past a few megabytes the encoder drops the front of its buffer when an
    // entry begins. An entry that does not shrink is then stored, and the
    // encoder's window must be the one before it again: the third entry
    // repeats the second, which the decoder's window never held.
    std::vector<uint8_t> noise = pack_inputs::RandomBytes(50000, 41);
    std::vector<SourceEntry> entries = {File("a.txt", pack_inputs::Text(6000000, 42)),
                                        File("b.bin", noise), File("c.bin", noise)};
    for (int level : {1, 3, 5})
    {
        SCOPED_TRACE(level);
        pack::WriteOptions options;
        options.level = level;
        options.solid = true;
        std::vector<pack::WrittenEntry> written;
        Check(entries, options, &written);
        ASSERT_EQ(written.size(), 3u);
        EXPECT_EQ(written[1].method, 0x30);
    }
}

TEST_F(RoundTrip, AnEntryLongerThanTheEncodersBufferComesBackUnchanged)
{
    // The encoder holds the window and some 32 MiB besides; a longer entry
    // is read, parsed and written in pieces.
    std::vector<uint8_t> data = pack_inputs::Repetitive(36u << 20, 43);
    pack::WriteOptions options;
    options.level = 1;
    Check({File("long.dat", data)}, options);
}

TEST_F(RoundTrip, SolidArchiveSharesTheWindowAcrossEntries)
{
    // The second file repeats the first: in a solid archive it costs almost
    // nothing, on its own it costs as much as the first.
    std::vector<uint8_t> text = pack_inputs::Text(60000, 4);
    std::vector<SourceEntry> entries = {File("one.txt", text), File("two.txt", text)};
    for (bool solid : {false, true})
    {
        pack::WriteOptions options;
        options.level = 3;
        options.solid = solid;
        std::vector<pack::WrittenEntry> written;
        Check(entries, options, &written);
        if (solid)
        {
            EXPECT_LT(written[1].packedSize, 200u);
        }
        else
        {
            EXPECT_GT(written[1].packedSize, written[0].packedSize * 9 / 10);
        }
    }
}

TEST_F(RoundTrip, EncryptedPackedSizesAreWholeBlocks)
{
    std::vector<SourceEntry> entries;
    for (int i = 1; i <= 40; ++i)
        entries.push_back(File("f" + std::to_string(i), pack_inputs::Text(i * 13, i)));
    pack::WriteOptions options;
    options.level = 5;
    options.solid = true;
    options.encrypt = true;
    options.password = kPassword;
    std::vector<pack::WrittenEntry> written;
    Check(entries, options, &written);
    for (const auto& w : written)
        EXPECT_EQ(w.packedSize % 16, 0u) << w.name;
}

// Random inputs of random shapes in random modes, from fixed seeds.
// The reference decoder, written apart from the setup program's, reads the
// multimedia data the encoder writes for every kind of sampled data, in a
// solid stream that switches between them and LZ data, at every level.
TEST_F(RoundTrip, TheReferenceDecoderReadsTheMultimediaDataWritten)
{
    const pictures::Picture photo = pictures::PhotoLike(100, 80, 61);
    const std::vector<std::vector<uint8_t>> contents = {
        pack_inputs::Text(30000, 62),
        sound::Pcm(0.3, 2, 16, 63),
        pictures::BmpFile(photo, 24),
        sound::Pcm(0.3, 1, 8, 64),
        pictures::BmpFile(photo, 32),
        sound::Pcm(0.2, 1, 24, 65),
        pack_inputs::ExecutableLike(30000, 66),
    };
    const uint32_t kChannelSymbols = 257;
    for (int level = 1; level <= 5; ++level)
    {
        SCOPED_TRACE("level " + std::to_string(level));
        pack::Rar20Encoder encoder(level, true, true);
        reference::Decoder decoder;
        std::vector<uint8_t> expected;
        uint32_t channelsSeen = 0; // bit n: a multimedia block of n channels
        for (size_t i = 0; i < contents.size(); ++i)
        {
            const std::vector<uint8_t>& data = contents[i];
            const std::vector<uint8_t> packed = encoder.Encode(data.data(), data.size(), i > 0);
            for (const std::vector<uint8_t>& lengths : encoder.LastBlockLengths())
                if (lengths.size() % kChannelSymbols == 0)
                    channelsSeen |= 1u << (lengths.size() / kChannelSymbols);
            reference::DecodeEntry(&decoder, packed.data(), packed.size(), (int32_t)data.size(),
                                   i > 0);
            expected.insert(expected.end(), data.begin(), data.end());
        }
        EXPECT_TRUE(decoder.output == expected)
            << decoder.output.size() << " bytes decoded, " << expected.size() << " written";
        // Multimedia data of 1, 2 or 4, 3 and 4 channels went through.
        EXPECT_TRUE(channelsSeen & (1u << 3)) << channelsSeen;
        EXPECT_TRUE(channelsSeen & ((1u << 2) | (1u << 4))) << channelsSeen;
    }
}

// Small pages of a solid stream go on with the tables in force: no
// code-length block each, so the decoder builds no tables for them. Both
// decoders read the stream to the last byte and agree on every piece of
// state, through the edges of the end-of-entry check: a one-byte entry of
// fewer than five packed bytes, a compressed entry of 0 bytes (no packed
// data), and machine code after them that needs tables of its own, sent at
// the start of its entry.
TEST(SolidStream, SmallEntriesGoOnWithTheTablesInForce)
{
    using Bytes = std::vector<uint8_t>;
    const int kPages = 30;
    for (int level = 1; level <= 5; ++level)
    {
        SCOPED_TRACE("level " + std::to_string(level));
        pack::Rar20Encoder encoder(level, true);
        decoding::TwinDecoders twins;
        size_t pageBlocks = 0, blocks = 0, entries = 0;
        auto entry = [&](const Bytes& data, bool solid, const char* what) -> Bytes
        {
            SCOPED_TRACE(what);
            Bytes packed = encoder.Encode(data.data(), data.size(), solid);
            blocks += encoder.LastBlockLengths().size();
            ++entries;
            EXPECT_TRUE(twins.Decode(packed, (int32_t)data.size(), solid) == data);
            return packed;
        };
        entry(pack_inputs::Text(20000, 71), false, "first page");
        for (int i = 0; i < kPages; ++i)
        {
            entry(pack_inputs::Text(60 + (size_t)(i * 37) % 900, 72 + (uint64_t)i % 5), true, "page");
            pageBlocks += encoder.LastBlockLengths().size();
        }
        EXPECT_EQ(pageBlocks, 0u);
        EXPECT_LT(entry({'x'}, true, "one byte").size(), 5u);
        EXPECT_TRUE(encoder.LastBlockLengths().empty());
        // A compressed entry of no bytes has no packed data either.
        EXPECT_TRUE(twins.Decode({}, 0, true).empty());
        entry(pack_inputs::ExecutableLike(20000, 73), true, "machine code");
        EXPECT_FALSE(encoder.LastBlockLengths().empty());
        entry({'y', 'z'}, true, "two bytes");
        entry(pack_inputs::Text(400, 74), true, "a page after the machine code");
        EXPECT_LT(blocks, entries / 4);
    }
}

// The best level parses 4 KiB at a time, and its blocks end at a block's
// worth of symbols within that: the symbols past the end open the next
// block, whose matches go on from the history as the block before leaves it.
// Both decoders read such blocks back: barely compressible sound as LZ data
// (most of its blocks end so), in a solid stream with text after it.
TEST(SolidStream, BlocksEndingWithinTheBestLevelsStepReadBack)
{
    pack::Rar20Encoder encoder(5, true);
    decoding::TwinDecoders twins;
    const std::vector<uint8_t> entries[] = {sound::Pcm(2.0, 2, 16, 76),
                                            pack_inputs::Text(200000, 77)};
    bool solid = false;
    for (const std::vector<uint8_t>& data : entries)
    {
        const std::vector<uint8_t> packed = encoder.Encode(data.data(), data.size(), solid);
        EXPECT_TRUE(twins.Decode(packed, (int32_t)data.size(), solid) == data) << data.size();
        solid = true;
    }
}

// Entries of a solid stream at the best level that end inside repeats: the
// match finder reaches their last positions before the bytes after them are
// there. Over two letters every string repeats earlier ones far into its
// bytes, and the entries after go on in ways not seen yet; among them entries
// taken back (stored instead), whose positions the next entry's other bytes
// take. Both decoders read the stream back.
TEST(SolidStream, EntriesEndingInsideRepeatsReadBack)
{
    using Bytes = std::vector<uint8_t>;
    pack_inputs::Random r(83);
    pack::Rar20Encoder encoder(5, true);
    decoding::TwinDecoders twins;
    bool solid = false;
    for (int i = 0; i < 120; ++i)
    {
        SCOPED_TRACE(i);
        Bytes data(20 + r.Below(2000));
        for (uint8_t& b : data)
            b = (uint8_t)('a' + r.Below(2));
        const Bytes packed = encoder.Encode(data.data(), data.size(), solid);
        if (i % 7 == 3)
        {
            encoder.Rollback(false);
            continue;
        }
        ASSERT_TRUE(twins.Decode(packed, (int32_t)data.size(), solid) == data) << data.size();
        solid = true;
    }
}

TEST_F(RoundTrip, RandomInputsFromFixedSeeds)
{
    for (uint64_t seed = 1; seed <= 24; ++seed)
    {
        SCOPED_TRACE(seed);
        pack_inputs::Random r(seed);
        std::vector<SourceEntry> entries;
        int files = 1 + (int)r.Below(6);
        for (int i = 0; i < files; ++i)
        {
            size_t size = r.Below(4) == 0 ? r.Below(40) : r.Below(90000);
            std::vector<uint8_t> data;
            switch (r.Below(4))
            {
            case 0: data = pack_inputs::Text(size, seed * 10 + i); break;
            case 1: data = pack_inputs::ExecutableLike(size, seed * 10 + i); break;
            case 2: data = pack_inputs::RandomBytes(size, seed * 10 + i); break;
            default: data = pack_inputs::Repetitive(size, seed * 10 + i); break;
            }
            entries.push_back(File("file" + std::to_string(i) + ".dat", data));
        }
        pack::WriteOptions options;
        options.level = 1 + (int)r.Below(5);
        options.solid = r.Below(2) != 0;
        options.encrypt = r.Below(3) == 0;
        options.password = "seed" + std::to_string(seed);
        Check(entries, options);
    }
}

// Multimedia data is kept only where it makes the archive smaller: a
// picture of flat colours (whose pixels look sampled, but LZ data codes them
// best) packs no larger than with --multimedia off, alone the same bytes; a
// photo-like picture packs smaller.
TEST(BuildArchive, MultimediaDataOnlyWhereItMakesTheArchiveSmaller)
{
    const std::vector<uint8_t> graphics =
        pictures::BmpFile(pictures::FlatGraphics(400, 300, 61), 24);
    const std::vector<uint8_t> photo = pictures::BmpFile(pictures::PhotoLike(200, 150, 62), 24);
    struct Case
    {
        const char* what;
        std::vector<SourceEntry> entries;
        enum { kSame, kNoLarger, kSmaller } expected; // with multimedia data
    };
    const Case cases[] = {
        {"flat colours", {File("graphics.bmp", graphics)}, Case::kSame},
        {"flat colours after text", {File("a.txt", pack_inputs::Text(30000, 63)), File("graphics.bmp", graphics)},
         Case::kNoLarger},
        {"photo", {File("photo.bmp", photo)}, Case::kSmaller},
    };
    for (const Case& c : cases)
    {
        for (int level : {1, 3, 5})
        {
            for (bool solid : {false, true})
            {
                SCOPED_TRACE(std::string(c.what) + " -m" + std::to_string(level) +
                             (solid ? " solid" : ""));
                pack::WriteOptions options;
                options.level = level;
                options.solid = solid;
                std::vector<uint8_t> on, off;
                std::string error;
                ASSERT_TRUE(pack::BuildArchive(c.entries, options, &on, &error)) << error;
                options.multimedia = false;
                ASSERT_TRUE(pack::BuildArchive(c.entries, options, &off, &error)) << error;
                if (c.expected == Case::kSame)
                    EXPECT_TRUE(on == off) << on.size() << " against " << off.size();
                else if (c.expected == Case::kNoLarger)
                    EXPECT_LE(on.size(), off.size());
                else
                    EXPECT_LT(on.size(), off.size());
            }
        }
    }
}

// A file that cannot be read stops the archive, and the caller hears why.
TEST(BuildArchive, ReportsWhatStopsTheArchive)
{
    TempDir dir;
    WriteFileBytes(dir.Join("short.bin"), Bytes("abc"));
    struct Case
    {
        const char* what;
        std::string path;
        uint64_t size; // as the folder was read
        const char* message;
    };
    const Case cases[] = {
        {"missing", tool_runner::Native(dir.Join("missing.bin")), 3, "cannot open"},
        {"shorter than when the folder was read", tool_runner::Native(dir.Join("short.bin")), 5,
         "changed while it was read"},
    };
    for (const Case& c : cases)
    {
        for (int level : {0, 3})
        {
            pack::SourceEntry entry;
            entry.name = "file.bin";
            entry.sourcePath = c.path;
            entry.sourceSize = c.size;
            pack::WriteOptions options;
            options.level = level;
            std::vector<uint8_t> archive;
            std::string error;
            EXPECT_FALSE(pack::BuildArchive({entry}, options, &archive, &error))
                << c.what << " -m" << level;
            EXPECT_NE(std::string::npos, error.find(c.message))
                << c.what << " -m" << level << ": " << error;
        }
    }
}
} // namespace
