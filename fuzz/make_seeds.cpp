// Writes the seed inputs of the fuzz targets: hand-made packed streams that
// reach literals, every match class, new code-length blocks in the data and
// behind the last symbol, multimedia data of one to four channels and
// switches between it and LZ data, solid chains, refills, archives with
// stored, compressed, solid, encrypted and directory entries, and
// uninstaller's lists: of those entries, and of deeper folders with names
// close to refused ones and sizes past 16 bits.
//
// Usage: make_seeds DECODE_DIR CIPHER_DIR EXTRACT_DIR UNINSTALL_LIST_DIR
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/build_settings.h"
#include "common/uninstall_list.h"
#include "pack/archive_writer.h"
#include "pack/encrypt.h"
#include "pack/uninstaller.h"
#include "tools/reference/sound.h"
#include "tools/reference/stream_writer.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// The archive of the entries; a build that fails ends the program.
std::vector<uint8_t> Archive(const std::vector<pack::SourceEntry>& entries,
                             const pack::WriteOptions& options)
{
    std::vector<uint8_t> archive;
    std::string error;
    if (!pack::BuildArchive(entries, options, &archive, &error))
    {
        std::fprintf(stderr, "make_seeds: %s\n", error.c_str());
        std::exit(1);
    }
    return archive;
}

struct Entry
{
    Bytes content;
    Bytes packed;
    bool solid = false;
};

// Greedy matching over the last 4 KiB, with every match class in use.
void SendContent(streams::StreamWriter* w, const Bytes& content, size_t start, const Bytes& all)
{
    uint32_t lastDistance = 0, lastLength = 0;
    for (size_t i = start; i < all.size();)
    {
        size_t bestLength = 0, bestDistance = 0;
        size_t from = i > 4096 ? i - 4096 : 0;
        for (size_t j = from; j < i; ++j)
        {
            size_t n = 0;
            while (i + n < all.size() && n < 200 && all[j + n] == all[i + n])
                ++n;
            if (n >= bestLength && n >= 2)
            {
                bestLength = n;
                bestDistance = i - j;
            }
        }
        if (bestLength >= 3 && bestDistance == lastDistance && bestLength == lastLength)
        {
            w->Main(256);
        }
        else if (bestLength == 2 && bestDistance <= 256)
        {
            static const uint32_t base[8] = {0, 4, 8, 16, 32, 64, 128, 192};
            static const uint32_t bits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
            int k = 7;
            while (base[k] > bestDistance - 1)
                --k;
            w->Main(261 + (uint32_t)k);
            w->Raw((uint32_t)(bestDistance - 1 - base[k]), bits[k]);
        }
        else if (bestLength >= 3)
        {
            w->Match((uint32_t)bestLength, (uint32_t)bestDistance);
        }
        else
        {
            w->Literal(all[i]);
            ++i;
            continue;
        }
        lastDistance = (uint32_t)bestDistance;
        lastLength = (uint32_t)bestLength;
        i += bestLength;
    }
    (void)content;
}

// A chain of entries: the first non-solid, the others solid; the tables are
// renewed inside the second entry and behind the first.
std::vector<Entry> Chain(const std::vector<Bytes>& contents)
{
    std::vector<Entry> out;
    Bytes all;
    streams::StreamWriter w;
    for (size_t e = 0; e < contents.size(); ++e)
    {
        size_t start = all.size();
        all.insert(all.end(), contents[e].begin(), contents[e].end());
        if (e == 0)
            w.FlatLengths();
        if (e == 1)
        {
            w.Main(269);
            std::vector<uint8_t> main(298, 9);
            for (int i = 'a'; i <= 'z'; ++i)
                main[i] = 7;
            w.Lengths(main, std::vector<uint8_t>(48, 6), std::vector<uint8_t>(28, 5), true);
        }
        SendContent(&w, contents[e], start, all);
        if (e + 1 < contents.size())
        {
            // Behind the last symbol: the same flat tables again.
            w.Main(269);
            w.FlatLengths();
        }
        Entry entry;
        entry.content = contents[e];
        entry.packed = w.TakeBytes();
        entry.packed.resize(entry.packed.size() + 8, 0);
        entry.solid = e > 0;
        out.push_back(entry);
    }
    return out;
}

Bytes Text(const char* s)
{
    return Bytes(s, s + strlen(s));
}

// A solid chain of sound: LZ data (a header) switching to multimedia data in
// the first entry, which ends inside a frame; the same multimedia data going
// on in the second, which ends with a block back to LZ behind its last
// symbol; and a third entry of text that switches to multimedia data again,
// with one channel fewer (one stays one).
std::vector<Entry> SoundChain(uint32_t channels, bool eightBit)
{
    const uint32_t byteChannels = eightBit ? channels : 2 * channels;
    Bytes header = Text("RIFF....WAVEfmt ....data");
    Bytes sound = sound::PcmFrames(700, channels, eightBit ? 8 : 16, channels);
    Bytes first(sound.begin(), sound.begin() + 501), second(sound.begin() + 501, sound.end());
    streams::StreamWriter w;
    std::vector<Entry> out(3);
    w.FlatLengths();
    w.Literals(header);
    w.BlockFollows();
    w.FlatMultimediaLengths(byteChannels);
    w.Samples(first);
    out[0].content = header;
    out[0].content.insert(out[0].content.end(), first.begin(), first.end());
    out[0].packed = w.TakeBytes();

    w.Samples(second);
    w.BlockFollows();
    w.FlatLengths();
    out[1].content = second;
    out[1].packed = w.TakeBytes();
    out[1].solid = true;

    Bytes text = Text("data follows: ");
    w.Literals(text);
    w.BlockFollows();
    w.FlatMultimediaLengths(byteChannels > 1 ? byteChannels - 1 : 1, true);
    w.Samples(Bytes(sound.begin(), sound.begin() + 100));
    out[2].content = text;
    out[2].content.insert(out[2].content.end(), sound.begin(), sound.begin() + 100);
    out[2].packed = w.TakeBytes();
    out[2].solid = true;
    for (Entry& e : out)
        e.packed.resize(e.packed.size() + 8, 0);
    return out;
}

// Two entries across the window's wrap: the first fills the whole window
// with a pattern of 32 bytes, the solid second reaches back almost 2^20 bytes,
// so that its matches' sources lie 1 to 16 bytes ahead of the output, older
// bytes that each chunk of the copy overlaps.
std::vector<Entry> WrappedWindowChain()
{
    const uint32_t window = 1u << 20, period = 32, longest = 255;
    std::vector<Entry> out(2);
    streams::StreamWriter w;
    w.FlatLengths();
    Bytes& first = out[0].content;
    for (uint32_t i = 0; i < period; ++i)
        first.push_back((uint8_t)('A' + i * 7 % period));
    w.Literals(first);
    while (first.size() < window)
    {
        uint32_t n = (uint32_t)std::min<size_t>(longest, window - first.size());
        if (n < 3)
        {
            w.Literal(first[first.size() - period]);
            first.push_back(first[first.size() - period]);
            continue;
        }
        if (window - first.size() - n > 0 && window - first.size() - n < 3)
            n -= 3;
        w.Match(n, period);
        for (uint32_t i = 0; i < n; ++i)
            first.push_back(first[first.size() - period]);
    }
    out[0].packed = w.TakeBytes();

    // The window as the second entry finds it, and that entry's bytes from 0.
    Bytes win = first;
    Bytes& second = out[1].content;
    uint32_t pos = 0;
    auto literal = [&](uint8_t b) {
        w.Literal(b);
        win[pos++] = b;
        second.push_back(b);
    };
    literal('x');
    for (uint32_t ahead : {1u, 5u, 15u, 16u})
    {
        // Distances past 0x40000 add two to the length sent.
        const uint32_t sent = 38, copied = sent + 2;
        w.Match(sent, window - ahead);
        for (uint32_t i = 0; i < copied; ++i, ++pos)
        {
            win[pos] = win[(pos + ahead) & (window - 1)];
            second.push_back(win[pos]);
        }
        literal('!');
    }
    out[1].packed = w.TakeBytes();
    out[1].solid = true;
    for (Entry& e : out)
        e.packed.resize(e.packed.size() + 8, 0);
    return out;
}

Bytes Noise(size_t n, uint32_t seed)
{
    Bytes b(n);
    for (auto& x : b)
    {
        seed = seed * 1103515245u + 12345u;
        x = (uint8_t)(seed >> 24);
    }
    return b;
}

void Put(const std::string& path, const Bytes& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
    {
        perror(path.c_str());
        exit(1);
    }
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// The decode target's layout of a chain.
Bytes DecodeInput(const std::vector<Entry>& chain)
{
    Bytes in;
    in.push_back((uint8_t)(chain.size() - 1));
    for (const Entry& e : chain)
    {
        in.push_back(e.solid ? 1 : 0);
        // The size selector: below 65,536, or up to 0x240000.
        in.push_back(e.content.size() < 65536 ? 200 : 255);
        uint32_t n = (uint32_t)e.content.size();
        in.push_back((uint8_t)n);
        in.push_back((uint8_t)(n >> 8));
        in.push_back((uint8_t)(n >> 16));
        in.push_back((uint8_t)e.packed.size());
        in.push_back((uint8_t)(e.packed.size() >> 8));
        in.insert(in.end(), e.packed.begin(), e.packed.end());
    }
    return in;
}

Bytes CompressedArchive(const std::vector<Entry>& chain, bool encrypt)
{
    Bytes a = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    Bytes main = pack::MainHeaderBytes(0x0008);
    a.insert(a.end(), main.begin(), main.end());
    int n = 0;
    for (const Entry& e : chain)
    {
        Bytes packed = e.packed;
        pack::FileHeaderFields f;
        f.flags = (uint16_t)(0x8000 | (e.solid ? 0x10 : 0) | (encrypt ? 0x04 : 0));
        if (encrypt)
        {
            packed.resize((packed.size() + 15) / 16 * 16, 0);
            pack::EncryptPacked(kArchivePassword, packed.data(), packed.size());
        }
        f.packedSize = (uint32_t)packed.size();
        f.unpackedSize = (uint32_t)e.content.size();
        f.fileCrc = pack::Crc32(e.content.data(), e.content.size());
        f.dosTime = 0x2B980000;
        f.method = 0x33;
        f.name = "dir\\file" + std::to_string(n++) + ".txt";
        Bytes h = pack::FileHeaderBytes(f);
        a.insert(a.end(), h.begin(), h.end());
        a.insert(a.end(), packed.begin(), packed.end());
    }
    return a;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
    {
        fprintf(stderr, "usage: make_seeds DECODE_DIR CIPHER_DIR EXTRACT_DIR UNINSTALL_LIST_DIR\n");
        return 2;
    }
    std::string decodeDir = argv[1], cipherDir = argv[2], extractDir = argv[3];
    std::string listDir = argv[4];

    Bytes prose = Text("the quick brown fox jumps over the lazy dog; the lazy dog sleeps. "
                       "abababababababab zzzzzzzzzzzzzzzzzzzzzzzzzz 0123456789 0123456789 ");
    Bytes longer;
    for (int i = 0; i < 40; ++i)
        longer.insert(longer.end(), prose.begin(), prose.end());
    std::vector<std::vector<Entry>> chains = {
        Chain({prose}),
        Chain({prose, longer}),
        Chain({Noise(300, 1), prose, Noise(40, 2)}),
        Chain({Noise(12000, 3)}), // packed past one buffer: refills
        // Matches apart from their source but closer than 16 bytes: the
        // chunked copy must not overlap its own reads and writes.
        Chain({Text("abcdefghijklabcdefghijXYmnopqrstuvwxyz!mnopqrZ")}),
        // Multimedia data: 8-bit mono (one channel), 8-bit stereo (two),
        // 16-bit stereo (four).
        SoundChain(1, true),
        SoundChain(2, true),
        SoundChain(2, false),
        WrappedWindowChain(),
    };

    int index = 0;
    for (const auto& chain : chains)
    {
        Bytes in = DecodeInput(chain);
        Put(decodeDir + "/seed" + std::to_string(index), in);
        // The cipher target: password, version 20, then the same layout.
        Bytes c = {4, 'C', 'r', 'v', 'n', 20};
        c.insert(c.end(), in.begin(), in.end());
        Put(cipherDir + "/seed" + std::to_string(index), c);
        ++index;
    }

    // Archives: the first byte of an extract input selects language rows.
    std::vector<Bytes> archives;
    archives.push_back(CompressedArchive(chains[1], false));
    archives.push_back(CompressedArchive(chains[2], true));
    archives.push_back(CompressedArchive(chains[7], false));
    {
        std::vector<pack::SourceEntry> files;
        pack::SourceEntry d;
        d.name = "docs";
        d.isDirectory = true;
        d.attributes = 0x10;
        files.push_back(d);
        const char* names[] = {"docs\\readme.txt", "CORVA_DE.HLP", "CORVA_US.HLP", "prog.exe"};
        for (int i = 0; i < 4; ++i)
        {
            pack::SourceEntry f;
            f.name = names[i];
            f.data = i == 3 ? Noise(5000, 9) : longer;
            f.attributes = i == 0 ? 0x21 : 0x20;
            f.dosTime = 0x2B980000;
            files.push_back(f);
        }
        pack::WriteOptions stored;
        archives.push_back(Archive(files, stored));
        pack::WriteOptions packedSolid;
        packedSolid.level = 1;
        packedSolid.solid = true;
        archives.push_back(Archive(files, packedSolid));
        pack::WriteOptions encrypted;
        encrypted.level = 1;
        encrypted.encrypt = true;
        encrypted.password = kArchivePassword;
        archives.push_back(Archive(files, encrypted));

        // The list as the uninstaller carries it behind its image, and its
        // records alone.
        Bytes list;
        std::string error;
        if (!pack::UninstallListBytes(files, &list, &error))
        {
            fprintf(stderr, "make_seeds: %s\n", error.c_str());
            return 1;
        }
        Bytes image = Text("MZ image");
        image.insert(image.end(), list.begin(), list.end());
        Put(listDir + "/seed0", image);
        Put(listDir + "/seed1", Bytes(list.begin(), list.end() - kUninstallTrailerSize));

        // Deeper folders, names close to refused ones, sizes past 16 bits.
        std::vector<pack::SourceEntry> deeper;
        const char* folders[] = {"a", "a\\b", "a\\b\\c d", "..x"};
        for (const char* name : folders)
        {
            pack::SourceEntry folder;
            folder.name = name;
            folder.isDirectory = true;
            deeper.push_back(folder);
        }
        const char* deeperFiles[] = {"a\\b\\c d\\CONSOLE.txt", "COM10", "a\\nul_.txt", "..x\\.y"};
        for (int i = 0; i < 4; ++i)
        {
            pack::SourceEntry f;
            f.name = deeperFiles[i];
            f.data.assign((size_t)70000 * i + 1, 'x');
            f.dosTime = 0x5B912C4E + (uint32_t)i;
            f.attributes = i == 1 ? 0x21 : 0x20;
            deeper.push_back(f);
        }
        if (!pack::UninstallListBytes(deeper, &list, &error))
        {
            fprintf(stderr, "make_seeds: %s\n", error.c_str());
            return 1;
        }
        Put(listDir + "/seed2", Bytes(list.begin(), list.end() - kUninstallTrailerSize));
    }
    for (size_t i = 0; i < archives.size(); ++i)
    {
        Bytes in = {0xFF};
        in.insert(in.end(), archives[i].begin(), archives[i].end());
        Put(extractDir + "/seed" + std::to_string(i), in);
    }
    return 0;
}
