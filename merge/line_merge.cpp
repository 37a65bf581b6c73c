#include "merge/line_merge.h"

#include "store/book_format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <utility>

namespace navoki {

namespace {

// One line, small: a book of a million lines has three million of them in
// a merge.
struct Line {
    const char* data;
    std::uint32_t size;
    std::uint32_t endSize;  // CR LF 2, CR or LF 1, 0 for a last line without one

    std::string_view text() const { return {data, size}; }
    std::string_view end() const { return {data + size, endSize}; }
};

struct CutText {
    std::vector<Line> lines;
    std::string_view tail;  // from the first Ctrl-Z on
};

// The text up to its first Ctrl-Z.
std::string_view bodyOf(std::string_view text)
{
    return text.substr(0, text.find(kCtrlZ));
}

// Calls `use(const Line&)` for every line of `body` (no Ctrl-Z in it). The
// next CR and the next LF are each found by memchr, which scans a line in
// wide steps.
template <typename Use>
void forEachCut(std::string_view body, Use&& use)
{
    const char* const data = body.data();
    const char* const end = data + body.size();
    const auto next = [&](const char* from, char c) {
        const void* at = std::memchr(from, c, static_cast<std::size_t>(end - from));
        return at ? static_cast<const char*>(at) : end;
    };
    const char* nextCr = next(data, kCarriageReturn);
    const char* nextLf = next(data, kLineFeed);
    const char* start = data;
    while (start < end) {
        if (nextCr < start)
            nextCr = next(start, kCarriageReturn);
        if (nextLf < start)
            nextLf = next(start, kLineFeed);
        const char* stop = std::min(nextCr, nextLf);
        if (stop == end) {
            use(Line{start, static_cast<std::uint32_t>(end - start), 0});
            return;
        }
        std::uint32_t endSize = 1;
        if (*stop == kCarriageReturn && stop + 1 < end && stop[1] == kLineFeed)
            endSize = 2;
        use(Line{start, static_cast<std::uint32_t>(stop - start), endSize});
        start = stop + endSize;
    }
}

CutText cutText(std::string_view text)
{
    CutText cut;
    const std::string_view body = bodyOf(text);
    cut.tail = text.substr(body.size());
    cut.lines.reserve(body.size() / 48 + 16);
    forEachCut(body, [&](const Line& line) { cut.lines.push_back(line); });
    return cut;
}

std::uint64_t hashOf(std::string_view text)
{
    return std::hash<std::string_view>{}(text);
}

// Gives every distinct line text a small number, so that the diff compares
// numbers.
class Interner {
public:
    explicit Interner(std::size_t expected)
    {
        std::size_t capacity = 16;
        while (capacity < expected * 2)
            capacity *= 2;
        slots_.assign(capacity, Slot{});
        texts_.reserve(expected);
    }

    std::uint32_t operator()(std::string_view text)
    {
        const std::uint64_t hash = hashOf(text);
        std::size_t at = hash & (slots_.size() - 1);
        for (;;) {
            Slot& slot = slots_[at];
            if (slot.id == 0) {
                if ((texts_.size() + 1) * 2 > slots_.size()) {
                    grow();
                    return (*this)(text);
                }
                texts_.push_back(text);
                slot = {high(hash), static_cast<std::uint32_t>(texts_.size())};
                return slot.id - 1;
            }
            if (slot.hash == high(hash) && texts_[slot.id - 1] == text)
                return slot.id - 1;
            at = (at + 1) & (slots_.size() - 1);
        }
    }

    std::size_t size() const { return texts_.size(); }

private:
    struct Slot {
        std::uint32_t hash = 0;  // the hash's high half
        std::uint32_t id = 0;    // the number plus one; 0 for an empty slot
    };

    static std::uint32_t high(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

    void grow()
    {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.id == 0)
                continue;
            std::size_t at = hashOf(texts_[slot.id - 1]) & (slots_.size() - 1);
            while (slots_[at].id != 0)
                at = (at + 1) & (slots_.size() - 1);
            slots_[at] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::vector<std::string_view> texts_;
};

using Ids = std::vector<std::uint32_t>;

Ids idsOf(const std::vector<Line>& lines, Interner& intern)
{
    Ids ids;
    ids.reserve(lines.size());
    for (const Line& line : lines)
        ids.push_back(intern(line.text()));
    return ids;
}

inline constexpr std::uint32_t kNowhere = ~std::uint32_t{0};

// Where each number first stands in `ids`.
std::vector<std::uint32_t> firstPlaces(const Ids& ids, std::size_t idCount)
{
    std::vector<std::uint32_t> places(idCount, kNowhere);
    for (std::size_t i = ids.size(); i-- > 0;)
        places[ids[i]] = static_cast<std::uint32_t>(i);
    return places;
}

// The numbers of `lines`, a text that mostly follows `ref` (numbered
// already): a line equal to the one it follows in `ref` takes that one's
// number without a look into the table, which most lines of a merge are.
Ids idsFollowing(const std::vector<Line>& lines, const std::vector<Line>& ref, const Ids& refIds,
                 const std::vector<std::uint32_t>& refPlaces, Interner& intern)
{
    Ids ids;
    ids.reserve(lines.size());
    std::size_t cursor = 0;
    for (const Line& line : lines) {
        if (cursor < ref.size() && ref[cursor].size == line.size &&
            std::memcmp(ref[cursor].data, line.data, line.size) == 0) {
            ids.push_back(refIds[cursor++]);
            continue;
        }
        const std::uint32_t id = intern(line.text());
        ids.push_back(id);
        if (id < refPlaces.size() && refPlaces[id] != kNowhere)
            cursor = refPlaces[id] + 1;
    }
    return ids;
}

// A diff of two number sequences: for every element of `a`, the position of
// the element of `b` it is matched with, or -1. Runs of equal ends are
// matched first, then lines that occur once on each side, as anchors in
// their longest common order (patience); what lies between anchors is
// diffed the same way, and a stretch without anchors by Myers' algorithm.
// The work is bounded: past the budget, or past a bounded number of edits in
// one stretch, what remains unmatched counts as changed, which loses no line.
class Differ {
public:
    Differ(const Ids& a, const Ids& b, std::size_t idCount)
        : a_(a), b_(b), match_(a.size(), -1), countA_(idCount, 0), countB_(idCount, 0), posB_(idCount, 0),
          budget_(64 * (a.size() + b.size()) + 10'000'000)
    {
    }

    std::vector<std::int32_t> run()
    {
        ranges_.push_back({0, a_.size(), 0, b_.size()});
        while (!ranges_.empty()) {
            const Range r = ranges_.back();
            ranges_.pop_back();
            diffRange(r);
        }
        return std::move(match_);
    }

private:
    struct Range {
        std::size_t a0, a1, b0, b1;
    };

    bool spend(std::size_t work)
    {
        if (work > budget_) {
            budget_ = 0;
            return false;
        }
        budget_ -= work;
        return true;
    }

    void diffRange(Range r)
    {
        while (r.a0 < r.a1 && r.b0 < r.b1 && a_[r.a0] == b_[r.b0])
            match_[r.a0++] = static_cast<std::int32_t>(r.b0++);
        while (r.a0 < r.a1 && r.b0 < r.b1 && a_[r.a1 - 1] == b_[r.b1 - 1])
            match_[--r.a1] = static_cast<std::int32_t>(--r.b1);
        if (r.a0 == r.a1 || r.b0 == r.b1)
            return;
        if (!spend(2 * ((r.a1 - r.a0) + (r.b1 - r.b0))))
            return;
        if (!anchor(r))
            myers(r);
    }

    // Splits the range at the lines that occur once on each side; false
    // when there are none.
    bool anchor(const Range& r)
    {
        for (std::size_t i = r.a0; i < r.a1; ++i)
            ++countA_[a_[i]];
        for (std::size_t j = r.b0; j < r.b1; ++j) {
            ++countB_[b_[j]];
            posB_[b_[j]] = static_cast<std::uint32_t>(j);
        }
        std::vector<std::pair<std::uint32_t, std::uint32_t>> unique;  // (a, b) positions
        for (std::size_t i = r.a0; i < r.a1; ++i) {
            if (countA_[a_[i]] == 1 && countB_[a_[i]] == 1)
                unique.emplace_back(static_cast<std::uint32_t>(i), posB_[a_[i]]);
        }
        for (std::size_t i = r.a0; i < r.a1; ++i)
            countA_[a_[i]] = 0;
        for (std::size_t j = r.b0; j < r.b1; ++j)
            countB_[b_[j]] = 0;
        if (unique.empty())
            return false;

        // The longest run of anchors increasing in b (patience sorting).
        std::vector<std::uint32_t> tops;  // index into unique of each pile's top
        std::vector<std::int32_t> previous(unique.size(), -1);
        for (std::uint32_t k = 0; k < unique.size(); ++k) {
            const auto pile =
                std::lower_bound(tops.begin(), tops.end(), unique[k].second,
                                 [&](std::uint32_t top, std::uint32_t b) { return unique[top].second < b; });
            if (pile != tops.begin())
                previous[k] = static_cast<std::int32_t>(*(pile - 1));
            if (pile == tops.end())
                tops.push_back(k);
            else
                *pile = k;
        }
        std::vector<std::uint32_t> chain;
        for (std::int32_t k = static_cast<std::int32_t>(tops.back()); k >= 0; k = previous[static_cast<std::size_t>(k)])
            chain.push_back(static_cast<std::uint32_t>(k));
        std::reverse(chain.begin(), chain.end());

        std::size_t a = r.a0;
        std::size_t b = r.b0;
        for (const std::uint32_t k : chain) {
            const auto [ai, bj] = unique[k];
            match_[ai] = static_cast<std::int32_t>(bj);
            if (a < ai || b < bj)
                ranges_.push_back({a, ai, b, bj});
            a = ai + 1;
            b = bj + 1;
        }
        if (a < r.a1 || b < r.b1)
            ranges_.push_back({a, r.a1, b, r.b1});
        return true;
    }

    // Myers' O(ND) diff of a stretch without anchors, keeping the frontier
    // of every round to trace the path back; gives up past kMaxEdits.
    void myers(const Range& r)
    {
        static constexpr std::int64_t kMaxEdits = 2000;
        const std::int64_t n = static_cast<std::int64_t>(r.a1 - r.a0);
        const std::int64_t m = static_cast<std::int64_t>(r.b1 - r.b0);
        // Each round may follow a diagonal across the whole stretch.
        const std::int64_t affordable = static_cast<std::int64_t>(budget_ / static_cast<std::size_t>(n + m + 1));
        const std::int64_t maxD = std::min<std::int64_t>({n + m, kMaxEdits, affordable});
        const auto same = [&](std::int64_t x, std::int64_t y) {
            return a_[r.a0 + static_cast<std::size_t>(x)] == b_[r.b0 + static_cast<std::size_t>(y)];
        };
        std::vector<std::int64_t> v(static_cast<std::size_t>(2 * maxD + 3), 0);
        const std::int64_t offset = maxD + 1;
        std::vector<std::vector<std::int64_t>> trace;
        std::int64_t found = -1;
        for (std::int64_t d = 0; d <= maxD && found < 0; ++d) {
            if (!spend(static_cast<std::size_t>(2 * d + 1)))
                return;
            for (std::int64_t k = -d; k <= d; k += 2) {
                std::int64_t x = k == -d || (k != d && v[static_cast<std::size_t>(offset + k - 1)] <
                                                           v[static_cast<std::size_t>(offset + k + 1)])
                                     ? v[static_cast<std::size_t>(offset + k + 1)]
                                     : v[static_cast<std::size_t>(offset + k - 1)] + 1;
                std::int64_t y = x - k;
                while (x < n && y < m && same(x, y)) {
                    ++x;
                    ++y;
                }
                v[static_cast<std::size_t>(offset + k)] = x;
                if (x >= n && y >= m)
                    found = d;
            }
            trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
        }
        if (found < 0)
            return;
        std::int64_t x = n;
        std::int64_t y = m;
        for (std::int64_t d = found; d > 0; --d) {
            const std::vector<std::int64_t>& before = trace[static_cast<std::size_t>(d - 1)];
            const auto at = [&](std::int64_t k) { return before[static_cast<std::size_t>(k + d - 1)]; };
            const std::int64_t k = x - y;
            const std::int64_t prevK = k == -d || (k != d && at(k - 1) < at(k + 1)) ? k + 1 : k - 1;
            const std::int64_t prevX = at(prevK);
            const std::int64_t prevY = prevX - prevK;
            while (x > prevX && y > prevY) {
                --x;
                --y;
                match_[r.a0 + static_cast<std::size_t>(x)] =
                    static_cast<std::int32_t>(r.b0 + static_cast<std::size_t>(y));
            }
            x = prevX;
            y = prevY;
        }
        while (x > 0 && y > 0) {
            --x;
            --y;
            match_[r.a0 + static_cast<std::size_t>(x)] = static_cast<std::int32_t>(r.b0 + static_cast<std::size_t>(y));
        }
    }

    const Ids& a_;
    const Ids& b_;
    std::vector<std::int32_t> match_;
    std::vector<std::uint32_t> countA_;
    std::vector<std::uint32_t> countB_;
    std::vector<std::uint32_t> posB_;
    std::vector<Range> ranges_;
    std::size_t budget_;
};

std::vector<std::int32_t> inverse(const std::vector<std::int32_t>& match, std::size_t size)
{
    std::vector<std::int32_t> back(size, -1);
    for (std::size_t i = 0; i < match.size(); ++i) {
        if (match[i] >= 0)
            back[static_cast<std::size_t>(match[i])] = static_cast<std::int32_t>(i);
    }
    return back;
}

// Collects the merged lines and what they do to the book.
class Result {
public:
    Result(const CutText& book, const CutText& copy, MergePlan& plan) : book_(book), copy_(copy), plan_(plan)
    {
        lines_.reserve(book.lines.size() + copy.lines.size() / 8);
    }

    void keep(std::size_t bookLine) { lines_.push_back({static_cast<std::uint32_t>(bookLine), true}); }
    void take(std::size_t copyLine)
    {
        lines_.push_back({static_cast<std::uint32_t>(copyLine), false});
        plan_.coming.emplace_back(copy_.lines[copyLine].text());
    }
    void drop(std::size_t bookLine) { plan_.going.emplace_back(book_.lines[bookLine].text()); }

    void write()
    {
        std::string_view ending = "\r\n";
        for (const Line& line : book_.lines) {
            if (line.endSize != 0) {
                ending = line.end();
                break;
            }
        }
        // A book whose text ends without a line end keeps ending so.
        const bool endsOpen = !book_.lines.empty() && book_.lines.back().endSize == 0;
        const auto lineOf = [&](const Written& w) -> const Line& {
            return w.fromBook ? book_.lines[w.index] : copy_.lines[w.index];
        };
        std::size_t size = book_.tail.size();
        for (const Written& w : lines_)
            size += lineOf(w).size + ending.size();
        std::string& out = plan_.bytes;
        out.reserve(size);
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            const Line& line = lineOf(lines_[i]);
            out.append(line.text());
            if (i + 1 == lines_.size() && endsOpen)
                break;
            out.append(lines_[i].fromBook && line.endSize != 0 ? line.end() : ending);
        }
        out.append(book_.tail);
        settleMoves();
    }

private:
    struct Written {
        std::uint32_t index;  // in the book's lines, or the copy's
        bool fromBook;
    };

    // A line that goes at one place and comes at another has moved.
    void settleMoves()
    {
        if (plan_.coming.empty() || plan_.going.empty())
            return;
        std::unordered_map<std::string_view, std::size_t> going;
        for (const std::string& line : plan_.going)
            ++going[line];
        std::vector<std::string> coming;
        std::unordered_map<std::string_view, std::size_t> moved;
        for (std::string& line : plan_.coming) {
            const auto found = going.find(line);
            if (found != going.end() && found->second > 0) {
                --found->second;
                ++moved[found->first];
                plan_.moved.push_back(line);
            } else {
                coming.push_back(std::move(line));
            }
        }
        plan_.coming = std::move(coming);
        std::vector<std::string> stillGoing;
        for (std::string& line : plan_.going) {
            const auto found = moved.find(line);
            if (found != moved.end() && found->second > 0)
                --found->second;
            else
                stillGoing.push_back(std::move(line));
        }
        plan_.going = std::move(stillGoing);
    }

    const CutText& book_;
    const CutText& copy_;
    MergePlan& plan_;
    std::vector<Written> lines_;
};

void mergeTwoWay(const Ids& a, const Ids& b, std::size_t idCount, Result& out)
{
    const std::vector<std::int32_t> aToB = Differ(a, b, idCount).run();
    const std::vector<std::int32_t> bToA = inverse(aToB, b.size());
    // A line the copy has more often than the book comes in; one it has no
    // more often (moved, or the book has it elsewhere) does not.
    std::vector<std::int64_t> extra(idCount, 0);
    for (const std::uint32_t id : b)
        ++extra[id];
    for (const std::uint32_t id : a)
        --extra[id];
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && aToB[i] < 0) {
            out.keep(i++);
        } else if (j < b.size() && bToA[j] < 0) {
            if (extra[b[j]] > 0) {
                --extra[b[j]];
                out.take(j);
            }
            ++j;
        } else {
            out.keep(i++);
            ++j;
        }
    }
}

void mergeThreeWay(const Ids& o, const Ids& a, const Ids& b, std::size_t idCount, Result& out, MergePlan& plan,
                   const CutText& book, const CutText& copy)
{
    const std::vector<std::int32_t> oToA = Differ(o, a, idCount).run();
    const std::vector<std::int32_t> oToB = Differ(o, b, idCount).run();
    const std::vector<std::int32_t> aToO = inverse(oToA, a.size());
    const std::vector<std::int32_t> bToO = inverse(oToB, b.size());
    // Lines the book added: the copy adding the same line adds nothing more.
    std::vector<bool> bookAdded(idCount, false);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (aToO[i] < 0)
            bookAdded[a[i]] = true;
    }
    const auto sameAsBase = [&](std::size_t o0, std::size_t o1, const Ids& side, std::size_t s0, std::size_t s1) {
        return o1 - o0 == s1 - s0 &&
               std::equal(o.begin() + static_cast<std::ptrdiff_t>(o0), o.begin() + static_cast<std::ptrdiff_t>(o1),
                          side.begin() + static_cast<std::ptrdiff_t>(s0));
    };

    std::size_t io = 0, ia = 0, ib = 0;
    for (;;) {
        while (io < o.size() && ia < a.size() && ib < b.size() && oToA[io] == static_cast<std::int32_t>(ia) &&
               oToB[io] == static_cast<std::int32_t>(ib)) {
            out.keep(ia);
            ++io, ++ia, ++ib;
        }
        if (io == o.size() && ia == a.size() && ib == b.size())
            break;
        std::size_t next = io;
        while (next < o.size() && (oToA[next] < 0 || oToB[next] < 0))
            ++next;
        const std::size_t ea = next < o.size() ? static_cast<std::size_t>(oToA[next]) : a.size();
        const std::size_t eb = next < o.size() ? static_cast<std::size_t>(oToB[next]) : b.size();

        const bool bookChanged = !sameAsBase(io, next, a, ia, ea);
        const bool copyChanged = !sameAsBase(io, next, b, ib, eb);
        if (!copyChanged) {
            for (std::size_t i = ia; i < ea; ++i)
                out.keep(i);
        } else if (!bookChanged) {
            // The copy's stretch, its base lines as the book has them.
            std::vector<bool> stays(next - io, false);
            for (std::size_t j = ib; j < eb; ++j) {
                if (bToO[j] >= 0) {
                    const std::size_t at = static_cast<std::size_t>(bToO[j]) - io;
                    stays[at] = true;
                    out.keep(ia + at);
                } else if (!bookAdded[b[j]]) {
                    out.take(j);
                }
            }
            for (std::size_t k = 0; k < stays.size(); ++k) {
                if (!stays[k])
                    out.drop(ia + k);
            }
        } else {
            // Both changed this stretch: the book's lines, without the base
            // lines the copy deleted, then the copy's new lines.
            MergeConflict conflict;
            for (std::size_t i = ia; i < ea; ++i) {
                if (aToO[i] >= 0 && oToB[static_cast<std::size_t>(aToO[i])] < 0) {
                    out.drop(i);
                    continue;
                }
                out.keep(i);
                if (aToO[i] < 0)
                    conflict.book.emplace_back(book.lines[i].text());
            }
            for (std::size_t j = ib; j < eb; ++j) {
                if (bToO[j] >= 0 || bookAdded[b[j]])
                    continue;
                out.take(j);
                conflict.copy.emplace_back(copy.lines[j].text());
            }
            if (next > io && !conflict.book.empty() && !conflict.copy.empty())
                plan.conflicts.push_back(std::move(conflict));
        }
        io = next;
        ia = ea;
        ib = eb;
    }
}

}  // namespace

MergePlan mergeLines(std::string_view book, std::string_view copy, std::optional<std::string_view> base)
{
    MergePlan plan;
    const CutText ours = cutText(book);
    const CutText theirs = cutText(copy);
    const CutText common = base ? cutText(*base) : CutText{};
    plan.bookLines = ours.lines.size();
    plan.threeWay = base.has_value();

    // The base (or without one the book) is numbered whole; the other texts
    // mostly follow it.
    const CutText& ref = base ? common : ours;
    Interner intern(ref.lines.size() + ref.lines.size() / 16 + 16);
    const Ids refIds = idsOf(ref.lines, intern);
    const std::vector<std::uint32_t> places = firstPlaces(refIds, intern.size());
    const Ids a = base ? idsFollowing(ours.lines, ref.lines, refIds, places, intern) : refIds;
    const Ids b = idsFollowing(theirs.lines, ref.lines, refIds, places, intern);
    const Ids& o = refIds;

    Result out(ours, theirs, plan);
    if (base)
        mergeThreeWay(o, a, b, intern.size(), out, plan, ours, theirs);
    else
        mergeTwoWay(a, b, intern.size(), out);
    out.write();
    return plan;
}

LineSample::LineSample(std::string_view text)
{
    const std::string_view body = bodyOf(text);
    // About 64 thousand hashes at most, whatever the size: the share is
    // set from the size, at 32 bytes a line at least.
    while (((body.size() / 32) >> shift_) > 65536)
        ++shift_;
    const std::uint64_t mask = (std::uint64_t{1} << shift_) - 1;
    forEachCut(body, [&](const Line& line) {
        ++lines_;
        const std::uint64_t hash = hashOf(line.text());
        if ((hash & mask) == 0)
            hashes_.push_back(hash);
    });
    std::sort(hashes_.begin(), hashes_.end());
}

LineSample::Comparison LineSample::compare(const LineSample& other) const
{
    const unsigned shift = std::max(shift_, other.shift_);
    const std::uint64_t mask = (std::uint64_t{1} << shift) - 1;
    Comparison result;
    auto i = hashes_.begin();
    auto j = other.hashes_.begin();
    const auto skip = [&](auto& it, auto end) {
        while (it != end && (*it & mask) != 0)
            ++it;
    };
    for (;;) {
        skip(i, hashes_.end());
        skip(j, other.hashes_.end());
        if (i == hashes_.end() || j == other.hashes_.end())
            break;
        if (*i == *j) {
            ++result.common;
            ++i, ++j;
        } else if (*i < *j) {
            ++result.different;
            ++i;
        } else {
            ++result.different;
            ++j;
        }
    }
    for (; i != hashes_.end(); ++i)
        result.different += (*i & mask) == 0;
    for (; j != other.hashes_.end(); ++j)
        result.different += (*j & mask) == 0;
    result.common <<= shift;
    result.different <<= shift;
    return result;
}

}  // namespace navoki
