// Which bytes of an entry the packer takes for sample data: the data chunk of
// PCM WAVE files in whole frames of 1 to 4 bytes, nothing else, however the
// bytes arrive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/wave_scanner.h"
#include "tools/reference/sound.h"

namespace
{
using Bytes = std::vector<uint8_t>;

const uint64_t kPlainHeader = 44; // RIFF, the 16-byte format chunk, the data chunk's header

std::vector<pack::SoundRegion> Scan(const Bytes& file, size_t piece, bool lookForSound = true)
{
    pack::WaveScanner scanner;
    scanner.Start(file.size(), lookForSound);
    for (size_t at = 0; at < file.size(); at += piece)
        scanner.Consume(file.data() + at, std::min(piece, file.size() - at));
    return scanner.Regions();
}

void SetLe32(Bytes* bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        (*bytes)[at + i] = (uint8_t)(value >> (8 * i));
}

struct Case
{
    const char* what;
    Bytes file;
    std::vector<pack::SoundRegion> expected;
};

std::vector<Case> Cases()
{
    const Bytes pcm(1000, 0x55); // 1000 bytes: whole frames of 1, 2 and 4 bytes
    sound::WaveLayout extensible;
    extensible.extensible = true;
    sound::WaveLayout tagged;
    tagged.listBefore = "INFOISFTodd"; // odd: a pad byte follows
    tagged.listAfter = "INFOICMT";
    sound::WaveLayout adpcm;
    adpcm.formatTag = 2;
    std::vector<Case> cases = {
        {"8-bit mono", sound::WaveFile(pcm, 1, 8), {{kPlainHeader, 1044, 1}}},
        {"16-bit stereo", sound::WaveFile(pcm, 2, 16), {{kPlainHeader, 1044, 4}}},
        {"8-bit with four channels", sound::WaveFile(pcm, 4, 8), {{kPlainHeader, 1044, 4}}},
        {"extensible PCM", sound::WaveFile(pcm, 2, 8, extensible), {{68, 1068, 2}}},
        {"chunks before and after the data", sound::WaveFile(pcm, 1, 16, tagged),
         {{kPlainHeader + 20, 1064, 2}}},
        {"not PCM", sound::WaveFile(pcm, 1, 16, adpcm), {}},
        {"24-bit samples", sound::WaveFile(pcm, 1, 24), {}},
        {"frames of 6 bytes", sound::WaveFile(pcm, 3, 16), {}},
        {"no WAVE", Bytes(2000, 'R'), {}},
    };
    // A data chunk claiming more than the file holds ends at the file's end,
    // in whole frames.
    Bytes cut = sound::WaveFile(pcm, 2, 16);
    cut.resize(cut.size() - 3);
    SetLe32(&cut, 4, 0xFFFFFFF0u);
    cases.push_back({"cut short", cut, {{kPlainHeader, 1040, 4}}});
    // A file written as a stream: the RIFF size never filled in.
    Bytes streamed = sound::WaveFile(pcm, 1, 8);
    SetLe32(&streamed, 4, 0);
    cases.push_back({"RIFF size 0", streamed, {{kPlainHeader, 1044, 1}}});
    // A chunk whose size runs past the RIFF chunk hides what follows.
    Bytes hidden = sound::WaveFile(pcm, 1, 8);
    SetLe32(&hidden, 16, 0x7FFFFFFF);
    cases.push_back({"format chunk past the end", hidden, {}});
    return cases;
}

TEST(WaveScanner, FindsTheSampleDataOfPcmWaveFilesOnly)
{
    for (const Case& c : Cases())
    {
        for (size_t piece : {c.file.size(), (size_t)1, (size_t)7})
        {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            std::vector<pack::SoundRegion> got = Scan(c.file, piece);
            ASSERT_EQ(got.size(), c.expected.size());
            for (size_t i = 0; i < got.size(); ++i)
            {
                EXPECT_EQ(got[i].begin, c.expected[i].begin);
                EXPECT_EQ(got[i].end, c.expected[i].end);
                EXPECT_EQ(got[i].frameBytes, c.expected[i].frameBytes);
            }
        }
    }
    EXPECT_TRUE(Scan(sound::WaveFile(Bytes(100, 1), 1, 8), 100, false).empty());
}
} // namespace
