#include "pack/block_writer.h"

#include <algorithm>
#include <cstring>

#include "pack/sampled_data.h"

namespace pack
{
namespace
{
// Guessed code lengths while no code is in force.
const uint32_t kGuessedLiteralBits = 8;
const uint32_t kGuessedMatchStartBits = 7; // repeat, history and short symbols (and 269)
const uint32_t kGuessedFullMatchBits = 8;
const uint32_t kGuessedDistanceBits = 5;
const uint32_t kGuessedLengthBits = 3;
// A symbol without a code is priced as the longest code.
const uint32_t kUncodedBits = kMaxCodeLength;
// The average literal is taken from a block with at least this many.
const uint64_t kLiteralsToPrice = 64;

// In a solid archive every symbol keeps a code, counted as 1/8 of a use, so
// that later entries can go on with the tables.
const uint32_t kSolidCountScale = 8;

// Estimates: the announcing symbol 269, and a whole code-length block.
const uint64_t kAnnouncementBits = 10;
const uint64_t kTablesBits = 400;

// Cuts: the smallest block that may get tables of its own, the places tried
// (each eighth of the range), and the share of the whole a cut must save.
const size_t kSmallestCutBlock = 2048;
const int kCutPlaces = 8;
const uint64_t kCutSavingShare = 64;

// Room for a code-length block and its announcement.
const size_t kTablesRoomBytes = (kMaxCodeLength + kMaxLengthBlockBits + 7) / 8;

// The longest item: a full match with the most extra bits.
const uint32_t kMaxItemBits =
    kMaxCodeLength + kMaxLengthExtraBits + kMaxCodeLength + kMaxDistanceExtraBits;
const size_t kMaxItemBytes = (kMaxItemBits + 7) / 8;
static_assert(kMaxItemBits == 51, "15 + 5 + 15 + 16");
// Items written between two Reserve calls.
const size_t kWriteChunkItems = 1024;

// The decoder decodes one more symbol after the last when this many valid
// bytes or more remain.
const size_t kTrailingDecodeBytes = 5;

// Multimedia data: a block larger than the window stays LZ data, whose first
// bytes the window's buffer may have dropped (so does a small one:
// kSmallestSampledBlock).
// A channel count is planned when the sample's differences take less than
// this share of the bytes' own entropy, and less than the LZ data by this
// much beyond it (the predictor also learns what the differences miss).
const uint64_t kSampledShareNumerator = 63, kSampledShareDenominator = 64;
const uint64_t kPredictorGainShare = 7; // estimate < LZ bits + LZ bits / 7
// Multimedia data take at least a bit a byte: no plan wins below.
const uint64_t kLeastSampledBitsPerByte = 1;
// The plan is kept only when it saves more than this share of its own size.
const uint64_t kMultimediaMarginShare = 64;
// Channel counts planned per block.
const int kPlansPerBlock = 2;

uint64_t SymbolBits(const uint8_t* lengths, const uint32_t* counts)
{
    uint64_t bits = 0;
    for (int i = 0; i < kTableEntries; ++i)
        bits += (uint64_t)counts[i] * lengths[i];
    return bits;
}

inline void WriteItem(const Item& it, const BlockCodes& code, BitWriter* w)
{
    uint32_t main = it.main;
    w->Put(code.codes[main], code.lengths[main]);
    if (main < kLiteralSymbols || main == kRepeatSymbol)
        return;
    if (main >= kMatchSymbol)
    {
        w->Put(it.value1, LengthExtraBits[main - kMatchSymbol]);
        uint32_t d = kDistanceTable + it.sub;
        w->Put(code.codes[d], code.lengths[d]);
        w->Put(it.value2, DistanceExtraBits[it.sub]);
    }
    else if (main < kShortSymbol)
    {
        uint32_t l = kLengthTable + it.sub;
        w->Put(code.codes[l], code.lengths[l]);
        w->Put(it.value1, LengthExtraBits[it.sub]);
    }
    else
    {
        w->Put(it.value1, ShortDistanceExtraBits[main - kShortSymbol]);
    }
}

// The extra bits that follow an item's symbols.
inline uint32_t ItemExtraBits(const Item& it)
{
    if (it.main < kLiteralSymbols || it.main == kRepeatSymbol)
        return 0;
    if (it.main >= kMatchSymbol)
        return LengthExtraBits[it.main - kMatchSymbol] + DistanceExtraBits[it.sub];
    if (it.main < kShortSymbol)
        return LengthExtraBits[it.sub];
    return ShortDistanceExtraBits[it.main - kShortSymbol];
}
} // namespace

BlockWriter::BlockWriter(bool solidArchive, int splitDepth, bool multimedia)
    : solidArchive_(solidArchive), splitDepth_(splitDepth), multimediaAllowed_(multimedia)
{
    std::memset(&stream_, 0, sizeof stream_);
    std::memset(&code_, 0, sizeof code_);
    std::memset(&channelCode_, 0, sizeof channelCode_);
    saved_ = stream_;
    firstBlockOfEntry_ = true;
    entrySolid_ = false;
    prices_.literal = kGuessedLiteralBits * kPriceOneBit;
    // The parsers check for a full block between their steps; a step may add
    // more items than this.
    items_.reserve(kBlockItems);
    ClearItems();
}

void BlockWriter::ClearItems()
{
    items_.clear();
    std::memset(itemCounts_, 0, sizeof itemCounts_);
    extraBits_ = 0;
    itemsStart_ += itemBytes_;
    bytesBefore_ += itemBytes_;
    itemBytes_ = 0;
    blockStart_ = stream_;
}

// ------------------------------------------------------------------ entry

void BlockWriter::BeginEntry(bool solid)
{
    saved_ = stream_;
    savedPrices_ = prices_;
    savedPricedByCode_ = pricedByCode_;
    savedLastChannels_ = lastChannels_;
    blockLengths_.clear();
    multimediaBlocks_ = 0;
    out_.Start();
    ClearItems();
    bytesBefore_ = 0;
    quickTest_ = {};
    firstBlockOfEntry_ = true;
    entrySolid_ = solid;
    if (!entrySolid_)
    {
        // The decoder starts a non-solid entry from zero lengths, channel 0
        // and a zero predictor.
        std::memset(&stream_, 0, sizeof stream_);
        std::memset(&code_, 0, sizeof code_);
        prices_.literal = kGuessedLiteralBits * kPriceOneBit;
        SetPrices();
    }
    else
    {
        AssignCodesInForce();
        // Multimedia data in force: the prices of the last LZ code stay.
        if (!stream_.multimedia)
            SetPrices();
    }
    blockStart_ = stream_;
}

// The codes of the tables in force, from the lengths the decoder keeps.
void BlockWriter::AssignCodesInForce()
{
    if (stream_.multimedia)
    {
        channelCode_.Assign(stream_.lengths, stream_.channelCount);
        return;
    }
    std::memcpy(code_.lengths, stream_.lengths, sizeof code_.lengths);
    code_.Assign();
}

void ChannelCodes::Assign(const uint8_t* blockLengths, uint32_t channels)
{
    for (uint32_t c = 0; c < channels; ++c)
    {
        std::memcpy(lengths[c], blockLengths + kChannelSymbols * c, kChannelSymbols);
        AssignCodes(lengths[c], kChannelSymbols, codes[c]);
    }
}

// The symbol that announces a code-length block: 256 on the current channel
// in multimedia data, 269 in LZ data.
uint32_t BlockWriter::AnnouncementBits() const
{
    if (stream_.multimedia)
        return channelCode_.lengths[stream_.currentChannel][kChannelSymbolNewTables];
    return code_.lengths[kNewTablesSymbol];
}

void BlockWriter::PutAnnouncement()
{
    if (stream_.multimedia)
    {
        const uint32_t c = stream_.currentChannel;
        out_.Put(channelCode_.codes[c][kChannelSymbolNewTables],
                 channelCode_.lengths[c][kChannelSymbolNewTables]);
        return;
    }
    out_.Put(code_.codes[kNewTablesSymbol], code_.lengths[kNewTablesSymbol]);
}

void BlockWriter::Rollback(bool again)
{
    stream_ = saved_;
    if (!again)
        return;
    prices_ = savedPrices_;
    pricedByCode_ = savedPricedByCode_;
    lastChannels_ = savedLastChannels_;
}

uint64_t BlockWriter::EstimatedBits() const
{
    uint8_t lengths[kTableEntries];
    BuildLengths(itemCounts_, lengths);
    return out_.BitCount() + SymbolBits(lengths, itemCounts_) + extraBits_ + kTablesBits;
}

uint64_t BlockWriter::FinishEntry(size_t alignment, const PackedSink& output)
{
    FlushBlock();
    // The filler behind the last symbol must not announce a code-length
    // block: the shortest code of another symbol of the table the decoder's
    // check reads with (the main code, or the current channel's).
    uint64_t bits = out_.BitCount();
    uint64_t used = (bits + 7) / 8;
    uint64_t total = (used + alignment - 1) / alignment * alignment;
    if (total - bits / 8 >= kTrailingDecodeBytes)
    {
        out_.Reserve((kMaxCodeLength + 7) / 8);
        const bool multimedia = stream_.multimedia;
        const uint8_t* lengths =
            multimedia ? channelCode_.lengths[stream_.currentChannel] : code_.lengths;
        const uint16_t* codes =
            multimedia ? channelCode_.codes[stream_.currentChannel] : code_.codes;
        const int symbols = multimedia ? kChannelSymbols : kMainSymbols;
        const int announcing = multimedia ? kChannelSymbolNewTables : (int)kNewTablesSymbol;
        int filler = -1;
        for (int sym = 0; sym < symbols; ++sym)
            if (sym != announcing && lengths[sym] &&
                (filler < 0 || lengths[sym] < lengths[filler]))
                filler = sym;
        out_.Put(codes[filler], lengths[filler]);
    }
    out_.Finish();
    DrainOutput(output);
    const uint8_t kZeros[16] = {};
    for (uint64_t left = total - out_.BitCount() / 8; left > 0;)
    {
        size_t count = (size_t)std::min<uint64_t>(left, sizeof kZeros);
        output(kZeros, count);
        left -= count;
    }
    return total;
}

void BlockWriter::Save(Checkpoint* mark) const
{
    mark->stream = stream_;
    mark->itemCount = items_.size();
    std::memcpy(mark->itemCounts, itemCounts_, sizeof itemCounts_);
    mark->extraBits = extraBits_;
    mark->itemBytes = itemBytes_;
}

void BlockWriter::KeepTrial(const Checkpoint& mark, Trial* trial) const
{
    trial->items.assign(items_.begin() + (ptrdiff_t)mark.itemCount, items_.end());
    Save(&trial->end);
}

void BlockWriter::TakeTrial(const Checkpoint& mark, const Trial& trial)
{
    items_.resize(mark.itemCount);
    items_.insert(items_.end(), trial.items.begin(), trial.items.end());
    Restore(trial.end);
}

void BlockWriter::Restore(const Checkpoint& mark)
{
    stream_ = mark.stream;
    items_.resize(mark.itemCount);
    std::memcpy(itemCounts_, mark.itemCounts, sizeof itemCounts_);
    extraBits_ = mark.extraBits;
    itemBytes_ = mark.itemBytes;
}

// ----------------------------------------------------------------- prices

void BlockWriter::DerivePrices(SymbolPrices* prices)
{
    for (uint32_t c = 0; c < kLengthCodes; ++c)
    {
        uint32_t slot = kSlots.lengthSlot[c];
        prices->fullLength[c] =
            prices->symbol[kMatchSymbol + slot] + kPriceOneBit * LengthExtraBits[slot];
        prices->historyLength[c] =
            prices->symbol[kLengthTable + slot] + kPriceOneBit * LengthExtraBits[slot];
    }
    for (uint32_t c = 0; c < kShortMaxDistance; ++c)
    {
        uint32_t slot = kSlots.shortSlot[c];
        prices->shortMatch[c] =
            prices->symbol[kShortSymbol + slot] + kPriceOneBit * ShortDistanceExtraBits[slot];
    }
}

// Prices from the code in force, or guesses before there is one.
void BlockWriter::SetPrices()
{
    uint32_t* price = prices_.symbol;
    pricedByCode_ = stream_.haveTables;
    if (!stream_.haveTables)
    {
        for (uint32_t i = 0; i < (uint32_t)kMainSymbols; ++i)
            price[i] = kPriceOneBit * (i < kLiteralSymbols ? kGuessedLiteralBits
                                       : i < kMatchSymbol  ? kGuessedMatchStartBits
                                                           : kGuessedFullMatchBits);
        for (int i = 0; i < kDistanceSymbols; ++i)
            price[kDistanceTable + i] = kPriceOneBit * kGuessedDistanceBits;
        for (int i = 0; i < kLengthSymbols; ++i)
            price[kLengthTable + i] = kPriceOneBit * kGuessedLengthBits;
    }
    else
    {
        for (int i = 0; i < kTableEntries; ++i)
            price[i] = kPriceOneBit * (code_.lengths[i] ? code_.lengths[i] : kUncodedBits);
    }
    DerivePrices(&prices_);
}

// Prices from symbol counts: the lengths of the code they would get.
void BlockWriter::SetPricesFrom(const uint32_t* counts)
{
    uint8_t lengths[kTableEntries];
    BuildLengths(counts, lengths);
    for (int i = 0; i < kTableEntries; ++i)
        prices_.symbol[i] = kPriceOneBit * (lengths[i] ? lengths[i] : kUncodedBits);
    DerivePrices(&prices_);
}

// Prices from the code `lengths` made for symbol `counts`.
void BlockWriter::PricesFromLengths(const uint32_t* counts, const uint8_t* lengths,
                                    SymbolPrices* prices) const
{
    for (int i = 0; i < kTableEntries; ++i)
        prices->symbol[i] = kPriceOneBit * (lengths[i] ? lengths[i] : kUncodedBits);
    DerivePrices(prices);
    uint64_t bits = 0, count = 0;
    for (uint32_t i = 0; i < kLiteralSymbols; ++i)
    {
        bits += (uint64_t)counts[i] * lengths[i];
        count += counts[i];
    }
    prices->literal = count >= kLiteralsToPrice ? (uint32_t)(bits * kPriceOneBit / count)
                                                : prices_.literal;
}

void BlockWriter::UpdateLiteralPrice(const uint32_t* counts)
{
    uint64_t bits = 0, count = 0;
    for (uint32_t i = 0; i < kLiteralSymbols; ++i)
    {
        bits += (uint64_t)counts[i] * code_.lengths[i];
        count += counts[i];
    }
    if (count >= kLiteralsToPrice)
        prices_.literal = (uint32_t)(bits * kPriceOneBit / count);
}

// ----------------------------------------------------------------- blocks

// Code lengths for the counts. In a solid archive every symbol keeps a
// code; every main code keeps 269, which announces the next block.
void BlockWriter::BuildLengths(const uint32_t* counts, uint8_t* lengths) const
{
    uint32_t weighted[kMainSymbols];
    uint32_t scale = solidArchive_ ? kSolidCountScale : 1, floor = solidArchive_ ? 1 : 0;
    auto build = [&](int start, int n) {
        for (int i = 0; i < n; ++i)
            weighted[i] = counts[start + i] * scale + floor;
        if (start == 0)
            weighted[kNewTablesSymbol] += 1;
        BuildCodeLengths(weighted, n, kMaxCodeLength, lengths + start);
    };
    build(0, kMainSymbols);
    build(kDistanceTable, kDistanceSymbols);
    build(kLengthTable, kLengthSymbols);
}

// Whether every symbol counted has a code in force.
bool BlockWriter::CodeCovers(const uint32_t* counts) const
{
    if (!stream_.haveTables)
        return false;
    for (int i = 0; i < kTableEntries; ++i)
        if (counts[i] && !code_.lengths[i])
            return false;
    return true;
}

// Symbol counts of items [begin, end).
void BlockWriter::CountItems(size_t begin, size_t end, uint32_t* counts) const
{
    std::memset(counts, 0, sizeof(uint32_t) * kTableEntries);
    for (size_t k = begin; k < end; ++k)
    {
        const Item& it = items_[k];
        counts[it.main] += 1;
        if (it.main >= kMatchSymbol)
            counts[kDistanceTable + it.sub] += 1;
        else if (it.main >= kHistorySymbol && it.main < kShortSymbol)
            counts[kLengthTable + it.sub] += 1;
    }
}

// Bits of the counted symbols under new tables made for them, the
// code-length block and its announcement included.
uint64_t BlockWriter::NewTablesBits(const uint32_t* counts) const
{
    uint8_t lengths[kTableEntries];
    BuildLengths(counts, lengths);
    LengthBlock block;
    PlanCodeLengthBlock(stream_.lengths, lengths, kTableEntries, 0, &block);
    return block.bits + SymbolBits(lengths, counts) + kAnnouncementBits;
}

// Cuts of items [begin, end) into blocks that pay for tables of their own:
// the best of the cuts at each eighth of the range, if the two parts cost
// less apart, then the same within each part.
void BlockWriter::FindCuts(size_t begin, size_t end, const uint32_t* counts, int depth,
                           std::vector<size_t>* cuts) const
{
    if (depth == 0 || end - begin < 2 * kSmallestCutBlock)
        return;
    const uint64_t whole = NewTablesBits(counts);
    uint64_t bestBits = whole - whole / kCutSavingShare; // a cut must save more than this
    size_t bestCut = 0;
    uint32_t before[kTableEntries], after[kTableEntries], bestBefore[kTableEntries];
    std::memset(before, 0, sizeof before);
    size_t counted = begin;
    for (int place = 1; place < kCutPlaces; ++place)
    {
        size_t cut = begin + (end - begin) * (size_t)place / kCutPlaces;
        if (cut - begin < kSmallestCutBlock || end - cut < kSmallestCutBlock)
            continue;
        uint32_t part[kTableEntries];
        CountItems(counted, cut, part);
        for (int i = 0; i < kTableEntries; ++i)
        {
            before[i] += part[i];
            after[i] = counts[i] - before[i];
        }
        counted = cut;
        uint64_t bits = NewTablesBits(before) + NewTablesBits(after);
        if (bits < bestBits)
        {
            bestBits = bits;
            bestCut = cut;
            std::memcpy(bestBefore, before, sizeof before);
        }
    }
    if (bestCut == 0)
        return;
    for (int i = 0; i < kTableEntries; ++i)
        after[i] = counts[i] - bestBefore[i];
    FindCuts(begin, bestCut, bestBefore, depth - 1, cuts);
    cuts->push_back(bestCut);
    FindCuts(bestCut, end, after, depth - 1, cuts);
}

bool BlockWriter::FlushBlock()
{
    if (items_.empty())
        return false;
    // New tables for the whole block, planned once for both uses.
    NewTables whole;
    const NewTables* planned = nullptr;
    if (multimediaAllowed_)
    {
        PlanNewTables(itemCounts_, &whole);
        planned = &whole;
        if (TryMultimedia(whole))
        {
            ClearItems();
            return true;
        }
    }
    FlushLz(planned, items_.size());
    return false;
}

bool BlockWriter::FlushWholeBlocks()
{
    if (items_.size() <= kBlockItems || held_)
        return FlushIfFull();
    // Multimedia data is weighed for all the bytes collected, as a block
    // of them would go.
    if (multimediaAllowed_)
    {
        NewTables whole;
        PlanNewTables(itemCounts_, &whole);
        if (TryMultimedia(whole))
        {
            ClearItems();
            return true;
        }
    }
    while (items_.size() >= kBlockItems)
        FlushLz(nullptr, kBlockItems);
    return false;
}

// Items [coded, ..) stay collected, as if they had come after the block of
// the items before them: the stream before them (its history) and the bytes
// they cover follow from those items.
void BlockWriter::CarryItems(size_t coded)
{
    StreamState& start = blockStart_;
    size_t codedBytes = 0;
    for (size_t k = 0; k < coded; ++k)
    {
        const Item& it = items_[k];
        codedBytes += it.bytes;
        if (it.main < kLiteralSymbols)
            continue;
        uint32_t distance;
        if (it.main == kRepeatSymbol)
            distance = start.lastDistance;
        else if (it.main < kShortSymbol)
            distance = start.history[(start.historyCount - 1 - (it.main - kHistorySymbol)) &
                                     (kHistoryDistances - 1)];
        else if (it.main < kNewTablesSymbol)
            distance = ShortDistanceBase[it.main - kShortSymbol] + it.value1 + 1u;
        else
            distance = DistanceBase[it.sub] + it.value2 + 1;
        start.history[start.historyCount & (kHistoryDistances - 1)] = distance;
        start.historyCount += 1;
        start.lastDistance = distance;
        start.lastLength = it.bytes;
    }
    // The stream as the block left it, the history as of the carried items.
    StreamState carried = stream_;
    std::memcpy(carried.history, start.history, sizeof carried.history);
    carried.historyCount = start.historyCount;
    carried.lastLength = start.lastLength;
    carried.lastDistance = start.lastDistance;
    blockStart_ = carried;
    items_.erase(items_.begin(), items_.begin() + (ptrdiff_t)coded);
    CountItems(0, items_.size(), itemCounts_);
    extraBits_ = 0;
    for (const Item& it : items_)
        extraBits_ += ItemExtraBits(it);
    itemsStart_ += codedBytes;
    bytesBefore_ += codedBytes;
    itemBytes_ -= codedBytes;
}

bool BlockWriter::FlushIfSampled()
{
    if (items_.empty())
        return false;
    NewTables whole;
    PlanNewTables(itemCounts_, &whole);
    if (TryMultimedia(whole))
    {
        ClearItems();
        return true;
    }
    if (items_.size() >= kBlockItems)
        FlushLz(&whole, items_.size());
    return false;
}

// Codes items [0, end) as LZ data, in one block or cut where the parts pay
// for tables of their own (`planned`: new tables for all the items, or null);
// the items after `end` stay collected.
void BlockWriter::FlushLz(const NewTables* planned, size_t end)
{
    uint32_t endCounts[kTableEntries];
    const uint32_t* counts = itemCounts_;
    if (end < items_.size())
    {
        CountItems(0, end, endCounts);
        counts = endCounts;
        planned = nullptr;
    }
    std::vector<size_t> cuts;
    // Not in solid archives: there a code made for a narrow part goes on
    // serving what follows, and on the mixed corpus the archive grew.
    if (!solidArchive_)
        FindCuts(0, end, counts, splitDepth_, &cuts);
    cuts.push_back(end);
    size_t begin = 0;
    for (size_t cut : cuts)
    {
        uint32_t partCounts[kTableEntries];
        if (begin == 0 && cut == end)
        {
            FlushItems(begin, cut, counts, planned);
            break;
        }
        CountItems(begin, cut, partCounts);
        FlushItems(begin, cut, partCounts, nullptr);
        begin = cut;
    }
    // The parser goes on with prices from the whole stretch, not from its
    // last part.
    if (cuts.size() > 1)
        SetPricesFrom(counts);
    if (end < items_.size())
        CarryItems(end);
    else
        ClearItems();
}

void BlockWriter::PlanNewTables(const uint32_t* counts, NewTables* tables) const
{
    BuildLengths(counts, tables->lengths);
    PlanCodeLengthBlock(stream_.lengths, tables->lengths, kTableEntries, 0, &tables->block);
}

// Codes items [begin, end), with the code in force when that is cheaper
// than sending new tables, else with new tables (`planned` for the counts, or
// planned here).
void BlockWriter::FlushItems(size_t begin, size_t end, const uint32_t* counts,
                             const NewTables* planned)
{
    NewTables own;
    if (!planned)
    {
        PlanNewTables(counts, &own);
        planned = &own;
    }
    const uint8_t* lengths = planned->lengths;
    const LengthBlock& block = planned->block;
    // A non-solid entry starts with tables unannounced.
    bool announce = AnnouncesBlocks();
    out_.Reserve(kTablesRoomBytes);
    if (CodeCovers(counts))
    {
        uint64_t fresh = block.bits + SymbolBits(lengths, counts) +
                         (announce ? code_.lengths[kNewTablesSymbol] : 0);
        if (SymbolBits(code_.lengths, counts) <= fresh)
        {
            WriteItems(begin, end);
            UpdateLiteralPrice(counts);
            return;
        }
    }
    if (announce)
        PutAnnouncement();
    WriteCodeLengthBlock(block, &out_);
    std::memset(stream_.lengths, 0, sizeof stream_.lengths);
    std::memcpy(stream_.lengths, lengths, kTableEntries);
    std::memcpy(code_.lengths, lengths, kTableEntries);
    code_.Assign();
    stream_.haveTables = true;
    stream_.multimedia = false;
    blockLengths_.emplace_back(lengths, lengths + kTableEntries);
    WriteItems(begin, end);
    firstBlockOfEntry_ = false;
    UpdateLiteralPrice(counts);
    SetPrices();
}

void BlockWriter::WriteItems(size_t begin, size_t end)
{
    for (size_t i = begin; i < end; i += kWriteChunkItems)
    {
        size_t stop = std::min(end, i + kWriteChunkItems);
        out_.Reserve(kWriteChunkItems * kMaxItemBytes);
        for (size_t k = i; k < stop; ++k)
            WriteItem(items_[k], code_, &out_);
    }
}

// ----------------------------------------------------------------- trials

uint64_t BlockWriter::TrialBits(const Checkpoint& mark, SymbolPrices* prices) const
{
    uint32_t counts[kTableEntries];
    CountsSince(mark, counts);
    uint8_t lengths[kTableEntries];
    BuildLengths(counts, lengths);
    if (prices)
        PricesFromLengths(counts, lengths, prices);
    uint64_t bits = SymbolBits(lengths, counts) + (extraBits_ - mark.extraBits);
    // Tables come with the items unless LZ tables are in force, or the items
    // before the mark will send them.
    if (!stream_.haveTables && mark.itemCount == 0)
    {
        LengthBlock block;
        PlanCodeLengthBlock(stream_.lengths, lengths, kTableEntries, 0, &block);
        bits += block.bits + (AnnouncesBlocks() ? AnnouncementBits() : 0);
    }
    return bits;
}

// ----------------------------------------------------------------- multimedia

// Codes the block's bytes as multimedia data instead of its items, where
// that is smaller than the items as FlushItems would code them (cuts aside):
// with the code in force, or under the new tables planned for them.
bool BlockWriter::TryMultimedia(const NewTables& tables)
{
    const size_t count = itemBytes_;
    if (count < kSmallestSampledBlock || count > kWindowBytes)
        return false;
    // Sampled data goes on where it went before: the quick test is for a
    // start (on a short block it may miss what the estimate sees). Where the
    // encoder tested the same bytes its answer comes first; else the test
    // below, which costs less, goes before it.
    const bool quickTest = !stream_.multimedia;
    const bool tested = quickTest_.count == count && quickTest_.offset == bytesBefore_;
    if (quickTest && tested && !quickTest_.sampled)
        return false;
    uint64_t lzBits = tables.block.bits + SymbolBits(tables.lengths, itemCounts_) +
                      (AnnouncesBlocks() ? AnnouncementBits() : 0);
    if (CodeCovers(itemCounts_))
        lzBits = std::min(lzBits, SymbolBits(code_.lengths, itemCounts_));
    lzBits += extraBits_;
    if (lzBits <= count * kLeastSampledBitsPerByte)
        return false;
    const uint8_t* bytes = itemsStart_;
    if (quickTest && !tested && !LooksSampled(bytes, count))
        return false;
    SampledEstimate estimate;
    EstimateSampledBits(bytes, count, &estimate);
    // The likely channel counts, fewest estimated bits first; the count that
    // won last stays among those planned while it is likely.
    auto likely = [&](uint32_t k)
    {
        const uint64_t bits = estimate.bits[k];
        return bits * kSampledShareDenominator < estimate.plainBits[k] * kSampledShareNumerator &&
               bits < lzBits + lzBits / kPredictorGainShare;
    };
    uint32_t candidates[kMaxChannels];
    int found = 0;
    for (uint32_t k = 1; k <= kMaxChannels; ++k)
    {
        if (!likely(k))
            continue;
        int at = found++;
        for (; at > 0 && estimate.bits[candidates[at - 1]] > estimate.bits[k]; --at)
            candidates[at] = candidates[at - 1];
        candidates[at] = k;
    }
    int planned = std::min(found, kPlansPerBlock);
    if (lastChannels_ != 0 && planned == kPlansPerBlock &&
        std::find(candidates, candidates + planned, lastChannels_) == candidates + planned &&
        likely(lastChannels_))
        candidates[planned - 1] = lastChannels_;
    int best = -1;
    for (int i = 0; i < planned; ++i)
    {
        PlanMultimedia(bytes, count, candidates[i], &plans_[i]);
        if (best < 0 || plans_[i].bits < plans_[best].bits)
            best = i;
    }
    if (best < 0 || plans_[best].bits + plans_[best].bits / kMultimediaMarginShare >= lzBits)
        return false;
    // The items' matches never reach the decoder: its history stays as it was.
    stream_ = blockStart_;
    WriteMultimedia(plans_[best]);
    lastChannels_ = plans_[best].channels;
    ++multimediaBlocks_;
    return true;
}

void BlockWriter::PlanMultimedia(const uint8_t* bytes, size_t count, uint32_t channels,
                                 MultimediaPlan* plan) const
{
    plan->channels = channels;
    // A new block with fewer channels than the current one needs starts at 0.
    plan->firstChannel = stream_.currentChannel < channels ? stream_.currentChannel : 0;
    plan->deltas.resize(count);
    plan->predictor = stream_.predictor;
    uint32_t counts[kMaxChannels][kChannelSymbols] = {};
    uint32_t c = plan->firstChannel;
    for (size_t i = 0; i < count; ++i)
    {
        uint32_t delta = EncodeChannelByte(&plan->predictor.channels[c],
                                           &plan->predictor.channelDelta, bytes[i]);
        plan->deltas[i] = (uint8_t)delta;
        counts[c][delta] += 1;
        c = c + 1 == channels ? 0 : c + 1;
    }

    // New codes: every symbol keeps one (256 announces the next block, and
    // later data may go on with the codes).
    std::memset(plan->lengths, 0, sizeof plan->lengths);
    uint64_t freshBits = 0, reuseBits = 0;
    bool reusable = stream_.multimedia && stream_.channelCount == channels;
    for (uint32_t ch = 0; ch < channels; ++ch)
    {
        uint32_t weighted[kChannelSymbols];
        for (int s = 0; s < kChannelSymbols; ++s)
            weighted[s] = counts[ch][s] * kSolidCountScale + 1;
        uint8_t* lengths = plan->lengths + kChannelSymbols * ch;
        BuildCodeLengths(weighted, kChannelSymbols, kMaxCodeLength, lengths);
        for (int s = 0; s < kChannelSymbols; ++s)
        {
            freshBits += (uint64_t)counts[ch][s] * lengths[s];
            if (!reusable)
                continue;
            uint32_t inForce = channelCode_.lengths[ch][s];
            reusable = inForce != 0 || counts[ch][s] == 0;
            reuseBits += (uint64_t)counts[ch][s] * inForce;
        }
    }
    PlanCodeLengthBlock(stream_.lengths, plan->lengths, kChannelSymbols * (int)channels,
                        (int)channels, &plan->block);
    freshBits += plan->block.bits + (AnnouncesBlocks() ? AnnouncementBits() : 0);
    plan->reuse = reusable && reuseBits <= freshBits;
    plan->bits = plan->reuse ? reuseBits : freshBits;
}

void BlockWriter::WriteMultimedia(const MultimediaPlan& plan)
{
    if (!plan.reuse)
    {
        out_.Reserve(kTablesRoomBytes);
        if (AnnouncesBlocks())
            PutAnnouncement();
        WriteCodeLengthBlock(plan.block, &out_);
        std::memcpy(stream_.lengths, plan.lengths, sizeof stream_.lengths);
        stream_.multimedia = true;
        stream_.haveTables = false;
        stream_.channelCount = plan.channels;
        if (stream_.currentChannel >= plan.channels)
            stream_.currentChannel = 0;
        channelCode_.Assign(stream_.lengths, plan.channels);
        blockLengths_.emplace_back(plan.lengths,
                                   plan.lengths + kChannelSymbols * (size_t)plan.channels);
        firstBlockOfEntry_ = false;
    }
    uint32_t c = stream_.currentChannel;
    const size_t count = plan.deltas.size();
    for (size_t i = 0; i < count; i += kWriteChunkItems)
    {
        size_t stop = std::min(count, i + kWriteChunkItems);
        out_.Reserve(kWriteChunkItems * ((kMaxCodeLength + 7) / 8));
        for (size_t k = i; k < stop; ++k)
        {
            uint32_t delta = plan.deltas[k];
            out_.Put(channelCode_.codes[c][delta], channelCode_.lengths[c][delta]);
            c = c + 1 == plan.channels ? 0 : c + 1;
        }
    }
    stream_.currentChannel = c;
    stream_.predictor = plan.predictor;
}

} // namespace pack
