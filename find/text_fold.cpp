#include "find/text_fold.h"

#include "platform/sjis.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace navoki::find {

QString foldText(const QString& text)
{
    QString folded =
        text.normalized(QString::NormalizationForm_KC).toCaseFolded().normalized(QString::NormalizationForm_KC);
    for (QChar& c : folded) {
        const char16_t u = c.unicode();
        // ァ..ヶ and ヽヾ sit 0x60 above their hiragana.
        if ((u >= 0x30A1 && u <= 0x30F6) || u == 0x30FD || u == 0x30FE)
            c = QChar(char16_t(u - 0x60));
        else if (u == 0x301C)
            c = QLatin1Char('~');
    }
    return folded;
}

std::string foldQuery(const QString& query)
{
    return foldText(query).toStdString();
}

namespace {

constexpr QChar kReplacement(0xFFFD);

// What one code of the book's bytes folds to. The folded bytes of nearly
// every code fit in the entry itself, so that writing them is one copy of a
// fixed size.
struct Code {
    static constexpr std::size_t kInline = 12;
    char bytes[kInline] = {};  // the folded bytes, when they fit
    std::uint8_t size = 0;     // how many
    std::uint8_t width = 1;    // bytes of the book it stands for
    bool combining = false;    // NFKC composes it with the character before it
    bool pooled = false;       // the folded bytes are in the table's pool, at `bytes` as an offset
};

// Every code of the codec folded once: single bytes, each lead byte with
// each byte after it, and each single byte with each single-byte combining
// mark after it (ﾎﾞ is ぼ, not ほ and a mark).
class FoldTable {
public:
    FoldTable();

    // The code at `p`; a lead byte at the end of the piece stands alone.
    const Code& code(const unsigned char* p, const unsigned char* end) const
    {
        const int row = leadRow_[*p];
        if (row >= 0 && p + 1 < end)
            return pairs_[static_cast<std::size_t>(row) * 256 + p[1]];
        return single_[*p];
    }

    // Writes the folded bytes of `c`; up to kSlack bytes past them may be
    // overwritten.
    char* put(const Code& c, char* out) const
    {
        if (c.pooled) [[unlikely]] {
            std::uint32_t at;
            std::memcpy(&at, c.bytes, sizeof at);
            std::memcpy(out, pool_.data() + at, c.size);
        } else {
            std::memcpy(out, c.bytes, Code::kInline);
        }
        return out + c.size;
    }

    // Whether the code at `p` joins the character before it.
    bool joins(const unsigned char* p, const unsigned char* end) const
    {
        return mayJoin_[*p] && code(p, end).combining;
    }

    // A character and the combining codes after it, folded together; `p`
    // moves past them.
    char* putGroup(const unsigned char*& p, const unsigned char* end, char* out) const;

    // Whether the byte is a code of its own that folds to itself lower-cased.
    bool plain(unsigned char b) const { return plain_[b]; }

    // Copies the run of plain bytes at `p` lower-cased, eight at a time
    // while it can; `p` stops at the first byte that is not plain.
    char* putPlainRun(const unsigned char*& p, const unsigned char* end, char* out) const;
    std::size_t maxPerByte() const { return maxPerByte_; }

private:
    Code add(const QString& decoded, std::uint8_t width);

    std::array<Code, 256> single_{};
    std::array<bool, 256> mayJoin_{};  // a code that starts with this byte may be combining
    std::array<int, 256> leadRow_{};
    std::vector<Code> pairs_;
    std::array<int, 256> markRow_{};
    std::vector<Code> marked_;  // markRow * 256 + the byte before the mark
    std::string pool_;
    std::array<bool, 256> plain_{};
    bool printableIsPlain_ = true;  // every byte from 0x20 to 0x7E
    std::size_t maxPerByte_ = 1;
};

// The folded bytes of decoded book text: UTF-8, with kNoMatch for each
// character that did not decode.
std::string foldedBookText(const QString& decoded)
{
    std::string out;
    const QString folded = foldText(decoded);
    for (qsizetype i = 0; i < folded.size();) {
        const qsizetype next = folded[i].isHighSurrogate() && i + 1 < folded.size() ? i + 2 : i + 1;
        if (folded[i] == kReplacement)
            out.push_back(kNoMatch);
        else
            out += folded.mid(i, next - i).toStdString();
        i = next;
    }
    return out;
}

bool startsCombining(const QString& decoded)
{
    const QString nfkc = decoded.normalized(QString::NormalizationForm_KC);
    return !nfkc.isEmpty() && QChar::combiningClass(nfkc.front().unicode()) != 0;
}

QString decodeBytes(std::initializer_list<unsigned> bytes)
{
    std::string s;
    for (unsigned b : bytes)
        s.push_back(static_cast<char>(b));
    return sjis::decode(s);
}

FoldTable::FoldTable()
{
    leadRow_.fill(-1);
    markRow_.fill(-1);
    std::array<QString, 256> decoded;
    for (unsigned b = 0; b < 256; ++b) {
        decoded[b] = decodeBytes({b});
        single_[b] = add(decoded[b], 1);
        const char lower = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 0x20 : b);
        const Code& c = single_[b];
        plain_[b] = b < 0x80 && !c.combining && c.size == 1 && c.bytes[0] == lower;
        if (b >= 0x20 && b < 0x7F)
            printableIsPlain_ = printableIsPlain_ && plain_[b];
    }
    // A lead byte is one that the codec reads together with some byte after
    // it; a byte it does not take stays a code of its own.
    std::vector<Code> row(256);
    for (unsigned b = 0x80; b < 256; ++b) {
        if (single_[b].size != 1 || single_[b].bytes[0] != kNoMatch)
            continue;
        bool lead = false;
        for (unsigned t = 0; t < 256; ++t) {
            const QString pair = decodeBytes({b, t});
            if (pair == decoded[b] + decoded[t]) {
                row[t] = single_[b];
                continue;
            }
            row[t] = add(pair, 2);
            lead = true;
        }
        if (lead) {
            leadRow_[b] = static_cast<int>(pairs_.size() / 256);
            pairs_.insert(pairs_.end(), row.begin(), row.end());
        }
    }
    for (unsigned b = 0; b < 256; ++b) {
        mayJoin_[b] = single_[b].combining;
        for (unsigned t = 0; leadRow_[b] >= 0 && t < 256; ++t)
            mayJoin_[b] = mayJoin_[b] || pairs_[static_cast<std::size_t>(leadRow_[b]) * 256 + t].combining;
    }
    for (unsigned m = 0; m < 256; ++m) {
        if (leadRow_[m] >= 0 || !single_[m].combining)
            continue;
        markRow_[m] = static_cast<int>(marked_.size() / 256);
        for (unsigned b = 0; b < 256; ++b)
            marked_.push_back(leadRow_[b] >= 0 ? Code{} : add(decodeBytes({b, m}), 2));
    }
}

Code FoldTable::add(const QString& decoded, std::uint8_t width)
{
    const std::string folded = foldedBookText(decoded);
    Code c;
    c.size = static_cast<std::uint8_t>(std::min<std::size_t>(folded.size(), 255));
    c.width = width;
    c.combining = startsCombining(decoded);
    if (c.size <= Code::kInline) {
        std::memcpy(c.bytes, folded.data(), c.size);
    } else {
        const auto at = static_cast<std::uint32_t>(pool_.size());
        std::memcpy(c.bytes, &at, sizeof at);
        c.pooled = true;
        pool_.append(folded, 0, c.size);
    }
    maxPerByte_ = std::max<std::size_t>(maxPerByte_, (c.size + width - 1u) / width);
    return c;
}

char* FoldTable::putGroup(const unsigned char*& p, const unsigned char* end, char* out) const
{
    const unsigned char* start = p;
    p += code(p, end).width;
    const unsigned char* firstMark = p;
    // No character takes a third mark, and a mark left standing keeps every
    // mark after it from the character: the first two are all that compose.
    for (int marks = 0; marks < 2 && p < end && joins(p, end); ++marks)
        p += code(p, end).width;
    if (p == firstMark + 1 && firstMark == start + 1 && leadRow_[*start] < 0 && markRow_[*firstMark] >= 0) {
        out = put(marked_[static_cast<std::size_t>(markRow_[*firstMark]) * 256 + *start], out);
    } else {
        // Anything else is rare: fold it through the codec and the normaliser,
        // once for each group of bytes a book repeats.
        thread_local std::unordered_map<std::string, std::string> folds;
        const std::string group(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
        auto found = folds.find(group);
        if (found == folds.end()) {
            if (folds.size() >= 4096)
                folds.clear();
            found = folds.emplace(group, foldedBookText(sjis::decode(group))).first;
        }
        const std::string& folded = found->second;
        if (folded.size() > group.size() * maxPerByte_) [[unlikely]] {
            *out++ = kNoMatch;
        } else {
            std::memcpy(out, folded.data(), folded.size());
            out += folded.size();
        }
    }
    while (p < end && joins(p, end)) {
        out = put(code(p, end), out);
        p += code(p, end).width;
    }
    return out;
}

const FoldTable& table()
{
    static const FoldTable t;
    return t;
}

char* FoldTable::putPlainRun(const unsigned char*& p, const unsigned char* end, char* out) const
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    while (printableIsPlain_ && end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        // Only printable ASCII: no byte with its high bit set, below 0x20 or 0x7F.
        const std::uint64_t control = (w - 0x20 * kOnes) & ~w;
        const std::uint64_t del = ((w ^ 0x7F * kOnes) - kOnes) & ~(w ^ 0x7F * kOnes);
        if ((w | control | del) & kHigh)
            break;
        // Per byte (all below 0x80, so nothing carries): the high bit is set
        // where the byte is at least 'A', and where it is above 'Z'.
        const std::uint64_t atLeastA = w + (0x80 - 'A') * kOnes;
        const std::uint64_t aboveZ = w + (0x80 - 'Z' - 1) * kOnes;
        w |= (atLeastA & ~aboveZ & kHigh) >> 2;
        std::memcpy(out, &w, 8);
        p += 8;
        out += 8;
    }
    while (p < end && plain_[*p]) {
        const unsigned char b = *p++;
        *out++ = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 0x20 : b);
    }
    return out;
}

}  // namespace

std::size_t maxFoldedPerByte()
{
    return table().maxPerByte();
}

char* foldShiftJis(std::string_view sjis, char* out)
{
    const FoldTable& t = table();
    const auto* p = reinterpret_cast<const unsigned char*>(sjis.data());
    const auto* end = p + sjis.size();
    while (p < end) {
        if (t.plain(*p)) {
            out = t.putPlainRun(p, end, out);
            if (p == end || !t.joins(p, end))
                continue;
            // The last plain character is the base of the mark after it.
            --p;
            --out;
        }
        const Code& c = t.code(p, end);
        if (p + c.width < end && t.joins(p + c.width, end)) {
            out = t.putGroup(p, end, out);
            continue;
        }
        out = t.put(c, out);
        p += c.width;
    }
    return out;
}

}  // namespace navoki::find
