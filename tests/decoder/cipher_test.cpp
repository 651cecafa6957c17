// The cipher's structure: key setup, the block transform in both directions,
// the key words' evolution, and how ReadPacked and the driver apply it. A
// known answer taken from the real archive with a password checks the cipher
// itself, table and all; the fixture tests decode that archive whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "extract/cipher.h"
#include "extract/context.h"
#include "extract/format.h"
#include "pack/encrypt.h"
#include "tests/support/test_support.h"

using namespace testing_support;
using Data = std::vector<uint8_t>;

namespace
{
struct PreparedCipher
{
    CrcTable crc;
    CipherState state = {};
    explicit PreparedCipher(const std::string& password)
    {
        BuildCrcTable(&crc);
        PrepareCipher(&state, &crc, password.c_str());
    }
    void Prepare(const std::string& password) { PrepareCipher(&state, &crc, password.c_str()); }
    bool SameKey(const PreparedCipher& other) const
    {
        return memcmp(state.key, other.state.key, sizeof state.key) == 0;
    }
};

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

// The first block of the enciphered entry of the fixture
// rar20-password-compressed.rar (password "password"), whose whole entry
// decodes to its checksum: the key words after the setup, the block as
// stored and as deciphered, and the key words after it. The setup and the
// rounds read the substitution table, so a wrong byte in it shows here
// without the fixture.
TEST(Cipher, KnownAnswerOfTheFixturesFirstBlock)
{
    const uint32_t keyAfterSetup[4] = {0xE916E9B7u, 0x906709BBu, 0xB0AF998Bu, 0x6DEBD1A5u};
    const uint32_t keyAfterBlock[4] = {0x72722B07u, 0x44DC3959u, 0xBFAF60BFu, 0xA251443Cu};
    const Data stored = {0xE3, 0xFF, 0x14, 0xB7, 0xE9, 0xB8, 0xC0, 0x71,
                         0x9C, 0x6B, 0x27, 0xB1, 0x56, 0x4F, 0xBA, 0x41};
    const Data plain = {0x09, 0x41, 0x50, 0x8D, 0x00, 0x00, 0x00, 0x00,
                        0x01, 0x0F, 0xBA, 0x12, 0x87, 0xFD, 0x05, 0x84};

    PreparedCipher reader("password");
    EXPECT_EQ(0, memcmp(reader.state.key, keyAfterSetup, sizeof keyAfterSetup));
    Data block = stored;
    DecipherBlock(&reader.state, block.data());
    EXPECT_EQ(block, plain);
    EXPECT_EQ(0, memcmp(reader.state.key, keyAfterBlock, sizeof keyAfterBlock));

    PreparedCipher writer("password");
    EncipherBlock(&writer.state, block.data());
    EXPECT_EQ(block, stored);
    EXPECT_EQ(0, memcmp(writer.state.key, keyAfterBlock, sizeof keyAfterBlock));
}

TEST(Cipher, SetupsFromDifferentPasswordsDiffer)
{
    // Passwords that share a prefix, differ only in a byte above 127, or
    // differ in their second block all key the cipher differently.
    const char* const alike[] = {"abc", "abd", "ab", "sixteen-chars-16", "sixteen-chars-16x",
                                 "\xE4", "\xE5"};
    for (size_t i = 0; i < sizeof alike / sizeof *alike; ++i)
        for (size_t j = i + 1; j < sizeof alike / sizeof *alike; ++j)
        {
            PreparedCipher a(alike[i]), b(alike[j]);
            EXPECT_FALSE(a.SameKey(b) && memcmp(a.state.substitution, b.state.substitution, 256) == 0)
                << alike[i] << " and " << alike[j];
        }
}

TEST(Cipher, DecipheringGivesBackThePlainBlocksWithEqualKeyWords)
{
    for (const char* password : kPasswords)
    {
        // Equal plain blocks encipher differently: the key moves on.
        Data zeros(32, 0);
        PreparedCipher z(password);
        EncipherBlock(&z.state, &zeros[0]);
        EncipherBlock(&z.state, &zeros[16]);
        EXPECT_NE(Data(zeros.begin(), zeros.begin() + 16), Data(zeros.begin() + 16, zeros.end()));

        for (size_t blocks : {1u, 2u, 300u})
        {
            SCOPED_TRACE(std::string(password) + ", blocks " + std::to_string(blocks));
            Data plain = Pattern(16 * blocks, (uint32_t)blocks);
            Data data = plain;
            PreparedCipher writer(password), reader(password);
            for (size_t i = 0; i < blocks; ++i)
                EncipherBlock(&writer.state, &data[16 * i]);
            EXPECT_NE(data, plain);

            for (size_t i = 0; i < blocks; ++i)
                DecipherBlock(&reader.state, &data[16 * i]);
            EXPECT_EQ(data, plain);
            EXPECT_TRUE(writer.SameKey(reader));
        }
    }
}

TEST(Cipher, SetupsInOneStateMatchFreshOnes)
{
    // One state prepared again and again, as the driver does entry after
    // entry (the last setup is kept): repeated, changed, prefix and extended
    // passwords, with blocks deciphered in between.
    PreparedCipher c("abc");
    const char* const sequence[] = {"abc", "abcd", "abc", "abc", "ab", "", "ab", "abc"};
    for (const char* password : sequence)
    {
        SCOPED_TRACE(password);
        uint8_t block[16] = {1, 2, 3};
        DecipherBlock(&c.state, block);
        c.Prepare(password);
        PreparedCipher fresh(password);
        EXPECT_TRUE(c.SameKey(fresh));
        EXPECT_EQ(0, memcmp(c.state.substitution, fresh.state.substitution, 256));
        Data plain = Pattern(64, 3), data = plain;
        for (int b = 0; b < 4; ++b)
            EncipherBlock(&fresh.state, &data[16 * b]);
        for (int b = 0; b < 4; ++b)
            DecipherBlock(&c.state, &data[16 * b]);
        EXPECT_EQ(data, plain);
    }
}

TEST(Cipher, ThePreparedPathIsTheFastestThisProcessorHas)
{
    EXPECT_TRUE(CipherPathAvailable(kCipherPathScalar));
    EXPECT_FALSE(CipherPathAvailable(-1));
    EXPECT_FALSE(CipherPathAvailable(kCipherPaths));
    PreparedCipher c("Crvn");
    ASSERT_TRUE(CipherPathAvailable(c.state.path));
    for (int32_t path = c.state.path + 1; path < kCipherPaths; ++path)
        EXPECT_FALSE(CipherPathAvailable(path)) << "path " << path;
}

TEST(Cipher, EveryPathDeciphersAsBlockByBlock)
{
    // Every path this processor has, against DecipherBlock one block at a
    // time: random passwords and ciphertext, counts around the groups' sizes
    // (2, 16) and the shortest rests that go through a whole group (12, 4),
    // a refill's 510 blocks, and the same blocks delivered in random pieces,
    // the last one ending inside a block.
    const uint32_t kCounts[] = {0,  1,  2,  3,  4,  7,  8,  9,  11, 12, 13, 15,
                                16, 17, 18, 20, 28, 31, 32, 33, 47, 48, 49, 510};
    const uint32_t kRandomTrials = 12;
    std::mt19937 random(20);
    for (int32_t path = 0; path < kCipherPaths; ++path)
    {
        if (!CipherPathAvailable(path))
            continue;
        std::vector<uint32_t> counts(std::begin(kCounts), std::end(kCounts));
        for (uint32_t i = 0; i < kRandomTrials; ++i)
            counts.push_back(random() % 700);
        for (uint32_t count : counts)
        {
            std::string password(1 + random() % 40, ' ');
            for (char& ch : password)
                ch = (char)(1 + random() % 255);
            SCOPED_TRACE("path " + std::to_string(path) + ", " + std::to_string(count) +
                         " blocks, password of " + std::to_string(password.size()));
            Data cipherText = Pattern(16 * count, (uint32_t)random());
            Data single = cipherText;
            PreparedCipher reference(password);
            for (uint32_t i = 0; i < count; ++i)
                DecipherBlock(&reference.state, &single[16 * i]);

            // All at once.
            Data together = cipherText;
            PreparedCipher a(password);
            a.state.path = path;
            DecipherBlocks(&a.state, together.data(), count);
            EXPECT_EQ(together, single);
            EXPECT_TRUE(a.SameKey(reference));

            // In pieces; the last piece's length is not a multiple of 16.
            Data pieces = cipherText;
            PreparedCipher b(password);
            b.state.path = path;
            uint32_t at = 0;
            while (count - at > 1)
            {
                uint32_t blocks = 1 + random() % (count - at - 1);
                DecipherDelivery(&b.state, &pieces[16 * at], (int32_t)(16 * blocks));
                at += blocks;
            }
            if (at < count)
                DecipherDelivery(&b.state, &pieces[16 * at], (int32_t)(1 + random() % 16));
            EXPECT_EQ(pieces, single);
            EXPECT_TRUE(b.SameKey(reference));
        }
    }
}

// ReadPacked on an encrypted entry's data: what a reader gets back for each
// cipher version, and for deliveries of several sizes.
class PackedReads : public ::testing::Test
{
  protected:
    ~PackedReads() override
    {
        CloseStream(context_->archiveFile);
        DestroyExtractionContext(context_);
    }
    void Open(const Data& stored, int32_t packedSize, int32_t cipherVersion)
    {
        CloseStream(context_->archiveFile);
        std::string path = dir_.Join("packed.bin");
        WriteFileBytes(path, stored);
        ctx()->archiveFile = OpenShared(path.c_str(), "rb", kShareDenyWrite);
        ASSERT_NE(ctx()->archiveFile, nullptr);
        ctx()->packedLeft = packedSize;
        ctx()->cipherVersion = cipherVersion;
        if (cipherVersion != 0)
            PrepareCipher(&ctx()->cipher, &ctx()->crc, "Crvn");
    }
    ExtractionContext* ctx() { return context_; }
    TempDir dir_;
    ExtractionContext* context_ = CreateExtractionContext();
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
        PreparedCipher all("Crvn");
        Data copy = stored;
        for (int b = 0; b < 6; ++b)
            DecipherBlock(&all.state, &copy[16 * b]);
        EXPECT_EQ(0, memcmp(ctx()->cipher.key, all.state.key, 16)) << "six blocks deciphered";
    }
}

// Whole runs of the driver on archives made here: the password of the run
// deciphers entries flagged as encrypted, from version 20 on.
class EncryptedEntries : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        target_ = dir_.Join("out");
        MakeDirectory(target_);
    }
    int Extract(const Data& archive, const char* password)
    {
        std::string path = dir_.Join("setup.bin");
        WriteFileBytes(path, archive);
        char buffer[260];
        strcpy(buffer, target_.c_str());
        extraction_.password = password;
        return extraction_.Run(&reports_, path, buffer);
    }
    TempDir dir_;
    std::string target_;
    ExtractionReports reports_;
    TestExtraction extraction_;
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
    e.flags = kFlagHasAddSize | kFileDictionary1M | kFileEncrypted;
    e.unpackVersion = kCipherVersion;

    ASSERT_EQ(Extract(ArchiveOf({e}), "Crvn"), 0);
    EXPECT_EQ(FileBytes(target_ + "\\secret.txt"), content);
    EXPECT_TRUE(reports_.Quiet());

    // Without the run's password the entry is not deciphered and fails.
    EXPECT_EQ(Extract(ArchiveOf({e}), ""), kExtractBadChecksum);
    EXPECT_FALSE(FileExists(target_ + "\\secret.txt"));
}

} // namespace
