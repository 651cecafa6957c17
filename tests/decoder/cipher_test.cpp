// The cipher's structure: key setup, the block transform in both directions,
// the key words' evolution, and how ReadPacked and the driver apply it. These
// hold for any substitution table; the real archive with a password checks
// the published one (see the fixture tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/build_settings.h"
#include "extract/archive.h"
#include "extract/cipher.h"
#include "extract/context.h"
#include "pack/encrypt.h"
#include "setup/languages.h"
#include "tests/decoder/decode_runner.h"
#include "tests/support/test_support.h"

using namespace testing_support;
using Data = std::vector<uint8_t>;

namespace
{
struct ContextDeleter
{
    void operator()(ExtractionContext* c) const { free(c); }
};
using ContextPtr = std::unique_ptr<ExtractionContext, ContextDeleter>;

ContextPtr Prepared(const std::string& password)
{
    ContextPtr c((ExtractionContext*)calloc(1, sizeof(ExtractionContext)));
    BuildCrcTable(c.get());
    PrepareCipher(c.get(), password.c_str());
    return c;
}

Data Pattern(size_t n, uint32_t seed)
{
    Data b(n);
    for (auto& x : b)
    {
        seed = seed * 1664525u + 1013904223u;
        x = (uint8_t)(seed >> 23);
    }
    return b;
}

// A second key setup, written from the description of the cipher alone.
struct ReferenceCipher
{
    uint32_t crc[256];
    uint32_t key[4] = {0xD3A3B879u, 0x3F6D12F7u, 0x7515A235u, 0xA4E7F123u};
    uint8_t table[256];

    explicit ReferenceCipher(const std::string& password)
    {
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (c & 1 ? 0xEDB88320u : 0);
            crc[i] = c;
        }
        memcpy(table, StandardSubstitutionTable, 256);
        uint8_t p[256] = {};
        memcpy(p, password.data(), password.size());
        size_t length = password.size();
        for (uint32_t j = 0; j < 256; ++j)
            for (size_t i = 0; i < length; i += 2)
            {
                uint8_t x = (uint8_t)crc[(uint8_t)(p[i] - j)];
                uint8_t y = (uint8_t)crc[(uint8_t)(p[i + 1] + j)];
                for (uint32_t s = 1; x != y; ++s, ++x)
                    std::swap(table[x], table[(uint8_t)(x + i + s)]);
            }
        for (size_t offset = 0; offset < length; offset += 16)
            Encipher(p + offset);
    }
    static uint32_t Rotl(uint32_t x, int n) { return x << n | x >> (32 - n); }
    static uint32_t Word(const uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24; }
    uint32_t Sub(uint32_t x) const
    {
        uint32_t r = 0;
        for (int n = 0; n < 4; ++n)
            r |= (uint32_t)table[(x >> (8 * n)) & 0xFF] << (8 * n);
        return r;
    }
    void Encipher(uint8_t* b)
    {
        uint32_t w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = Word(b + 4 * i) ^ key[i];
        for (int r = 0; r < 32; ++r)
        {
            uint32_t t1 = (w[2] + Rotl(w[3], 11)) ^ key[r & 3];
            uint32_t t2 = (w[3] ^ Rotl(w[2], 17)) + key[r & 3];
            uint32_t c = w[0] ^ Sub(t1), d = w[1] ^ Sub(t2);
            w[0] = w[2];
            w[1] = w[3];
            w[2] = c;
            w[3] = d;
        }
        const uint32_t out[4] = {w[2] ^ key[0], w[3] ^ key[1], w[0] ^ key[2], w[1] ^ key[3]};
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k)
                b[4 * i + k] = (uint8_t)(out[i] >> (8 * k));
        for (int k = 0; k < 16; ++k)
            key[k & 3] ^= crc[b[k]];
    }
};

const char* const kPasswords[] = {
    "a",                          // one character: paired with the zero after it
    "abc",                        // odd length
    "Crvn",                       // the shipped length
    "sixteen-chars-16",           // exactly one block in the key setup
    "seventeen-chars-7",          // two blocks, the second mostly zeros
    "\xFF\x80 high bytes \xE4",   // bytes above 127 are unsigned
    "0123456789012345678901234567890123456789012345678901234567890123"
    "012345678901234567890123456789012345678901234567890123456789012", // 127
};

TEST(Cipher, KeySetupMatchesASecondImplementation)
{
    for (const char* password : kPasswords)
    {
        SCOPED_TRACE(password);
        ContextPtr c = Prepared(password);
        ReferenceCipher ref(password);
        EXPECT_EQ(0, memcmp(c->cipherSubstitution, ref.table, 256));
        EXPECT_EQ(0, memcmp(c->cipherKey, ref.key, sizeof ref.key));
    }
}

TEST(Cipher, ASetupStartsAfresh)
{
    ContextPtr first = Prepared("sixteen-chars-16");
    ContextPtr again = Prepared("other");
    uint8_t block[16] = {};
    DecipherBlock(again.get(), block);
    PrepareCipher(again.get(), "sixteen-chars-16");
    EXPECT_EQ(0, memcmp(again->cipherKey, first->cipherKey, 16));
    EXPECT_EQ(0, memcmp(again->cipherSubstitution, first->cipherSubstitution, 256));
}

TEST(Cipher, DecipheringGivesBackThePlainBlocksWithEqualKeyWords)
{
    for (const char* password : kPasswords)
    {
        // Equal plain blocks encipher differently: the key moves on.
        Data zeros(32, 0);
        ContextPtr z = Prepared(password);
        EncipherBlock(z.get(), &zeros[0]);
        EncipherBlock(z.get(), &zeros[16]);
        EXPECT_NE(Data(zeros.begin(), zeros.begin() + 16), Data(zeros.begin() + 16, zeros.end()));

        for (size_t blocks : {1u, 2u, 300u})
        {
            SCOPED_TRACE(std::string(password) + ", blocks " + std::to_string(blocks));
            Data plain = Pattern(16 * blocks, (uint32_t)blocks);
            Data data = plain;
            ContextPtr writer = Prepared(password);
            ContextPtr reader = Prepared(password);
            for (size_t i = 0; i < blocks; ++i)
                EncipherBlock(writer.get(), &data[16 * i]);
            EXPECT_NE(data, plain);

            for (size_t i = 0; i < blocks; ++i)
                DecipherBlock(reader.get(), &data[16 * i]);
            EXPECT_EQ(data, plain);
            EXPECT_EQ(0, memcmp(writer->cipherKey, reader->cipherKey, 16));
        }
    }
}

TEST(Cipher, SetupsInOneContextMatchFreshOnes)
{
    // One context prepared again and again, as the driver does entry after
    // entry: repeated, changed, prefix and extended passwords, with blocks
    // deciphered in between.
    ContextPtr c = Prepared("abc");
    const char* const sequence[] = {"abc", "abcd", "abc", "abc", "ab", "", "ab", "abc"};
    for (const char* password : sequence)
    {
        SCOPED_TRACE(password);
        uint8_t block[16] = {1, 2, 3};
        DecipherBlock(c.get(), block);
        PrepareCipher(c.get(), password);
        ReferenceCipher ref(password);
        EXPECT_EQ(0, memcmp(c->cipherSubstitution, ref.table, 256));
        EXPECT_EQ(0, memcmp(c->cipherKey, ref.key, sizeof ref.key));
        Data plain = Pattern(64, 3), data = plain;
        ContextPtr fresh = Prepared(password);
        for (int b = 0; b < 4; ++b)
            EncipherBlock(fresh.get(), &data[16 * b]);
        for (int b = 0; b < 4; ++b)
            DecipherBlock(c.get(), &data[16 * b]);
        EXPECT_EQ(data, plain);
    }
}

TEST(Cipher, BlocksDecipheredTogetherEqualBlocksOneByOne)
{
    for (uint32_t count : {0u, 1u, 2u, 3u, 4u, 5u, 33u})
    {
        SCOPED_TRACE(count);
        Data cipherText = Pattern(16 * count, count + 10);
        Data together = cipherText, single = cipherText;
        ContextPtr a = Prepared("Crvn");
        ContextPtr b = Prepared("Crvn");
        DecipherBlocks(a.get(), together.data(), count);
        for (uint32_t i = 0; i < count; ++i)
            DecipherBlock(b.get(), &single[16 * i]);
        EXPECT_EQ(together, single);
        EXPECT_EQ(0, memcmp(a->cipherKey, b->cipherKey, 16));
    }
}

TEST(Cipher, SubstituteWordReplacesEachByteInItsPlace)
{
    ContextPtr c = Prepared("Crvn");
    const uint8_t* s = c->cipherSubstitution;
    for (uint32_t x : {0x00000000u, 0x01020304u, 0xFF00FF00u, 0xDEADBEEFu})
    {
        uint32_t want = s[x & 0xFF] | s[(x >> 8) & 0xFF] << 8 | s[(x >> 16) & 0xFF] << 16 |
                        (uint32_t)s[x >> 24] << 24;
        EXPECT_EQ(SubstituteWord(c.get(), x), want);
    }
    // The working table stays a permutation after the setup.
    Data sorted(s, s + 256);
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(sorted[i], i);
}

// ReadPacked on an encrypted entry's data: what a reader gets back for each
// cipher version, and for deliveries of several sizes.
class PackedReads : public ::testing::Test
{
  protected:
    void Open(const Data& stored, int32_t packedSize, int32_t cipherVersion)
    {
        run_.OpenPacked(stored);
        ctx()->packedLeft = packedSize;
        ctx()->cipherVersion = cipherVersion;
        if (cipherVersion != 0)
            PrepareCipher(ctx(), "Crvn");
    }
    ExtractionContext* ctx() { return run_.context(); }
    decoding::DecodeRunner run_;
};

TEST_F(PackedReads, VersionsBelow20PassTheDataUnchanged)
{
    Data plain = Pattern(64, 5);
    Data stored = plain;
    pack::EncryptPacked("Crvn", stored.data(), stored.size());
    struct Case
    {
        int32_t version;
        bool deciphered;
    };
    for (Case k : {Case{0, false}, Case{1, false}, Case{15, false}, Case{19, false},
                   Case{20, true}, Case{29, true}})
    {
        SCOPED_TRACE("version " + std::to_string(k.version));
        Open(stored, 64, k.version);
        Data got(64);
        ASSERT_EQ(ReadPacked(ctx(), got.data(), 64), 64);
        EXPECT_EQ(got, k.deciphered ? plain : stored);
    }
}

TEST_F(PackedReads, DeliveriesKeepTheKeyGoingAndDecipherAPartialLastBlockWhole)
{
    Data plain = Pattern(96, 8);
    Data stored = plain;
    pack::EncryptPacked("Crvn", stored.data(), stored.size());
    // The entry's packed size ends 8 bytes into the sixth block. The caller's
    // buffer already holds that block's last 8 enciphered bytes, so a whole
    // deciphered block gives back the plain bytes there too.
    struct Case
    {
        const char* what;
        std::vector<int32_t> requests;
        std::vector<int32_t> delivered;
    };
    const Case cases[] = {
        {"one request", {8192}, {88}},
        {"whole blocks, then the rest", {32, 16, 8160}, {32, 16, 40}},
        {"after the end nothing", {96, 16}, {88, 0}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        Open(stored, 88, 20);
        Data buffer(8192 + 16, 0);
        std::copy(stored.begin() + 88, stored.end(), buffer.begin() + 88);
        int32_t at = 0;
        for (size_t i = 0; i < k.requests.size(); ++i)
        {
            int32_t n = ReadPacked(ctx(), buffer.data() + at, k.requests[i]);
            EXPECT_EQ(n, k.delivered[i]);
            at += n;
        }
        EXPECT_EQ(Data(buffer.begin(), buffer.begin() + 96), plain);
        ContextPtr all = Prepared("Crvn");
        Data copy = stored;
        for (int b = 0; b < 6; ++b)
            DecipherBlock(all.get(), &copy[16 * b]);
        EXPECT_EQ(0, memcmp(ctx()->cipherKey, all->cipherKey, 16)) << "six blocks deciphered";
    }
}

// Whole runs of the driver on archives made here: the password of the run
// deciphers entries flagged as encrypted, from version 20 on.
class EncryptedEntries : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ResetExtractionGlobals();
        target_ = dir_.Join("out");
        MakeDirectory(target_);
    }
    int Extract(const Data& archive, const char* password)
    {
        std::string path = dir_.Join("setup.bin");
        WriteFileBytes(path, archive);
        char buffer[260];
        strcpy(buffer, target_.c_str());
        return ExtractPayloadWithPassword(ui_.window(), path.c_str(), buffer, password);
    }
    TempDir dir_;
    std::string target_;
    UiRecorder ui_;
};

TEST_F(EncryptedEntries, AStoredEntryDropsTheFillerOfItsLastBlock)
{
    const Data content = Data({'s', 'e', 'c', 'r', 'e', 't', ' ', 'd', 'a', 't', 'a', ' ',
                                 'o', 'f', ' ', '2', '0', 'b', '!', '\n'});
    Data packed = content;
    packed.resize(32, 0xEE); // filler up to whole blocks
    pack::EncryptPacked("Crvn", packed.data(), packed.size());
    RawEntry e;
    e.name = "secret.txt";
    e.data = packed;
    e.unpackedSize = (uint32_t)content.size();
    e.crc = Crc32(content);
    e.flags = 0x8080 | 0x0004;
    e.unpackVersion = 20;

    ASSERT_EQ(Extract(ArchiveOf({e}), "Crvn"), 0);
    EXPECT_EQ(FileBytes(target_ + "\\secret.txt"), content);
    EXPECT_TRUE(ui_.boxes.empty());

    // Without the run's password the entry is not deciphered and fails.
    EXPECT_EQ(Extract(ArchiveOf({e}), ""), kExtractBadChecksum);
    EXPECT_FALSE(FileExists(target_ + "\\secret.txt"));
}

TEST_F(EncryptedEntries, VersionsBelow20AreWrittenAsStored)
{
    const Data content = Data(40, 'v');
    for (uint8_t version : {13, 15, 19})
    {
        SCOPED_TRACE(version);
        RawEntry e = StoredEntry("plain.txt", content);
        e.flags |= 0x0004;
        e.unpackVersion = version;
        ASSERT_EQ(Extract(ArchiveOf({e}), "Crvn"), 0);
        EXPECT_EQ(FileBytes(target_ + "\\plain.txt"), content);
    }
}

} // namespace
