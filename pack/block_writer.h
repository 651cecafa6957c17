// The compressor's block layer: the symbols that the parsers choose (items),
// their counts and prices, and the blocks that code them.
//
// A parser adds literals and matches. Once a block's worth of items is
// collected they are coded: with the code in force when that costs less than
// new tables, else under new tables sent as a code-length block (announced by
// symbol 269 inside the data, so every main code keeps a code for 269). At
// the levels that look for it, a stretch whose statistics change is cut into
// blocks with tables of their own. Prices, the cost of each symbol under the
// code in force (or a guess while there is none), let the parsers weigh their
// choices; they follow every new code.
//
// With multimedia data allowed, each block's bytes are also weighed as
// multimedia data (sampled sound, the pixels of uncompressed images) before
// its items are coded: where a sample of the bytes says that they may take
// fewer bits so (sampled_data.h), they are planned as multimedia data of the
// likeliest channel counts (PlanMultimedia: the deltas of the decoder's
// predictor, their codes and cost), and the plan replaces the items when it
// is smaller. Otherwise the items are coded as they would be without, so data
// that never goes as multimedia data is written the same either way. A
// multimedia block is announced by 269 in LZ data and by 256 on the current
// channel in multimedia data; so is the code-length block that switches back.
// Every channel code has a code for every symbol, so that later multimedia
// data can go on with it.
//
// After the last symbol the decoder decodes one more when five or more valid
// bytes remain, and reads a code-length block when that symbol announces one
// (269, or 256 in multimedia data): the filler behind the last symbol is made
// to decode to something else.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "extract/multimedia.h"
#include "pack/bit_writer.h"
#include "pack/code_lengths.h"
#include "pack/symbols.h"

namespace pack
{

// Takes an entry's packed bytes as they are made.
using PackedSink = std::function<void(const uint8_t* bytes, size_t count)>;

// Prices are in 1/16 bit.
const uint32_t kPriceOneBit = 16;

// What the decoder keeps from one entry to the next of a solid stream, as the
// stream written so far leaves it.
struct StreamState
{
    uint8_t lengths[kMaxBlockLengths];   // code lengths of the last code-length
                                         // block, zeros past them (the
                                         // decoder's prevLengths); all zeros
                                         // before the first of a stream
    uint32_t history[kHistoryDistances]; // distances of the latest matches, a
                                         // ring indexed by historyCount
    uint32_t historyCount;               // matches so far
    uint32_t lastLength;                 // the last match, which the repeat
    uint32_t lastDistance;               // symbol repeats; 0 before any
    bool haveTables;                     // LZ tables are in force: the last
                                         // code-length block sent them
    // Multimedia data: the decoder's mode, channels and predictor.
    bool multimedia;                // the last code-length block was a multimedia block
    uint32_t channelCount;          // of the last multimedia block (0 before any)
    uint32_t currentChannel;        // the channel of the next multimedia byte
    MultimediaPredictor predictor;  // carried across blocks and solid entries
};

// The codes of the multimedia channels in force.
struct ChannelCodes
{
    uint8_t lengths[kMaxChannels][kChannelSymbols];
    uint16_t codes[kMaxChannels][kChannelSymbols];
    // From the lengths of a multimedia block (kChannelSymbols per channel).
    void Assign(const uint8_t* blockLengths, uint32_t channels);
};

// Bytes coded as multimedia data of one channel count, as they would be
// written: the deltas, the block that sends their codes (or none: the codes
// in force serve), and the cost.
struct MultimediaPlan
{
    uint32_t channels;
    uint32_t firstChannel;       // the decoder's channel for the first byte
    std::vector<uint8_t> deltas; // one per byte
    MultimediaPredictor predictor; // after the last byte
    bool reuse;                  // coded with the channel codes in force
    uint8_t lengths[kMaxBlockLengths]; // otherwise the new codes' lengths
    LengthBlock block;           // and the block that sends them
    uint64_t bits;               // the announcement, block and symbols
};

// One coded symbol with what follows it in the stream.
struct Item
{
    uint16_t main; // main symbol
    uint8_t sub;   // full match: distance slot; history match: length slot
    uint8_t pad;
    uint16_t value1; // extra bits of the main symbol (full match: length;
                     // short match: distance) or of the length slot (history)
    uint16_t bytes;  // input bytes covered: 1 for a literal, else the length
    uint32_t value2; // full match: extra bits of the distance slot
};
static_assert(kMaxLengthExtraBits <= 16 && kMaxMatchLength <= UINT16_MAX, "an item's fields");
static_assert(sizeof(Item) == 12, "the length costs an item no room");

// The cost of symbols, for the parsers' choices.
struct SymbolPrices
{
    uint32_t symbol[kTableEntries]; // each symbol of the three codes
    uint32_t literal;               // an average literal, from the counts of
                                    // the latest block coded
    // From `symbol`, extra bits included:
    uint32_t fullLength[kLengthCodes];      // full match's length, by length code
    uint32_t historyLength[kLengthCodes];   // history match's length, by length code
    uint32_t shortMatch[kShortMaxDistance]; // short match, by distance - 1
};

class BlockWriter
{
  public:
    // Items collected before they are coded.
    static constexpr size_t kBlockItems = 1 << 15;
    // A block of fewer bytes than this stays LZ data: a channel's code alone
    // takes some 100 bytes to send.
    static constexpr size_t kSmallestSampledBlock = 1024;

    // `solidArchive`: codes are made to serve later entries too. `splitDepth`:
    // times a block may be cut in two where the parts pay for tables of
    // their own (0: never). `multimedia`: blocks may go as multimedia data.
    BlockWriter(bool solidArchive, int splitDepth, bool multimedia = false);

    // ---- The entry, for the encoder.

    // `solid`: the entry continues the stream (codes, history) of the last
    // entry kept.
    void BeginEntry(bool solid);
    // Takes back the entry begun last: the stream continues from the state
    // before it. The prices that the entry taught stay (on the mixed corpus
    // the entries after a stored one packed smaller so) unless `again`: the
    // entry is packed again next and codes as it would have the first time.
    void Rollback(bool again = false);
    // Codes the items collected; true when they went as multimedia data.
    bool FlushBlock();
    // At the end of a chunk of data that looks sampled: the items collected
    // go as multimedia data where that is smaller; else they stay collected
    // up to a block's worth, so that pixels of flat colour, which LZ data
    // codes best, do not pay for new tables at every chunk. True when
    // multimedia data took their place.
    bool FlushIfSampled();
    // Whether blocks may go as multimedia data from here on (as the
    // constructor was told, or not).
    void AllowMultimedia(bool allow) { multimediaAllowed_ = allow; }
    // Blocks of the entry that went as multimedia data.
    size_t MultimediaBlocks() const { return multimediaBlocks_; }
    // Bits of the entry so far, the items not yet coded by estimate.
    uint64_t EstimatedBits() const;
    // Codes the rest and ends the entry: filler, zeros up to a multiple of
    // `alignment`. Hands the rest to `output`; returns the entry's size.
    uint64_t FinishEntry(size_t alignment, const PackedSink& output);
    // Hands the bytes coded so far to `output`.
    void DrainOutput(const PackedSink& output)
    {
        out_.Drain([&](const uint8_t* bytes, size_t count) { output(bytes, count); });
    }
    // The code lengths of every code-length block of the entry, in order
    // (kTableEntries of LZ tables, kChannelSymbols per multimedia channel).
    const std::vector<std::vector<uint8_t>>& BlockLengths() const { return blockLengths_; }

    // The bytes that the next item codes start at `next`: the encoder says
    // where before each parse step (the window's buffer may move between
    // steps); the items move it on. Multimedia data is planned from the bytes
    // the items of a block cover, which lie before it.
    void SetNext(const uint8_t* next) { itemsStart_ = next - itemBytes_; }
    // What the quick test for sampled data (LooksSampled) said of the `count`
    // bytes at `offset` of the entry: a block of just those bytes is not
    // tested again (most entries are one such block).
    void NoteLooksSampled(uint64_t offset, size_t count, bool sampled)
    {
        quickTest_ = {offset, count, sampled};
    }

    // The plan for the `count` bytes that the items collected cover, as
    // multimedia data of `channels` channels from the state the stream was in
    // before them.
    void PlanMultimedia(const uint8_t* bytes, size_t count, uint32_t channels,
                        MultimediaPlan* plan) const;

    // ---- Symbols, for the parsers.

    inline void AddLiteral(uint8_t byte);
    // A match that the caller has checked can be coded, with the symbol that
    // usually costs least.
    inline void AddMatch(uint32_t length, uint32_t distance);
    // A match as the given symbol, which the caller has checked can code it.
    inline void AddRepeat();
    inline void AddHistory(uint32_t index, uint32_t length);
    inline void AddShort(uint32_t distance);
    inline void AddFull(uint32_t length, uint32_t distance);
    // Codes the items once a block's worth is collected (not while blocks
    // are held). True when multimedia data took their place: the history is
    // then as it was before them, and a match found before may not be codable
    // any more (CanCode).
    bool FlushIfFull()
    {
        if (items_.size() < kBlockItems || held_)
            return false;
        return FlushBlock();
    }
    // The same for a parser that adds many items at a time: LZ blocks of
    // exactly a block's worth, the items past the last going on into the
    // next block, so that blocks end where the other parsers' do (longer
    // blocks adapt their codes less often).
    bool FlushWholeBlocks();
    // Whether a match can be coded with some symbol as the history stands.
    inline bool CanCode(uint32_t length, uint32_t distance) const;

    // ---- What the parsers weigh their choices by.

    const StreamState& Stream() const { return stream_; }
    // Items collected, not yet coded.
    size_t ItemCount() const { return items_.size(); }
    // Whether the prices follow a code (else they are guesses): that of the
    // LZ tables in force, or of the last ones while multimedia data runs.
    bool PricedByCode() const { return pricedByCode_; }
    // Distance `index` back in the history (0: the latest).
    uint32_t History(uint32_t index) const
    {
        return stream_.history[(stream_.historyCount - 1 - index) & (kHistoryDistances - 1)];
    }
    const SymbolPrices& Prices() const { return prices_; }
    inline uint32_t DistancePrice(uint32_t distance) const;
    inline uint32_t FullMatchPrice(uint32_t length, uint32_t distance) const;
    // The price of the symbol that AddMatch would choose, under the prices
    // in force or under `prices`.
    uint32_t MatchPrice(uint32_t length, uint32_t distance) const
    {
        return MatchPrice(length, distance, prices_);
    }
    inline uint32_t MatchPrice(uint32_t length, uint32_t distance,
                               const SymbolPrices& prices) const;

    // ---- A trial parse: its items are taken back; the prices it set stay.

    struct Checkpoint
    {
        StreamState stream;
        size_t itemCount;
        uint32_t itemCounts[kTableEntries];
        uint64_t extraBits;
        size_t itemBytes;
    };
    // With no block coded in between.
    void Save(Checkpoint* mark) const;
    void Restore(const Checkpoint& mark);
    // Prices from the items collected: the code they would get.
    void PriceCollected() { SetPricesFrom(itemCounts_); }
    // While held, no block is coded however many items are collected: a
    // trial of any length can be taken back.
    void HoldBlocks(bool hold) { held_ = hold; }
    bool Held() const { return held_; }
    // Estimated bits of the items collected since `mark`: under a code made
    // for them, with the tables that coding them would add. With `prices`,
    // also the prices that code gives.
    uint64_t TrialBits(const Checkpoint& mark, SymbolPrices* prices = nullptr) const;
    // Symbol counts of the items collected since `mark`: the counts now less
    // the counts then, no block being coded in between.
    void CountsSince(const Checkpoint& mark, uint32_t* counts) const
    {
        for (int i = 0; i < kTableEntries; ++i)
            counts[i] = itemCounts_[i] - mark.itemCounts[i];
    }
    // One trial's outcome, kept aside while another is tried from the same
    // mark: its items and the state they leave.
    struct Trial
    {
        std::vector<Item> items;
        Checkpoint end;
    };
    void KeepTrial(const Checkpoint& mark, Trial* trial) const;
    // Back to the outcome kept, from the same mark.
    void TakeTrial(const Checkpoint& mark, const Trial& trial);

  private:
    // New LZ tables for symbol counts, and the block that sends them.
    struct NewTables
    {
        uint8_t lengths[kTableEntries];
        LengthBlock block;
    };
    void PlanNewTables(const uint32_t* counts, NewTables* tables) const;
    void FlushLz(const NewTables* planned, size_t end);
    void CarryItems(size_t coded);
    void ClearItems();
    bool TryMultimedia(const NewTables& tables);
    void WriteMultimedia(const MultimediaPlan& plan);
    inline void Remember(uint32_t length, uint32_t distance);
    void SetPrices();
    void SetPricesFrom(const uint32_t* counts);
    static void DerivePrices(SymbolPrices* prices);
    void UpdateLiteralPrice(const uint32_t* counts);
    void PricesFromLengths(const uint32_t* counts, const uint8_t* lengths,
                           SymbolPrices* prices) const;
    void BuildLengths(const uint32_t* counts, uint8_t* lengths) const;
    bool CodeCovers(const uint32_t* counts) const;
    void CountItems(size_t begin, size_t end, uint32_t* counts) const;
    uint64_t NewTablesBits(const uint32_t* counts) const;
    void FindCuts(size_t begin, size_t end, const uint32_t* counts, int depth,
                  std::vector<size_t>* cuts) const;
    void FlushItems(size_t begin, size_t end, const uint32_t* counts, const NewTables* planned);
    void WriteItems(size_t begin, size_t end);
    bool AnnouncesBlocks() const { return !firstBlockOfEntry_ || entrySolid_; }
    uint32_t AnnouncementBits() const;
    void PutAnnouncement();
    void AssignCodesInForce();

    const bool solidArchive_;
    const int splitDepth_;
    bool multimediaAllowed_;
    StreamState stream_; // as the output so far leaves the decoder
    StreamState saved_;  // as it was before the entry: what Rollback restores,
    SymbolPrices savedPrices_;       // with the prices the parsers had then
    bool savedPricedByCode_ = false; // (a solid entry may start from them)
    uint32_t savedLastChannels_ = 0;
    std::vector<std::vector<uint8_t>> blockLengths_; // of the entry's code-length blocks

    // The entry.
    std::vector<Item> items_;            // collected, not yet coded
    uint32_t itemCounts_[kTableEntries]; // symbols of items_ per code
    uint64_t extraBits_;                 // extra bits of items_
    // The bytes that items_ cover: only their count follows each item, the
    // start is placed when the encoder says where the next item starts.
    const uint8_t* itemsStart_ = nullptr;
    size_t itemBytes_ = 0;
    uint64_t bytesBefore_ = 0; // of the entry, before items_
    struct QuickTest
    {
        uint64_t offset; // in the entry
        size_t count;    // 0: none
        bool sampled;
    } quickTest_ = {};
    StreamState blockStart_;             // the stream before items_
    MultimediaPlan plans_[2];            // of the block, by channel count tried
    uint32_t lastChannels_ = 0;          // of the last multimedia block written
    size_t multimediaBlocks_ = 0;        // of the entry
    BlockCodes code_;                    // in force for the items being coded
    ChannelCodes channelCode_;           // in force for multimedia data
    BitWriter out_;                      // the entry's bits
    bool firstBlockOfEntry_;             // no code-length block in this entry yet
    bool entrySolid_;                    // the entry continues a stream
    bool held_ = false;                  // no block is coded (a trial runs)
    SymbolPrices prices_;
    bool pricedByCode_ = false;
};

// ---- Inline: the parsers' steps.

inline void BlockWriter::Remember(uint32_t length, uint32_t distance)
{
    itemBytes_ += length;
    stream_.history[stream_.historyCount & (kHistoryDistances - 1)] = distance;
    stream_.historyCount += 1;
    stream_.lastDistance = distance;
    stream_.lastLength = length;
}

inline void BlockWriter::AddLiteral(uint8_t byte)
{
    Item it;
    it.main = byte;
    it.sub = 0;
    it.pad = 0;
    it.value1 = 0;
    it.bytes = 1;
    it.value2 = 0;
    items_.push_back(it);
    itemCounts_[byte] += 1;
    itemBytes_ += 1;
}

inline void BlockWriter::AddRepeat()
{
    Item it = {};
    it.main = (uint16_t)kRepeatSymbol;
    it.bytes = (uint16_t)stream_.lastLength;
    items_.push_back(it);
    itemCounts_[kRepeatSymbol] += 1;
    Remember(stream_.lastLength, stream_.lastDistance);
}

inline void BlockWriter::AddHistory(uint32_t index, uint32_t length)
{
    uint32_t distance = History(index);
    uint32_t lengthCode = HistoryLengthCode(length, distance);
    uint32_t slot = kSlots.lengthSlot[lengthCode];
    Item it = {};
    it.main = (uint16_t)(kHistorySymbol + index);
    it.sub = (uint8_t)slot;
    it.value1 = (uint16_t)(lengthCode - LengthBase[slot]);
    it.bytes = (uint16_t)length;
    items_.push_back(it);
    itemCounts_[it.main] += 1;
    itemCounts_[kLengthTable + slot] += 1;
    extraBits_ += LengthExtraBits[slot];
    Remember(length, distance);
}

inline void BlockWriter::AddShort(uint32_t distance)
{
    uint32_t slot = kSlots.shortSlot[distance - 1];
    Item it = {};
    it.main = (uint16_t)(kShortSymbol + slot);
    it.value1 = (uint16_t)(distance - 1 - ShortDistanceBase[slot]);
    it.bytes = (uint16_t)kShortMatchLength;
    items_.push_back(it);
    itemCounts_[it.main] += 1;
    extraBits_ += ShortDistanceExtraBits[slot];
    Remember(kShortMatchLength, distance);
}

inline void BlockWriter::AddFull(uint32_t length, uint32_t distance)
{
    uint32_t lengthCode = FullLengthCode(length, distance);
    uint32_t slot = kSlots.lengthSlot[lengthCode];
    uint32_t dslot = DistanceSlot(distance - 1);
    Item it;
    it.main = (uint16_t)(kMatchSymbol + slot);
    it.sub = (uint8_t)dslot;
    it.pad = 0;
    it.value1 = (uint16_t)(lengthCode - LengthBase[slot]);
    it.bytes = (uint16_t)length;
    it.value2 = distance - 1 - DistanceBase[dslot];
    items_.push_back(it);
    itemCounts_[it.main] += 1;
    itemCounts_[kDistanceTable + dslot] += 1;
    extraBits_ += LengthExtraBits[slot] + DistanceExtraBits[dslot];
    Remember(length, distance);
}

inline void BlockWriter::AddMatch(uint32_t length, uint32_t distance)
{
    if (stream_.historyCount > 0 && distance == stream_.lastDistance &&
        length == stream_.lastLength)
        return AddRepeat();
    for (uint32_t i = 0; i < kHistoryDistances; ++i)
    {
        if (History(i) != distance)
            continue;
        if (HistoryCanCode(length, distance))
            return AddHistory(i, length);
    }
    if (length == kShortMatchLength)
        return AddShort(distance);
    AddFull(length, distance);
}

inline bool BlockWriter::CanCode(uint32_t length, uint32_t distance) const
{
    if (stream_.historyCount > 0 && distance == stream_.lastDistance && length == stream_.lastLength)
        return true;
    for (uint32_t i = 0; i < kHistoryDistances; ++i)
        if (History(i) == distance && HistoryCanCode(length, distance))
            return true;
    if (length == kShortMatchLength)
        return distance <= kShortMaxDistance;
    return length >= MatchMinimum(distance) && length <= MatchMaximum(distance);
}

inline uint32_t PriceOfDistance(const SymbolPrices& prices, uint32_t distance)
{
    uint32_t dslot = DistanceSlot(distance - 1);
    return prices.symbol[kDistanceTable + dslot] + kPriceOneBit * DistanceExtraBits[dslot];
}

inline uint32_t BlockWriter::DistancePrice(uint32_t distance) const
{
    return PriceOfDistance(prices_, distance);
}

inline uint32_t BlockWriter::FullMatchPrice(uint32_t length, uint32_t distance) const
{
    return prices_.fullLength[FullLengthCode(length, distance)] + DistancePrice(distance);
}

inline uint32_t BlockWriter::MatchPrice(uint32_t length, uint32_t distance,
                                        const SymbolPrices& prices) const
{
    if (distance == stream_.lastDistance && length == stream_.lastLength)
        return prices.symbol[kRepeatSymbol];
    for (uint32_t i = 0; i < kHistoryDistances; ++i)
    {
        if (History(i) == distance && HistoryCanCode(length, distance))
            return prices.symbol[kHistorySymbol + i] +
                   prices.historyLength[HistoryLengthCode(length, distance)];
    }
    if (length == kShortMatchLength)
        return prices.shortMatch[distance - 1];
    return prices.fullLength[FullLengthCode(length, distance)] + PriceOfDistance(prices, distance);
}

} // namespace pack
