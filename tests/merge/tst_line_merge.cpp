// The line merge on its own, over random edits of a base: whatever the
// edits, every line either side added is in the result, the result holds no
// line neither side has, the book's lines stay in the book's order, and a
// base line only goes where one side deleted it and the other left it alone
// (or both deleted it); without a base nothing of the book goes.

#include "merge/line_merge.h"

#include <QtTest>

#include <set>
#include <random>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

std::string joined(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

Lines cut(const std::string& text)
{
    Lines lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    return lines;
}

// A random side: lines deleted, changed, added and moved.
Lines edited(const Lines& base, std::mt19937& rng, const std::string& tag)
{
    Lines out;
    int added = 0;
    for (const std::string& line : base) {
        const unsigned pick = rng() % 20;
        if (pick == 0)
            continue;  // deleted
        if (pick == 1) {
            out.push_back(tag + " changed " + std::to_string(added++));
            continue;
        }
        out.push_back(line);
        if (pick == 2)
            out.push_back(tag + " added " + std::to_string(added++));
    }
    if (out.size() > 2 && rng() % 2) {
        // One line moved elsewhere.
        const std::size_t from = rng() % out.size();
        const std::string line = out[from];
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(from));
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(rng() % (out.size() + 1)), line);
    }
    return out;
}

std::multiset<std::string> setOf(const Lines& lines)
{
    return {lines.begin(), lines.end()};
}

bool isSubsequence(const Lines& part, const Lines& whole)
{
    std::size_t at = 0;
    for (const std::string& line : whole) {
        if (at < part.size() && part[at] == line)
            ++at;
    }
    return at == part.size();
}

}  // namespace

class TestLineMerge : public QObject {
    Q_OBJECT
private slots:
    void randomEdits_data();
    void randomEdits();
};

void TestLineMerge::randomEdits_data()
{
    QTest::addColumn<bool>("withBase");
    QTest::newRow("three-way") << true;
    QTest::newRow("two-way") << false;
}

void TestLineMerge::randomEdits()
{
    QFETCH(bool, withBase);
    std::mt19937 rng(20240101);
    for (int round = 0; round < 300; ++round) {
        Lines base;
        const int count = 1 + int(rng() % 60);
        for (int i = 0; i < count; ++i)
            base.push_back("line " + std::to_string(i));
        const Lines book = edited(base, rng, "book");
        const Lines copy = edited(base, rng, "copy");
        const std::string baseText = joined(base);
        const navoki::MergePlan plan = navoki::mergeLines(
            joined(book), joined(copy), withBase ? std::optional<std::string_view>(baseText) : std::nullopt);
        const Lines result = cut(plan.bytes);
        const auto where = [&] {
            return QStringLiteral("round %1\nbase %2\nbook %3\ncopy %4\nresult %5")
                .arg(round)
                .arg(QString::fromStdString(joined(base)), QString::fromStdString(joined(book)),
                     QString::fromStdString(joined(copy)), QString::fromStdString(joined(result)));
        };
        const std::multiset<std::string> inBase = setOf(base), inBook = setOf(book), inCopy = setOf(copy),
                                         inResult = setOf(result);
        for (const std::string& line : result)
            QVERIFY2(inBook.count(line) || inCopy.count(line), qPrintable(where()));
        for (const std::string& line : book) {
            if (!inBase.count(line) || !withBase)
                QVERIFY2(inResult.count(line), qPrintable(where()));
            // A base line the book has goes only when the copy deleted it.
            if (inBase.count(line) && !inResult.count(line))
                QVERIFY2(!inCopy.count(line), qPrintable(where()));
        }
        for (const std::string& line : copy) {
            if (!inBase.count(line))
                QVERIFY2(inResult.count(line), qPrintable(where()));
            if (withBase && inBase.count(line) && !inResult.count(line))
                QVERIFY2(!inBook.count(line), qPrintable(where()));
        }
        for (const std::string& line : result)
            QVERIFY2(inResult.count(line) <= std::max(inBook.count(line), inCopy.count(line)), qPrintable(where()));
        if (!withBase)
            QVERIFY2(isSubsequence(book, result), qPrintable(where()));
        QCOMPARE(plan.bookLines, book.size());
    }
}

QTEST_GUILESS_MAIN(TestLineMerge)
#include "tst_line_merge.moc"
