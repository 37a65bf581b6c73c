/*
 * Merges a conflict copy into its book in two steps, with room for a confirmation between them.
 * planMerge() reads the copy, looks for a base in the book's history and works out the merge
 * without writing. applyMerge() then writes it through the session, checking first that the copy
 * still holds the planned bytes and reusing the planned result if the book is unchanged too. The
 * copy leaves the folder only after the merge is through, so a failure in between leaves it to be
 * merged again.
 */
#include "merge/copy_merge.h"

#include "store/book_lock.h"
#include "store/book_text.h"
#include "store/file_bytes.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace navoki {

std::optional<MergeBase> findMergeBase(const std::string& bookPath, std::string_view copy)
{
    BookHistory history(bookPath);
    std::vector<Version> candidates = history.versions();
    // A kept copy may equal the one merged now. As its base it would make the copy look unchanged,
    // and the merge would bring in nothing.
    std::erase_if(candidates, [](const Version& v) { return v.change.kind == ChangeKind::ConflictCopy; });
    if (candidates.empty())
        return std::nullopt;
    const LineSample copySample(copy);
    // The likeliest first: the closest in line count.
    const auto gap = [&](const Version& v) {
        return v.lines > copySample.lines() ? v.lines - copySample.lines() : copySample.lines() - v.lines;
    };
    // Being stable, the sort leaves versions with equal gaps in the order the history gave them.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const Version& x, const Version& y) { return gap(x) < gap(y); });
    std::optional<MergeBase> best;
    std::size_t bestDifferent = 0;
    for (const Version& v : candidates) {
        std::string content;
        try {
            content = history.contentOf(v);
        } catch (const IoError&) {
            continue;  // dropped meanwhile
        }
        const LineSample sample(content);
        const LineSample::Comparison c = copySample.compare(sample);
        // With a copy of 100 lines and a version of 60, 30 common lines are enough and 29 are not.
        // The test for 0 is needed when either side is empty, where 0 < 0 would let it pass.
        if (c.common == 0 || c.common * 2 < std::min(copySample.lines(), sample.lines()))
            continue;
        // Only a smaller difference replaces the best, so of equals the one closest in line count
        // stays. At 0 none can be better and the search ends.
        if (!best || c.different < bestDifferent) {
            best = MergeBase{v, std::move(content)};
            bestDifferent = c.different;
            if (bestDifferent == 0)
                break;
        }
    }
    return best;
}

CopyMerge planMerge(const std::string& bookPath, std::string_view bookContent, const std::string& copyPath)
{
    CopyMerge merge;
    merge.book = bookPath;
    merge.copy = copyPath;
    merge.copyBytes = readFileBytes(copyPath);
    merge.base = findMergeBase(bookPath, merge.copyBytes);
    merge.plan = mergeLines(bookContent, merge.copyBytes,
                            merge.base ? std::optional<std::string_view>(merge.base->content) : std::nullopt);
    merge.bookSize = bookContent.size();
    // std::hash promises equal values only within one run of the program, so a plan has to be
    // applied by the process that made it.
    merge.bookHash = std::hash<std::string_view>{}(bookContent);
    return merge;
}

bool mergeNeedsForce(const MergePlan& plan)
{
    const std::size_t going = plan.going.size();
    // In a book of 40 lines, 8 may go (40 > 40 is false) but 9 may not; from 500 lines on, the
    // limit of 100 decides. Lines that merely moved are no longer in `going` and do not count.
    return going > 100 || going * 5 > plan.bookLines;
}

MergeResult applyMerge(BookSession& session, const CopyMerge& planned, bool force)
{
    MergeResult result;
    const std::optional<std::string_view> base =
        planned.base ? std::optional<std::string_view>(planned.base->content) : std::nullopt;
    bool refused = false;
    result.written = session.editBook(planned.book, Change{ChangeKind::Merge, {}}, [&](std::string_view content) {
        std::optional<std::string> edited;
        if (readFileBytes(planned.copy) != planned.copyBytes) {
            result.outcome = MergeResult::Outcome::CopyChanged;
            refused = true;
            return edited;
        }
        const bool asPlanned =
            content.size() == planned.bookSize && std::hash<std::string_view>{}(content) == planned.bookHash;
        if (asPlanned) {
            const MergePlan& plan = planned.plan;
            // The merged bytes are left out of this copy, since the guard and the caller need only
            // the lists and counts.
            result.plan =
                MergePlan{{}, plan.coming, plan.going, plan.moved, plan.conflicts, plan.bookLines, plan.threeWay};
        } else {
            result.plan = mergeLines(content, planned.copyBytes, base);
        }
        // The guard judges the merge as it would be written now, which can take away more than the
        // plan did if the book changed since.
        if (!force && mergeNeedsForce(result.plan)) {
            result.outcome = MergeResult::Outcome::Guarded;
            refused = true;
            return edited;
        }
        if (asPlanned)
            edited = planned.plan.bytes;
        else
            edited = std::move(result.plan.bytes);
        // A string that was moved from holds an unspecified value, so it is emptied by hand.
        result.plan.bytes.clear();
        return edited;
    });
    // Only a refusal stops here. A merge that left the book as it was goes on, and its copy is
    // kept in the history too.
    if (refused)
        return result;
    try {
        BookLock lock(planned.book, BookLock::Kind::Exclusive);
        // A copy the sync tool changed after the merge was written holds
        // lines the merge has not seen: it stays, to be merged again.
        const std::string now = readFileBytes(planned.copy);
        if (now == planned.copyBytes) {
            // Nothing is done with the lines; the call is made for their count, which the history
            // stores with the version.
            const std::size_t lines = forEachLine(now, [](std::string_view) {});
            BookHistory(planned.book)
                .keepFile(planned.copy, BookHistory::Take::Rename, Change{ChangeKind::ConflictCopy, {}}, lines);
            result.copyKept = true;
        }
    } catch (const IoError&) {
        // The merge stands; the copy stays where it is.
    }
    return result;
}

}  // namespace navoki
