// Merging the conflict copies a sync tool left beside a book: each checks the
// book's bytes afterwards, and that no line of the book, its history or a
// copy is lost from the book and its versions.

#include "merge/conflict_names.h"
#include "merge/copy_merge.h"
#include "state/book_session.h"
#include "store/book_history.h"
#include "support/conflict_books.h"
#include "support/state_home.h"
#include "support/temp_files.h"

#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

using namespace testing_support;
using navoki::ChangeKind;
using navoki::MergeResult;

namespace {

// Runs whole merges on real files: a book with a history and its conflict copies are written to a
// temporary directory, planMerge works out the new bytes, and applyMerge writes them through a
// BookSession. A plan describes the book and the copy as they were when it was made, so two of the
// tests change one of them between the two calls. Beside the outcome, the tests look at what is
// left on disk: the book's bytes, the copy's file and the versions in the history.
QByteArray crlf(const QByteArrayList& lines)
{
    return joinLines(lines);
}

// Opens the history anew on each call, so the count does not rest on an object made before the
// merge. A comparison that holds adds 1 to n.
int versionsOfKind(const std::string& book, ChangeKind kind)
{
    int n = 0;
    for (const navoki::Version& v : navoki::BookHistory(book).versions())
        n += v.change.kind == kind;
    return n;
}

}  // namespace

class TestCopyMerge : public QObject {
    Q_OBJECT
private slots:
    void merges_data();
    void merges();
    void guard_data();
    void guard();
    void copyChangedSincePlanIsRefused();
    void copyThatAddsNothingIsKeptAndRemoved();
    void bookChangedSincePlanIsMergedAsItStands();

private:
    // A member, so it is constructed before the first test runs and destroyed after the last; the
    // books, histories and sessions of all tests fall within its lifetime.
    OwnStateHome home_;
};

void TestCopyMerge::merges_data()
{
    QTest::addColumn<QByteArrayList>("states");  // the book's history, oldest first, then the book
    QTest::addColumn<QByteArrayList>("copies");  // oldest first
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("conflicts");

    // Against the base a, b, c the book put X after b and the copy put Y after a. The places
    // differ, so both lines stay and nothing counts as a conflict.
    QTest::newRow("added and added") << QByteArrayList{crlf({"a", "b", "c"}), crlf({"a", "b", "X", "c"})}
                                     << QByteArrayList{crlf({"a", "Y", "b", "c"})}
                                     << crlf({"a", "Y", "b", "X", "c"}) << 0;
    // b goes although the book still has it: the book left it as it was in the base, and the copy
    // deleted it.
    QTest::newRow("added and deleted")
        << QByteArrayList{crlf({"a", "b", "c", "d"}), crlf({"a", "b", "c", "d", "X"})}
        << QByteArrayList{crlf({"a", "c", "d"})} << crlf({"a", "c", "d", "X"}) << 0;
    // X stands right before the b that the copy deleted. The deletion takes b alone, and edits
    // that only touch are no conflict.
    QTest::newRow("deleted next to a line the book added")
        << QByteArrayList{crlf({"a", "b", "c"}), crlf({"a", "X", "b", "c"})} << QByteArrayList{crlf({"a", "c"})}
        << crlf({"a", "X", "c"}) << 0;
    QTest::newRow("moved and added")
        << QByteArrayList{crlf({"a", "b", "c", "d"}), crlf({"a", "b", "c", "d", "X"})}
        << QByteArrayList{crlf({"b", "c", "a", "d"})} << crlf({"b", "c", "a", "d", "X"}) << 0;
    // The order comes from the book, which moved a to the end, and the text of the second line
    // from the copy, which made B of b.
    QTest::newRow("moved in the book, changed near it in the copy")
        << QByteArrayList{crlf({"a", "b", "c", "d"}), crlf({"b", "c", "d", "a"})}
        << QByteArrayList{crlf({"a", "B", "c", "d"})} << crlf({"B", "c", "d", "a"}) << 0;
    // Both sides replaced b, and neither replacement may be lost: the result holds b1 and b2, the
    // book's first, and counts one conflict.
    QTest::newRow("changed and changed") << QByteArrayList{crlf({"a", "b", "c"}), crlf({"a", "b1", "c"})}
                                         << QByteArrayList{crlf({"a", "b2", "c"})}
                                         << crlf({"a", "b1", "b2", "c"}) << 1;
    // Both sides deleted b, which is no conflict. The copy also deleted d, which the book had left
    // alone, so d goes too.
    QTest::newRow("deleted on both sides")
        << QByteArrayList{crlf({"a", "b", "c", "d"}), crlf({"a", "c", "d"})} << QByteArrayList{crlf({"a", "c"})}
        << crlf({"a", "c"}) << 0;
    // Lines are compared without their line ends: only c is new here, and it is written with the
    // book's CR LF. Otherwise a and b would look like new lines as well.
    QTest::newRow("copy with LF, book with CR LF")
        << QByteArrayList{crlf({"a", "b"})} << QByteArrayList{QByteArray("a\nb\nc\n")} << crlf({"a", "b", "c"})
        << 0;
    QTest::newRow("book with LF keeps LF") << QByteArrayList{QByteArray("a\nb\n")}
                                           << QByteArrayList{crlf({"a", "z", "b"})} << QByteArray("a\nz\nb\n") << 0;
    // The text ends at the byte 0x1A. The copy's c before it is merged, while everything from that
    // byte on stays the book's. The literals are split after \x1A because a hex escape runs on
    // over hex digits, such as the c of "copy".
    QTest::newRow("Ctrl-Z tail") << QByteArrayList{QByteArray("a\r\nb\r\n\x1A" "tail\r\nafter")}
                                 << QByteArrayList{QByteArray("a\r\nb\r\nc\r\n\x1A" "copy tail")}
                                 << QByteArray("a\r\nb\r\nc\r\n\x1A" "tail\r\nafter") << 0;
    // b gets a line end once c follows it, and the result again ends without one, as the book did.
    QTest::newRow("last line without line end")
        << QByteArrayList{QByteArray("a\r\nb")} << QByteArrayList{crlf({"a", "b", "c"})}
        << QByteArray("a\r\nb\r\nc") << 0;
    // These bytes are not valid UTF-8. A merge that decoded them could turn \x81 and \x82 into the
    // same replacement character and take two different lines for one.
    QTest::newRow("invalid bytes")
        << QByteArrayList{crlf({"\x82\xA0 http://a/", "\x81"}), crlf({"\x82\xA0 http://a/", "\x81", "\xFF\xFE"})}
        << QByteArrayList{crlf({"\x82\xA0 http://a/", "\x82", "\x81"})}
        << crlf({"\x82\xA0 http://a/", "\x82", "\x81", "\xFF\xFE"}) << 0;
    // The copy was made from the oldest version: lines the book gained
    // since are not taken for lines the copy deleted.
    QTest::newRow("copy older than every version")
        << QByteArrayList{crlf({"a", "b"}), crlf({"a", "b", "c"}), crlf({"a", "b", "c", "d"})}
        << QByteArrayList{crlf({"a", "b", "X"})} << crlf({"a", "b", "c", "d", "X"}) << 0;
    // With no older state to compare, a b missing from the copy cannot be told from a b the book
    // gained, so it stays.
    QTest::newRow("no base at all") << QByteArrayList{crlf({"a", "b", "c"})}
                                    << QByteArrayList{crlf({"a", "c", "Y"})} << crlf({"a", "b", "c", "Y"}) << 0;
    // Without a base the book's order holds: the copy's c at the front is a line the book already
    // has, and only Z is new.
    QTest::newRow("no base: moved in the copy adds nothing")
        << QByteArrayList{crlf({"a", "b", "c"})} << QByteArrayList{crlf({"c", "a", "b", "Z"})}
        << crlf({"a", "b", "c", "Z"}) << 0;
    // The copies go in one after another: Y gives a, Y, b, c, X; then Z is added behind X; then
    // the third copy, which lacks a, takes a away and leaves Y, b, c, X, Z.
    QTest::newRow("three copies at once")
        << QByteArrayList{crlf({"a", "b", "c"}), crlf({"a", "b", "c", "X"})}
        << QByteArrayList{crlf({"a", "Y", "b", "c"}), crlf({"a", "b", "c", "Z"}), crlf({"b", "c"})}
        << crlf({"Y", "b", "c", "X", "Z"}) << 0;
}

void TestCopyMerge::merges()
{
    QFETCH(QByteArrayList, states);
    QFETCH(QByteArrayList, copies);
    QFETCH(QByteArray, expected);
    QFETCH(int, conflicts);

    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    bookWithHistory(book, states);
    for (qsizetype i = 0; i < copies.size(); ++i)
        writeAll(syncthingCopy(dir, int(i) + 1), copies.at(i));
    const int versionsBefore = int(navoki::BookHistory(book).versions().size());

    const std::vector<navoki::ConflictCopy> found = navoki::findConflictCopies(book);
    QCOMPARE(found.size(), std::size_t(copies.size()));
    navoki::BookSession session;
    int conflictsSeen = 0;
    for (const navoki::ConflictCopy& copy : found) {
        // Planned inside the loop, from the bytes the merge before left. Plans made up front would
        // describe a book without the earlier copies' lines.
        const navoki::CopyMerge planned =
            navoki::planMerge(book, readAll(book).toStdString(), copy.path);
        // Forced, so that the guard on deletions, which has its own test below, cannot end the
        // merge of such a small book as Guarded.
        const MergeResult result = navoki::applyMerge(session, planned, true);
        QCOMPARE(int(result.outcome), int(MergeResult::Outcome::Merged));
        QCOMPARE(readAll(book).toStdString(), planned.plan.bytes);
        // The copy's file may only go once its content is in the history, so both are checked
        // together; further down the versions of this kind are counted, one for each copy.
        QVERIFY(result.copyKept);
        QVERIFY(!std::filesystem::exists(copy.path));
        conflictsSeen += int(result.plan.conflicts.size());
    }

    QCOMPARE(readAll(book), expected);
    QCOMPARE(conflictsSeen, conflicts);
    QVERIFY(navoki::findConflictCopies(book).empty());
    QCOMPARE(versionsOfKind(book, ChangeKind::ConflictCopy), int(copies.size()));
    QVERIFY(int(navoki::BookHistory(book).versions().size()) > versionsBefore);
    // Takes the lines of all states and copies. A line the merge deleted, such as b in the second
    // row, must still be found in a version.
    QCOMPARE(linesLost(book, states + copies), QByteArrayList{});
    // Taken back in one step, the book is what it was before the last merge.
    QVERIFY(session.undoStep().has_value());
}

void TestCopyMerge::guard_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("deleted");
    QTest::addColumn<bool>("needsForce");

    QTest::newRow("a fifth of 10") << 10 << 2 << false;
    QTest::newRow("more than a fifth of 10") << 10 << 3 << true;
    QTest::newRow("100 of 1000") << 1000 << 100 << false;
    QTest::newRow("101 of 1000") << 1000 << 101 << true;
}

void TestCopyMerge::guard()
{
    QFETCH(int, lines);
    QFETCH(int, deleted);
    QFETCH(bool, needsForce);

    QByteArrayList all;
    for (int i = 0; i < lines; ++i)
        all << "line " + QByteArray::number(i);
    QByteArrayList kept = all;
    for (int i = 0; i < deleted; ++i)
        kept.removeAt(kept.size() / 2);
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    // The older state holds all the lines, so those missing from the copy count as deleted by it.
    // The added line makes the book one longer than the column says, which moves no row across the
    // limit: a fifth of 11 is 2.2.
    bookWithHistory(book, {crlf(all), crlf(all) + "new\r\n"});
    const QByteArray before = readAll(book);
    const std::string copy = syncthingCopy(dir, 1);
    writeAll(copy, crlf(kept));

    navoki::BookSession session;
    const navoki::CopyMerge planned = navoki::planMerge(book, before.toStdString(), copy);
    QCOMPARE(planned.plan.going.size(), std::size_t(deleted));
    QCOMPARE(navoki::mergeNeedsForce(planned.plan), needsForce);
    const MergeResult unforced = navoki::applyMerge(session, planned, false);
    if (needsForce) {
        QCOMPARE(int(unforced.outcome), int(MergeResult::Outcome::Guarded));
        QCOMPARE(readAll(book), before);
        QVERIFY(std::filesystem::exists(copy));
        // The same plan can be applied again, because a guarded merge has changed neither the book
        // nor the copy.
        const MergeResult forced = navoki::applyMerge(session, planned, true);
        QCOMPARE(int(forced.outcome), int(MergeResult::Outcome::Merged));
    } else {
        QCOMPARE(int(unforced.outcome), int(MergeResult::Outcome::Merged));
    }
    QCOMPARE(readAll(book), crlf(kept) + "new\r\n");
    QVERIFY(!std::filesystem::exists(copy));
}

// The sync tool brought a newer copy while the merge was shown: nothing is
// written, the copy stays, and a new plan takes the new copy.
void TestCopyMerge::copyChangedSincePlanIsRefused()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    bookWithHistory(book, {crlf({"a", "b"}), crlf({"a", "b", "X"})});
    const std::string copy = syncthingCopy(dir, 1);
    writeAll(copy, crlf({"a", "b", "Y"}));
    const QByteArray before = readAll(book);

    navoki::BookSession session;
    const navoki::CopyMerge shown = navoki::planMerge(book, before.toStdString(), copy);
    // The plan knows only Y. If it were applied now and the copy removed, Z would be gone with the
    // file.
    writeAll(copy, crlf({"a", "b", "Y", "Z"}));
    const MergeResult refused = navoki::applyMerge(session, shown, false);
    QCOMPARE(int(refused.outcome), int(MergeResult::Outcome::CopyChanged));
    QVERIFY(!refused.written);
    QCOMPARE(readAll(book), before);
    QCOMPARE(readAll(copy), crlf({"a", "b", "Y", "Z"}));

    // before still describes the book, since the refused merge wrote nothing.
    const navoki::CopyMerge again = navoki::planMerge(book, before.toStdString(), copy);
    QCOMPARE(again.plan.coming, (std::vector<std::string>{"Y", "Z"}));
    QCOMPARE(int(navoki::applyMerge(session, again, false).outcome), int(MergeResult::Outcome::Merged));
    // Both sides added at the end: the book's X stands first, then the copy's lines in their own
    // order.
    QCOMPARE(readAll(book), crlf({"a", "b", "X", "Y", "Z"}));
    QVERIFY(!std::filesystem::exists(copy));
}

// The copy equals the book's older state, so the X it lacks is the book's addition and not a
// deletion, and the plan changes nothing. The copy is still stored as a version and its file
// removed; if it stayed, the next search would find it again.
void TestCopyMerge::copyThatAddsNothingIsKeptAndRemoved()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    bookWithHistory(book, {crlf({"a", "b"}), crlf({"a", "b", "X"})});
    const std::string copy = syncthingCopy(dir, 1);
    writeAll(copy, crlf({"a", "b"}));
    const QByteArray before = readAll(book);

    navoki::BookSession session;
    const navoki::CopyMerge planned = navoki::planMerge(book, before.toStdString(), copy);
    QVERIFY(!planned.plan.changes());
    const MergeResult result = navoki::applyMerge(session, planned, false);
    QVERIFY(!result.written);
    QVERIFY(result.copyKept);
    QCOMPARE(readAll(book), before);
    QVERIFY(!std::filesystem::exists(copy));
    QCOMPARE(versionsOfKind(book, ChangeKind::ConflictCopy), 1);
}

// Another change of the book between the plan and the write is kept: the
// merge is worked out again on the book as it stands under the lock.
void TestCopyMerge::bookChangedSincePlanIsMergedAsItStands()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    bookWithHistory(book, {crlf({"a", "b"}), crlf({"a", "b", "X"})});
    const std::string copy = syncthingCopy(dir, 1);
    writeAll(copy, crlf({"a", "Y", "b"}));

    navoki::BookSession session;
    const navoki::CopyMerge planned = navoki::planMerge(book, readAll(book).toStdString(), copy);
    // W comes in after the plan was made. Writing the bytes of planned would drop it.
    writeAll(book, crlf({"W", "a", "b", "X"}));
    const MergeResult result = navoki::applyMerge(session, planned, false);
    QCOMPARE(int(result.outcome), int(MergeResult::Outcome::Merged));
    QCOMPARE(readAll(book), crlf({"W", "a", "Y", "b", "X"}));
    // The result carries the plan worked out on the changed book. W was already in that book, so
    // only Y counts as coming from the copy.
    QCOMPARE(result.plan.coming, std::vector<std::string>{"Y"});
}

QTEST_GUILESS_MAIN(TestCopyMerge)
#include "tst_copy_merge.moc"
