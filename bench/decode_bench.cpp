// Decoding benchmark: the setup program's decoder against zlib's inflate,
// libdeflate and memcpy on the same content, measured in one run, the cipher
// against memcpy, and multimedia data against LZ data of the same sound.
//
// Content: every file below each CORPUS_DIR (the product-like folder of
// bench/make_product_corpus.sh, the mixed corpus of bench/make_corpus.sh) and
// the real archives of the fixture folder, in sorted order; each corpus is
// measured on its own. It is compressed once with the project's encoder, as
// one solid stream (every file an entry continuing the one before, with the
// codes of a solid archive, as mksetup --solid packs it), as one non-solid
// entry per file, and solid with every entry enciphered, and with
// zlib level 9 as gzip members (the data that gzip -9 writes), one for the
// whole content and one per file; zlib and libdeflate decompress the same
// members. Each decoder runs on in-memory input, writing nothing, and checks
// the checksum its format carries over all of its output, as an extractor
// does: zlib's inflate and libdeflate's gzip decompressor the CRC-32 and the
// length of every member; ours the CRC-32 of every entry, advanced over
// every delivery of the window through UpdateChecksum as the setup program's
// driver does (WriteUnpacked) and compared at the entry's end; so does the
// earlier decoder. The decoder's output is also compared with the content
// once before the timed rounds. The fixed cost per entry: the first 256 bytes
// of every file, one entry (one gzip member) each. The CRC-32 alone: ours
// with the tables (slicing by 8) and folded with the carry-less multiply,
// against zlib's crc32 and libdeflate's, over every file.
//
// Built without libdeflate (Debian's libdeflate-dev) when it is missing; the
// report says so. decode_bench_os is the same benchmark over the extraction
// core compiled as the setup program compiles it (for size).
//
// Multimedia: synthetic sound (tools/reference/sound.h), 16-bit stereo (four byte
// channels) and 8-bit mono (one), each as one non-solid entry of multimedia
// data written with the predictor's encode direction and Huffman codes of
// its deltas, and as LZ data from the project's encoder.
//
// Built with CORVANE_BASELINE_DECODER (a folder holding the extract/ folder of
// an earlier version, e.g. `git archive main extract | tar -x -C DIR`), the
// earlier decoder (bench/earlier_decoder.h) runs on the same entries in the
// same rounds, every row of ours beside it, for a before/after comparison.
//
// usage: decode_bench CORPUS_DIR... [--level N] [--rounds N] [--fixtures DIR] [--cache DIR]
//                     [--only solid|per-file|tiny|encrypted|multimedia] [--crc-tables]
//   --cache keeps the encoder's output in DIR between runs (same corpus and level).
//   --crc-tables: our decoders' CRC-32 with the tables alone, as on a
//   processor without the carry-less multiply.
//   --only runs one decoder measurement alone on the first corpus, for a profiler;
//   earlier-solid and so on, the earlier decoder's.
#include <zlib.h>
#if CORVANE_HAS_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "extract/archive.h"
#include "extract/checksum.h"
#include "extract/cipher.h"
#include "tools/reference/sound.h"
#include "extract/decoder.h"
#include "extract/multimedia.h"
#include "pack/archive_writer.h"
#include "pack/code_lengths.h"
#include "pack/encoder.h"

#if CORVANE_HAS_BASELINE
#include "earlier_decoder.h"
#endif

namespace
{
namespace fs = std::filesystem;

#if CORVANE_HAS_BASELINE
const bool kHasEarlier = true;
#else
const bool kHasEarlier = false;
#endif
using Bytes = std::vector<uint8_t>;

// Best of `rounds` runs of `f`, in seconds.
template <typename F> double Best(int rounds, F f)
{
    double best = 1e30;
    for (int i = 0; i < rounds; ++i)
    {
        double start = Now();
        f();
        best = std::min(best, Now() - start);
    }
    return best;
}

struct File
{
    std::string name;
    Bytes data;
    uint32_t crc = 0; // the CRC-32 of `data`, as an archive's header holds it
};

// Our decoders' CRC-32 tables: folding with the carry-less multiply where the
// processor has it, unless --crc-tables.
bool crcTablesOnly = false;

void BuildBenchCrcTable(CrcTable* table)
{
    BuildCrcTable(table);
    if (crcTablesOnly)
        table->carrylessFolding = 0;
}

void SetCrcs(std::vector<File>* files)
{
    for (File& f : *files)
        f.crc = pack::Crc32(f.data.data(), f.data.size());
}

void AddFolder(const fs::path& root, std::vector<File>* files, bool skipReadme)
{
    std::vector<fs::path> paths;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !(skipReadme && e.path().filename() == "README.md"))
            paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    for (const fs::path& p : paths)
    {
        File f;
        f.name = p.string();
        FILE* in = fopen(p.c_str(), "rb");
        if (!in)
            continue;
        fseek(in, 0, SEEK_END);
        f.data.resize((size_t)ftell(in));
        fseek(in, 0, SEEK_SET);
        if (fread(f.data.data(), 1, f.data.size(), in) != f.data.size())
            f.data.clear();
        fclose(in);
        files->push_back(std::move(f));
    }
}

// Compressed entries laid end to end, as in an archive.
struct Packed
{
    Bytes bytes;
    std::vector<size_t> offset, size, unpacked;
    std::vector<bool> solid;
};

std::string cacheDir;

bool LoadPacked(const std::string& name, size_t count, Packed* p)
{
    FILE* f = fopen((cacheDir + "/" + name).c_str(), "rb");
    if (!f)
        return false;
    uint64_t n = 0, bytes = 0;
    bool ok = fread(&n, 8, 1, f) == 1 && n == count && fread(&bytes, 8, 1, f) == 1;
    if (ok)
    {
        p->offset.resize(n);
        p->size.resize(n);
        p->unpacked.resize(n);
        std::vector<uint8_t> solid(n);
        p->bytes.resize(bytes);
        ok = fread(p->offset.data(), sizeof(size_t), n, f) == n &&
             fread(p->size.data(), sizeof(size_t), n, f) == n &&
             fread(p->unpacked.data(), sizeof(size_t), n, f) == n &&
             fread(solid.data(), 1, n, f) == n && fread(p->bytes.data(), 1, bytes, f) == bytes;
        p->solid.assign(solid.begin(), solid.end());
    }
    fclose(f);
    return ok;
}

void SavePacked(const std::string& name, const Packed& p)
{
    std::string path = cacheDir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    uint64_t n = p.offset.size(), bytes = p.bytes.size();
    std::vector<uint8_t> solid(p.solid.begin(), p.solid.end());
    fwrite(&n, 8, 1, f);
    fwrite(&bytes, 8, 1, f);
    fwrite(p.offset.data(), sizeof(size_t), n, f);
    fwrite(p.size.data(), sizeof(size_t), n, f);
    fwrite(p.unpacked.data(), sizeof(size_t), n, f);
    fwrite(solid.data(), 1, n, f);
    fwrite(p.bytes.data(), 1, bytes, f);
    fclose(f);
}

Packed Compress(const std::vector<File>& files, int level, bool solid, size_t alignment = 1,
                const std::string& tag = "")
{
    // (The solid stream's name changed when it took the codes of a solid
    // archive: streams kept before are not taken for it.)
    std::string name = tag + "level" + std::to_string(level) + (solid ? "-solid-archive" : "-each") +
                       "-align" + std::to_string(alignment) + ".bin";
    Packed cached;
    if (!cacheDir.empty() && LoadPacked(name, files.size(), &cached))
        return cached;
    pack::Rar20Encoder encoder(level, solid);
    Packed p;
    for (size_t i = 0; i < files.size(); ++i)
    {
        bool continues = solid && i > 0;
        Bytes e = encoder.Encode(files[i].data.data(), files[i].data.size(), continues, alignment);
        p.offset.push_back(p.bytes.size());
        p.size.push_back(e.size());
        p.unpacked.push_back(files[i].data.size());
        p.solid.push_back(continues);
        p.bytes.insert(p.bytes.end(), e.begin(), e.end());
    }
    if (!cacheDir.empty())
        SavePacked(name, p);
    return p;
}

// A multimedia entry: one block with a Huffman code per channel built from
// the deltas' counts, then every byte as its delta.
Packed MultimediaEntry(const Bytes& sound, uint32_t channels)
{
    MultimediaPredictor predictor;
    ResetMultimediaPredictor(&predictor);
    std::vector<uint32_t> counts(kMaxChannels * kChannelSymbols, 0);
    Bytes deltas(sound.size());
    for (size_t i = 0; i < sound.size(); ++i)
    {
        uint32_t c = (uint32_t)(i % channels);
        deltas[i] = (uint8_t)EncodeChannelByte(&predictor.channels[c], &predictor.channelDelta,
                                                sound[i]);
        counts[c * kChannelSymbols + deltas[i]] += 1;
    }
    uint8_t lengths[kMaxChannels][kChannelSymbols];
    uint16_t codes[kMaxChannels][kChannelSymbols];
    for (uint32_t c = 0; c < channels; ++c)
    {
        pack::BuildCodeLengths(&counts[c * kChannelSymbols], kChannelSymbols,
                               kMaxCodeLength, lengths[c]);
        pack::AssignCodes(lengths[c], kChannelSymbols, codes[c]);
    }
    Bytes out;
    uint64_t held = 0;
    uint32_t count = 0;
    auto put = [&](uint32_t value, uint32_t bits) {
        held = held << bits | value;
        count += bits;
        while (count >= 8)
        {
            count -= 8;
            out.push_back((uint8_t)(held >> count));
        }
    };
    put(1, 1); // multimedia
    put(0, 1); // new lengths
    put(channels - 1, 2);
    // Pre-code: every length symbol 5 bits, so a length goes as its value.
    for (int i = 0; i < kPreCodeSymbols; ++i)
        put(5, 4);
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t s = 0; s < kChannelSymbols; ++s)
            put(lengths[c][s], 5);
    for (size_t i = 0; i < deltas.size(); ++i)
    {
        uint32_t c = (uint32_t)(i % channels);
        put(codes[c][deltas[i]], lengths[c][deltas[i]]);
    }
    if (count > 0)
        put(0, 8 - count);
    Packed p;
    p.bytes = out;
    p.offset.push_back(0);
    p.size.push_back(out.size());
    p.unpacked.push_back(sound.size());
    p.solid.push_back(false);
    return p;
}

// The decoder with its record and window, reading entries from memory through
// the C library's stream as the driver reads the archive (a request is read
// and, for an encrypted entry, deciphered as ReadPacked does).
class Decoder
{
  public:
    // `earlier`: the earlier decoder (CORVANE_BASELINE_DECODER) instead of
    // the current one.
    explicit Decoder(const Packed& packed, bool earlier = false)
        : packed_(packed), state_(new DecoderState()), window_((uint8_t*)calloc(1, kWindowSize))
    {
        BuildBenchCrcTable(&crc_);
        state_->decodeWindow = window_;
        state_->source = {ReadPackedBytes, this};
        state_->sink = {WriteOut, this};
#if CORVANE_HAS_BASELINE
        if (earlier)
            earlier_ = NewEarlierDecoder(window_, ReadPackedBytes, WriteOut, this);
#else
        (void)earlier;
#endif
    }
    // Whether its CRC-32 folds with the carry-less multiply.
    bool Folds() const
    {
        return crc_.carrylessFolding != 0;
    }
    ~Decoder()
    {
#if CORVANE_HAS_BASELINE
        if (earlier_)
            FreeEarlierDecoder(earlier_);
#endif
        free(window_);
    }
    // Decodes every entry and checks its CRC-32, as the driver does; an
    // entry that fails it ends the benchmark. With `out`, what is written
    // goes there, else nothing is written. `password` makes the entries
    // encrypted ones.
    void Run(const std::vector<File>& files, FILE* out, const char* password = nullptr)
    {
        out_ = out;
        for (size_t i = 0; i < files.size(); ++i)
        {
            readPos_ = packed_.offset[i];
            packedLeft_ = (int32_t)packed_.size[i];
            deciphered_ = password != nullptr;
            if (password)
                PrepareCipher(&cipher_, &crc_, password);
            runningCrc_ = 0xFFFFFFFFu;
            int32_t size = (int32_t)files[i].data.size();
            int solid = packed_.solid[i] ? 0x10 : 0;
#if CORVANE_HAS_BASELINE
            if (earlier_)
                EarlierDecodeEntry(earlier_, size, solid);
            else
#endif
                DecodeEntry(state_.get(), size, solid);
            if (~runningCrc_ != files[i].crc)
            {
                fprintf(stderr, "%s: the entry's CRC-32 does not match\n", files[i].name.c_str());
                exit(1);
            }
        }
    }

  private:
    static int32_t ReadPackedBytes(void* self, uint8_t* buffer, int32_t count)
    {
        Decoder* d = (Decoder*)self;
        int32_t chunk = count < d->packedLeft_ ? count : d->packedLeft_;
        // Straight from memory, as zlib and libdeflate are fed.
        int32_t got = chunk > 0 ? chunk : 0;
        memcpy(buffer, d->packed_.bytes.data() + d->readPos_, (size_t)got);
        d->readPos_ += (size_t)got;
        d->packedLeft_ -= got;
        if (d->deciphered_)
            DecipherDelivery(&d->cipher_, buffer, got);
        return got;
    }
    // Every delivery of the window: written where there is an output, and
    // checksummed as WriteUnpacked does.
    static int32_t WriteOut(void* self, const uint8_t* bytes, int32_t count)
    {
        Decoder* d = (Decoder*)self;
        int32_t written = d->out_ ? (int32_t)fwrite(bytes, 1, (size_t)count, d->out_) : count;
        d->runningCrc_ =
            UpdateChecksum(&d->crc_, d->runningCrc_, bytes, (uint32_t)written, kChecksumCrc32);
        return written;
    }

    const Packed& packed_;
    std::unique_ptr<DecoderState> state_;
#if CORVANE_HAS_BASELINE
    EarlierDecoder* earlier_ = nullptr;
#endif
    uint8_t* window_;
    size_t readPos_ = 0;
    FILE* out_ = nullptr;
    int32_t packedLeft_ = 0;
    bool deciphered_ = false;
    uint32_t runningCrc_ = 0;
    CrcTable crc_;
    CipherState cipher_ = {};
};

bool DecodesExactly(const Packed& packed, const std::vector<File>& files, const Bytes& all,
                    const char* password = nullptr, bool earlier = false)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    {
        Decoder d(packed, earlier);
        d.Run(files, out, password);
    }
    fclose(out);
    bool same = size == all.size() && memcmp(text, all.data(), size) == 0;
    free(text);
    return same;
}

// gzip members: DEFLATE data with the CRC-32 and the length of what they hold.
struct ZlibStreams
{
    std::vector<Bytes> parts; // compressed
    std::vector<size_t> sizes;
};

// zlib's window bits with the gzip wrapper.
const int kGzipWindowBits = 15 + 16;
const int kZlibMemoryLevel = 8; // zlib's default, as compress2 and gzip have it

ZlibStreams Deflate(const std::vector<const Bytes*>& inputs)
{
    ZlibStreams z;
    z_stream s;
    memset(&s, 0, sizeof s);
    if (deflateInit2(&s, 9, Z_DEFLATED, kGzipWindowBits, kZlibMemoryLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK)
    {
        fprintf(stderr, "deflateInit2 failed\n");
        exit(1);
    }
    for (const Bytes* in : inputs)
    {
        deflateReset(&s);
        Bytes out(deflateBound(&s, (uLong)in->size()));
        s.next_in = (Bytef*)in->data();
        s.avail_in = (uInt)in->size();
        s.next_out = out.data();
        s.avail_out = (uInt)out.size();
        if (deflate(&s, Z_FINISH) != Z_STREAM_END)
        {
            fprintf(stderr, "deflate failed\n");
            exit(1);
        }
        out.resize(out.size() - s.avail_out);
        z.parts.push_back(std::move(out));
        z.sizes.push_back(in->size());
    }
    deflateEnd(&s);
    return z;
}

// Every member decompressed; inflate checks its CRC-32 and length.
void Inflate(const ZlibStreams& z, Bytes* scratch)
{
    z_stream s;
    memset(&s, 0, sizeof s);
    inflateInit2(&s, kGzipWindowBits);
    for (size_t i = 0; i < z.parts.size(); ++i)
    {
        inflateReset(&s);
        s.next_in = (Bytef*)z.parts[i].data();
        s.avail_in = (uInt)z.parts[i].size();
        s.next_out = scratch->data();
        s.avail_out = (uInt)z.sizes[i];
        if (inflate(&s, Z_FINISH) != Z_STREAM_END)
        {
            fprintf(stderr, "inflate failed\n");
            exit(1);
        }
    }
    inflateEnd(&s);
}

#if CORVANE_HAS_LIBDEFLATE
// The same gzip members through libdeflate's whole-buffer decompressor, which
// checks the CRC-32 and length of each.
void LibdeflateInflate(libdeflate_decompressor* d, const ZlibStreams& z, Bytes* scratch)
{
    for (size_t i = 0; i < z.parts.size(); ++i)
    {
        size_t produced = 0;
        if (libdeflate_gzip_decompress(d, z.parts[i].data(), z.parts[i].size(), scratch->data(),
                                       z.sizes[i], &produced) != LIBDEFLATE_SUCCESS ||
            produced != z.sizes[i])
        {
            fprintf(stderr, "libdeflate failed\n");
            exit(1);
        }
    }
}
#endif

// A row: MB/s of unpacked bytes, then the speed as a multiple of each
// baseline's (none where a baseline is 0).
void Report(const char* what, double bytes, double seconds, double zlibMbps, double libdeflateMbps)
{
    double mbps = bytes / seconds / 1e6;
    printf("  %-44s %9.1f", what, mbps);
    if (zlibMbps > 0)
        printf("   %6.2fx", mbps / zlibMbps);
    else
        printf("   %7s", "");
    if (libdeflateMbps > 0)
        printf("   %6.2fx", mbps / libdeflateMbps);
    printf("\n");
}

struct Options
{
    int level = 3, rounds = 5;
    std::string fixtures = CORVANE_FIXTURE_DIR, cache, only;
};

const char kPassword[] = "Crvn";

// Everything measured on one corpus: the table of decoders, the fixed cost
// per entry and the cipher alone. 0, or 1 when a decoder's output is wrong.
int BenchCorpus(const std::string& corpus, const Options& options)
{
    const int level = options.level, rounds = options.rounds;
    const std::string& only = options.only;
    std::vector<File> files;
    AddFolder(corpus, &files, false);
    if (fs::is_directory(options.fixtures))
        AddFolder(options.fixtures, &files, true);
    SetCrcs(&files);
    Bytes all;
    for (const File& f : files)
        all.insert(all.end(), f.data.begin(), f.data.end());
    double total = (double)all.size();
    printf("\n== %s: %zu files, %.1f MB (with the fixtures of %s)\n", corpus.c_str(), files.size(),
           total / 1e6, options.fixtures.c_str());
    cacheDir.clear();
    if (!options.cache.empty())
    {
        // One cache folder per corpus: the cached streams know only their count.
        cacheDir = options.cache + "/" + fs::path(corpus).filename().string();
        fs::create_directories(cacheDir);
    }

    double start = Now();
    Packed solid = Compress(files, level, true);
    Packed perFile = Compress(files, level, false);
    Packed encrypted = Compress(files, level, true, 16);
    std::vector<File> tinyFiles;
    size_t tinyTotal = 0;
    for (const File& f : files)
    {
        File t;
        t.name = f.name;
        t.data.assign(f.data.begin(), f.data.begin() + std::min<size_t>(f.data.size(), 256));
        tinyTotal += t.data.size();
        tinyFiles.push_back(std::move(t));
    }
    SetCrcs(&tinyFiles);
    Packed tiny = Compress(tinyFiles, level, false, 1, "tiny256-");
    // Encrypted copy of the solid stream: each entry enciphered from its own key setup.
    {
        CrcTable crc;
        BuildCrcTable(&crc);
        CipherState c = {};
        for (size_t i = 0; i < files.size(); ++i)
        {
            PrepareCipher(&c, &crc, kPassword);
            for (size_t o = 0; o + 16 <= encrypted.size[i]; o += 16)
                EncipherBlock(&c, &encrypted.bytes[encrypted.offset[i] + o]);
        }
    }
    // zlib's streams only for the whole table (a profile of one of ours
    // should not include zlib's compressor).
    std::vector<const Bytes*> whole = {&all};
    std::vector<const Bytes*> each, tinyEach;
    for (const File& f : files)
        each.push_back(&f.data);
    for (const File& f : tinyFiles)
        tinyEach.push_back(&f.data);
    ZlibStreams zlibWhole, zlibEach, zlibTiny;
    if (only.empty())
    {
        zlibWhole = Deflate(whole);
        zlibEach = Deflate(each);
        zlibTiny = Deflate(tinyEach);
    }
    size_t zlibEachSize = 0;
    for (const Bytes& b : zlibEach.parts)
        zlibEachSize += b.size();
    Bytes tinyAll;
    for (const File& f : tinyFiles)
        tinyAll.insert(tinyAll.end(), f.data.begin(), f.data.end());
    printf("packed: ours level %d solid %.1f MB, per file %.1f MB; zlib level 9 one stream %.1f MB, "
           "per file %.1f MB (%.1f s)\n",
           level, solid.bytes.size() / 1e6, perFile.bytes.size() / 1e6,
           zlibWhole.parts.empty() ? 0.0 : zlibWhole.parts[0].size() / 1e6, zlibEachSize / 1e6,
           Now() - start);

    // Checked before they are timed; a profile of one measurement sees only
    // its own check.
    // Ours, and the earlier decoder where it is built in, on the same entries.
    const bool withEarlier = kHasEarlier;
    bool exact = true;
    for (bool earlier : {false, true})
    {
        if (earlier && !withEarlier)
            break;
        std::string prefix = earlier ? "earlier-" : "";
        if (only.empty() || only == prefix + "solid")
            exact = exact && DecodesExactly(solid, files, all, nullptr, earlier);
        if (only.empty() || only == prefix + "per-file")
            exact = exact && DecodesExactly(perFile, files, all, nullptr, earlier);
        if (only.empty() || only == prefix + "encrypted")
            exact = exact && DecodesExactly(encrypted, files, all, kPassword, earlier);
        if (only.empty() || only == prefix + "tiny")
            exact = exact && DecodesExactly(tiny, tinyFiles, tinyAll, nullptr, earlier);
    }
    printf("decoder output equals the content: %s\n", exact ? "yes" : "NO");
    if (!exact)
        return 1;

    Bytes scratch(all.size() + 64);
    Decoder solidDecoder(solid), perFileDecoder(perFile), encryptedDecoder(encrypted),
        tinyDecoder(tiny);
    Decoder earlierSolid(solid, withEarlier), earlierPerFile(perFile, withEarlier),
        earlierEncrypted(encrypted, withEarlier), earlierTiny(tiny, withEarlier);
    if (!only.empty())
    {
        // One measurement alone, for a profiler.
        std::function<void()> run;
        double bytes = total;
        bool earlier = withEarlier && only.compare(0, 8, "earlier-") == 0;
        std::string what = earlier ? only.substr(8) : only;
        if (what == "solid")
            run = [&] { (earlier ? earlierSolid : solidDecoder).Run(files, nullptr); };
        else if (what == "per-file")
            run = [&] { (earlier ? earlierPerFile : perFileDecoder).Run(files, nullptr); };
        else if (what == "encrypted")
            run = [&] {
                (earlier ? earlierEncrypted : encryptedDecoder).Run(files, nullptr, kPassword);
            };
        else if (what == "tiny")
        {
            run = [&] { (earlier ? earlierTiny : tinyDecoder).Run(tinyFiles, nullptr); };
            bytes = (double)tinyTotal;
        }
        else
        {
            fprintf(stderr, "--only takes solid, per-file, encrypted, tiny or multimedia, with "
                            "earlier- before them where the earlier decoder is built in\n");
            return 2;
        }
        double best = Best(rounds, run);
        Report(only.c_str(), bytes, best, 0, 0);
        return 0;
    }

    Bytes cipherText = encrypted.bytes;
    Bytes work(cipherText.size());
    CrcTable crc;
    BuildCrcTable(&crc);
    CipherState cipher = {};
    CipherState* c = &cipher;
#if CORVANE_HAS_LIBDEFLATE
    libdeflate_decompressor* libdeflate = libdeflate_alloc_decompressor();
#endif
    enum
    {
        kMemcpy,
        kInflateWhole,
        kLibdeflateWhole,
        kInflateEach,
        kLibdeflateEach,
        kDecodeSolid,
        kDecodePerFile,
        kDecodeEncrypted,
        kInflateTiny,
        kLibdeflateTiny,
        kDecodeTiny,
        kEarlierSolid,
        kEarlierPerFile,
        kEarlierEncrypted,
        kEarlierTiny,
        kCopyPacked,
        kKeySetups,
        kDecipher,
        kCrcTables,
        kCrcFolded,
        kCrcZlib,
        kCrcLibdeflate,
        kMeasures
    };
    struct Measure
    {
        std::function<void()> run;
        double best;
    };
    std::vector<Measure> m(kMeasures);
    m[kMemcpy].run = [&] {
        size_t at = 0;
        for (const File& f : files)
        {
            memcpy(scratch.data() + at, f.data.data(), f.data.size());
            at += f.data.size();
        }
    };
    m[kInflateWhole].run = [&] { Inflate(zlibWhole, &scratch); };
    m[kInflateEach].run = [&] { Inflate(zlibEach, &scratch); };
    m[kInflateTiny].run = [&] { Inflate(zlibTiny, &scratch); };
#if CORVANE_HAS_LIBDEFLATE
    m[kLibdeflateWhole].run = [&] { LibdeflateInflate(libdeflate, zlibWhole, &scratch); };
    m[kLibdeflateEach].run = [&] { LibdeflateInflate(libdeflate, zlibEach, &scratch); };
    m[kLibdeflateTiny].run = [&] { LibdeflateInflate(libdeflate, zlibTiny, &scratch); };
#endif
    m[kDecodeSolid].run = [&] { solidDecoder.Run(files, nullptr); };
    m[kDecodePerFile].run = [&] { perFileDecoder.Run(files, nullptr); };
    m[kDecodeEncrypted].run = [&] { encryptedDecoder.Run(files, nullptr, kPassword); };
    m[kDecodeTiny].run = [&] { tinyDecoder.Run(tinyFiles, nullptr); };
    if (withEarlier)
    {
        m[kEarlierSolid].run = [&] { earlierSolid.Run(files, nullptr); };
        m[kEarlierPerFile].run = [&] { earlierPerFile.Run(files, nullptr); };
        m[kEarlierEncrypted].run = [&] { earlierEncrypted.Run(files, nullptr, kPassword); };
        m[kEarlierTiny].run = [&] { earlierTiny.Run(tinyFiles, nullptr); };
    }
    // The cipher alone: key setup once per entry, then every block of the
    // entry's packed data, against memcpy of the same bytes.
    m[kCopyPacked].run = [&] { memcpy(work.data(), cipherText.data(), work.size()); };
    m[kKeySetups].run = [&] {
        for (size_t i = 0; i < files.size(); ++i)
            PrepareCipher(c, &crc, i % 2 ? "Crvn" : "Crvm"); // alternating: nothing to reuse
    };
    m[kDecipher].run = [&] {
        for (size_t i = 0; i < files.size(); ++i)
        {
            // As ReadPacked deciphers what it delivers.
            PrepareCipher(c, &crc, kPassword);
            DecipherBlocks(c, &work[encrypted.offset[i]], (uint32_t)(encrypted.size[i] / 16));
        }
    };
    // The CRC-32 alone over every file, as an entry's data are checked: ours
    // with the tables and folded (where the processor multiplies without
    // carries), zlib's and libdeflate's.
    // Each is compared with the file's CRC-32, which also keeps it computed.
    CrcTable crcTables, crcFolded;
    BuildCrcTable(&crcTables);
    crcTables.carrylessFolding = 0;
    BuildCrcTable(&crcFolded);
    auto checkCrc = [](const File& f, uint32_t crc) {
        if (crc != f.crc)
        {
            fprintf(stderr, "%s: a CRC-32 differs\n", f.name.c_str());
            exit(1);
        }
    };
    auto crcOfFiles = [&](const CrcTable* table) {
        for (const File& f : files)
            checkCrc(f, ~Crc32Update(table, 0xFFFFFFFFu, f.data.data(), (uint32_t)f.data.size()));
    };
    m[kCrcTables].run = [&] { crcOfFiles(&crcTables); };
    if (crcFolded.carrylessFolding)
        m[kCrcFolded].run = [&] { crcOfFiles(&crcFolded); };
    m[kCrcZlib].run = [&] {
        for (const File& f : files)
            checkCrc(f, (uint32_t)crc32(0, f.data.data(), (uInt)f.data.size()));
    };
#if CORVANE_HAS_LIBDEFLATE
    m[kCrcLibdeflate].run = [&] {
        for (const File& f : files)
            checkCrc(f, libdeflate_crc32(0, f.data.data(), f.data.size()));
    };
#endif
    // Every measurement runs once per round, the rounds one after another, so
    // that a change in the machine's load falls on all of them alike; each
    // keeps its best round.
    for (Measure& x : m)
        x.best = 1e30;
    for (int r = 0; r < rounds; ++r)
        for (Measure& x : m)
        {
            if (!x.run)
                continue;
            memcpy(work.data(), cipherText.data(), work.size());
            double t0 = Now();
            x.run();
            x.best = std::min(x.best, Now() - t0);
        }
#if CORVANE_HAS_LIBDEFLATE
    libdeflate_free_decompressor(libdeflate);
#endif

    auto mbps = [&](int k, double bytes) { return m[k].run ? bytes / m[k].best / 1e6 : 0.0; };
    double zlibWholeMbps = mbps(kInflateWhole, total), zlibEachMbps = mbps(kInflateEach, total);
    double libWholeMbps = mbps(kLibdeflateWhole, total), libEachMbps = mbps(kLibdeflateEach, total);
    printf("\nunpacked MB per second of processor time, best of %d rounds; ratios against zlib inflate\n"
           "and libdeflate of the same layout (one stream for solid entries, one per file)%s.\n"
           "Every row checks a CRC-32 over all of its output: zlib and libdeflate the CRC-32 and\n"
           "length of each gzip member; ours%s the CRC-32 of each entry, advanced\n"
           "over every delivery of the window (%s):\n",
           rounds, withEarlier ? ",\nand of ours against the earlier decoder" : "",
           withEarlier ? " and the earlier decoder" : "",
           solidDecoder.Folds() ? "folded with the carry-less multiply" : "with the tables");
    printf("  %-44s %9s   %7s   %7s%s\n", "", "MB/s", "/ zlib", "/ libdeflate",
           withEarlier ? "   / earlier" : "");
    // A row of ours, with its earlier twin's ratio where there is one.
    auto ours = [&](const char* what, int k, int earlierK, double zlib, double lib) {
        double bytes = total;
        double mine = bytes / m[k].best / 1e6;
        printf("  %-44s %9.1f   %6.2fx   %6.2fx", what, mine, mine / zlib, lib > 0 ? mine / lib : 0);
        if (withEarlier)
            printf("   %6.2fx", mine / mbps(earlierK, bytes));
        printf("\n");
    };
    Report("memcpy", total, m[kMemcpy].best, zlibWholeMbps, libWholeMbps);
    Report("zlib inflate, one stream", total, m[kInflateWhole].best, zlibWholeMbps, libWholeMbps);
    if (m[kLibdeflateWhole].run)
        Report("libdeflate, one stream", total, m[kLibdeflateWhole].best, zlibWholeMbps,
               libWholeMbps);
    ours("ours, solid", kDecodeSolid, kEarlierSolid, zlibWholeMbps, libWholeMbps);
    ours("ours, solid and encrypted", kDecodeEncrypted, kEarlierEncrypted, zlibWholeMbps,
         libWholeMbps);
    if (withEarlier)
    {
        Report("earlier, solid", total, m[kEarlierSolid].best, zlibWholeMbps, libWholeMbps);
        Report("earlier, solid and encrypted", total, m[kEarlierEncrypted].best, zlibWholeMbps,
               libWholeMbps);
    }
    Report("zlib inflate, per file", total, m[kInflateEach].best, zlibEachMbps, libEachMbps);
    if (m[kLibdeflateEach].run)
        Report("libdeflate, per file", total, m[kLibdeflateEach].best, zlibEachMbps, libEachMbps);
    ours("ours, one entry per file", kDecodePerFile, kEarlierPerFile, zlibEachMbps, libEachMbps);
    if (withEarlier)
        Report("earlier, one entry per file", total, m[kEarlierPerFile].best, zlibEachMbps,
               libEachMbps);
#if !CORVANE_HAS_LIBDEFLATE
    printf("  (libdeflate: not built in; install Debian's libdeflate-dev and build again)\n");
#endif

    double entries = (double)tinyFiles.size();
    double zlibEntry = m[kInflateTiny].best / entries * 1e6;
    printf("\nfixed cost per entry: the first 256 bytes of every file, one entry each (%zu entries, "
           "%.2f MB); ratios: cost / zlib's\n",
           tinyFiles.size(), tinyTotal / 1e6);
    auto perEntry = [&](const char* what, int k) {
        double us = m[k].best / entries * 1e6;
        printf("  %-44s %9.2f us   %6.2fx\n", what, us, us / zlibEntry);
    };
    printf("  %-44s %9.2f us\n", "zlib inflate, per entry", zlibEntry);
    if (m[kLibdeflateTiny].run)
        perEntry("libdeflate, per entry", kLibdeflateTiny);
    perEntry("ours, per entry", kDecodeTiny);
    if (withEarlier)
        perEntry("earlier, per entry", kEarlierTiny);

    double packed = (double)cipherText.size();
    printf("\ncipher on the encrypted solid stream (%.1f MB, %zu entries, password of %zu "
           "characters; %s path); ratio: against memcpy\n",
           packed / 1e6, files.size(), strlen(kPassword),
           cipher.path == kCipherPathPermute   ? "permute"
           : cipher.path == kCipherPathShuffle ? "shuffle"
                                               : "scalar");
    double memcpyPacked = packed / m[kCopyPacked].best / 1e6;
    Report("memcpy", packed, m[kCopyPacked].best, 0, 0);
    Report("PrepareCipher per entry, DecipherBlocks", packed, m[kDecipher].best, memcpyPacked, 0);
    printf("  key setup from a new password: %.1f us each\n", m[kKeySetups].best / entries * 1e6);

    printf("\nCRC-32 alone over every file (%.1f MB), each compared with the file's; ratios: against\n"
           "zlib's crc32 and libdeflate's\n",
           total / 1e6);
    double zlibCrcMbps = mbps(kCrcZlib, total), libCrcMbps = mbps(kCrcLibdeflate, total);
    Report("zlib crc32", total, m[kCrcZlib].best, zlibCrcMbps, libCrcMbps);
    if (m[kCrcLibdeflate].run)
        Report("libdeflate_crc32", total, m[kCrcLibdeflate].best, zlibCrcMbps, libCrcMbps);
    Report("ours, tables (slicing by 8)", total, m[kCrcTables].best, zlibCrcMbps, libCrcMbps);
    if (m[kCrcFolded].run)
        Report("ours, folded with the carry-less multiply", total, m[kCrcFolded].best, zlibCrcMbps,
               libCrcMbps);
    else
        printf("  (no carry-less multiply on this processor: no folded row)\n");
    return 0;
}

// Multimedia data against LZ data of the same synthetic sound.
int BenchSound(const Options& options)
{
    const int level = options.level;
    const double soundSeconds = 20;
    std::vector<File> stereo(1), mono(1);
    stereo[0].name = "stereo16";
    stereo[0].data = sound::Pcm(soundSeconds, 2, 16, 1);
    mono[0].name = "mono8";
    mono[0].data = sound::Pcm(soundSeconds, 1, 8, 2);
    SetCrcs(&stereo);
    SetCrcs(&mono);
    cacheDir = options.cache;
    Packed mmStereo = MultimediaEntry(stereo[0].data, 4);
    Packed mmMono = MultimediaEntry(mono[0].data, 1);
    Packed lzStereo = Compress(stereo, level, false, 1, "sound-stereo16-");
    Packed lzMono = Compress(mono, level, false, 1, "sound-mono8-");
    bool exact = DecodesExactly(mmStereo, stereo, stereo[0].data) &&
                 DecodesExactly(mmMono, mono, mono[0].data) &&
                 DecodesExactly(lzStereo, stereo, stereo[0].data) &&
                 DecodesExactly(lzMono, mono, mono[0].data);
    if (!exact)
    {
        printf("multimedia: decoder output differs from the sound\n");
        return 1;
    }
    if (kHasEarlier && !(DecodesExactly(mmStereo, stereo, stereo[0].data, nullptr, true) &&
                         DecodesExactly(mmMono, mono, mono[0].data, nullptr, true)))
    {
        printf("multimedia: the earlier decoder's output differs from the sound\n");
        return 1;
    }
    Decoder mmStereoDecoder(mmStereo), mmMonoDecoder(mmMono), lzStereoDecoder(lzStereo),
        lzMonoDecoder(lzMono), earlierStereo(mmStereo, kHasEarlier), earlierMono(mmMono, kHasEarlier);
    if (options.only == "multimedia" || options.only == "earlier-multimedia")
    {
        Decoder& decoder = options.only == "multimedia" ? mmStereoDecoder : earlierStereo;
        double best = Best(options.rounds, [&] { decoder.Run(stereo, nullptr); });
        Report(options.only.c_str(), (double)stereo[0].data.size(), best, 0, 0);
        return 0;
    }
    struct SoundRow
    {
        const char* what;
        const File& file;
        const Packed& multimedia;
        const Packed& lz;
        Decoder& mmDecoder;
        Decoder& lzDecoder;
        Decoder& earlierDecoder;
        std::vector<File>& files;
        double mmBest, lzBest, earlierBest;
    } rows[] = {
        {"16-bit stereo, 4 channels", stereo[0], mmStereo, lzStereo, mmStereoDecoder,
         lzStereoDecoder, earlierStereo, stereo, 1e30, 1e30, 1e30},
        {"8-bit mono, 1 channel", mono[0], mmMono, lzMono, mmMonoDecoder, lzMonoDecoder,
         earlierMono, mono, 1e30, 1e30, 1e30},
    };
    for (int r = 0; r < options.rounds; ++r)
        for (SoundRow& row : rows)
        {
            double t0 = Now();
            row.mmDecoder.Run(row.files, nullptr);
            double t1 = Now();
            row.lzDecoder.Run(row.files, nullptr);
            double t2 = Now();
            row.mmBest = std::min(row.mmBest, t1 - t0);
            row.lzBest = std::min(row.lzBest, t2 - t1);
            if (kHasEarlier)
            {
                row.earlierDecoder.Run(row.files, nullptr);
                row.earlierBest = std::min(row.earlierBest, Now() - t2);
            }
        }
    printf("\n== multimedia data: synthetic sound (%.0f s), one non-solid entry each, its CRC-32 "
           "checked as the driver does; ratios against LZ data of the same sound (level %d)%s:\n",
           soundSeconds, level, kHasEarlier ? ", and of the earlier decoder's multimedia data" : "");
    for (const SoundRow& row : rows)
    {
        double bytes = (double)row.file.data.size();
        double lzMbps = bytes / row.lzBest / 1e6;
        printf("  %s, %.2f MB: multimedia %.2f MB, LZ %.2f MB packed\n", row.what, bytes / 1e6,
               row.multimedia.bytes.size() / 1e6, row.lz.bytes.size() / 1e6);
        if (kHasEarlier)
            Report("ours, multimedia data", bytes, row.mmBest, lzMbps, bytes / row.earlierBest / 1e6);
        else
            Report("ours, multimedia data", bytes, row.mmBest, lzMbps, 0);
        Report("ours, LZ data", bytes, row.lzBest, 0, 0);
        if (kHasEarlier)
            Report("earlier, multimedia data", bytes, row.earlierBest, lzMbps, 0);
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::vector<std::string> corpora;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        bool valued = a == "--level" || a == "--rounds" || a == "--fixtures" || a == "--cache" ||
                      a == "--only";
        if (a == "--crc-tables")
            crcTablesOnly = true;
        else if (valued && i + 1 < argc)
        {
            std::string v = argv[++i];
            if (a == "--level")
                options.level = atoi(v.c_str());
            else if (a == "--rounds")
                options.rounds = atoi(v.c_str());
            else if (a == "--fixtures")
                options.fixtures = v;
            else if (a == "--cache")
                options.cache = v;
            else
                options.only = v;
        }
        else if (!valued && a.compare(0, 2, "--") != 0)
            corpora.push_back(a);
        else
            corpora.clear(), i = argc;
    }
    if (corpora.empty())
    {
        fprintf(stderr, "usage: decode_bench CORPUS_DIR... [--level N] [--rounds N] [--fixtures DIR] "
                        "[--cache DIR] [--only WHAT] [--crc-tables]\n");
        return 2;
    }
    printf("decode_bench: extraction core compiled %s; libdeflate %s\n", CORVANE_CORE_FLAGS,
#if CORVANE_HAS_LIBDEFLATE
           LIBDEFLATE_VERSION_STRING
#else
           "not built in"
#endif
    );
    if (options.only == "multimedia" || options.only == "earlier-multimedia")
        return BenchSound(options);
    if (!options.only.empty())
        return BenchCorpus(corpora[0], options);
    int status = 0;
    for (const std::string& corpus : corpora)
        status |= BenchCorpus(corpus, options);
    return status | BenchSound(options);
}
