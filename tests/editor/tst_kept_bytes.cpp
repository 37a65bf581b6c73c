// Bytes already in a book go back byte for byte: a delete, a move or a sort
// through the real windows rewrites lines holding code page 932's vendor and
// user-defined characters exactly as they stood. The rows keep the lines'
// bytes; nothing is decoded and encoded again on the way.

#include "platform/forms.h"
#include "support/window_rig.h"

#include <QtTest>

using namespace navoki;
using testing_support::readAll;

namespace {

QByteArray line(const QByteArray& title, const QByteArray& url)
{
    return title + QByteArray(24 - title.size(), ' ') + ' ' + url;
}

// One line each, in this order in the book.
const QByteArrayList kLines = {
    line("plain", "http://plain.example/"),
    // NEC row 13: ① ② Ⅰ № ㈱ ∩
    line("\x87\x40\x87\x41\x87\x54\x87\x82\x87\x8a\x87\x9b", "http://nec.example/"),
    // IBM extensions: ⅰ 纊 (trail byte 5C) ￤ 涖 and the last code, 黑 FC 4B; 纊 in the URL too.
    line("\xfa\x40\xfa\x5c\xfa\x55\xfb\x40\xfc\x4b", "http://ibm.example/\xfa\x5c"),
    // Their NEC-selected duplicates, which decode to the same characters as
    // the IBM codes (and EE F9 as 81 CA): 纊 ⅰ ￢ ＂ 德. Encoding them again
    // would give other bytes.
    line("\xed\x40\xee\xef\xee\xf9\xee\xfc\xed\x9e", "http://nec-selected.example/"),
    // The user-defined area (shown as private-use characters): its first and
    // last codes and one between.
    line("\xf0\x40\xf4\x9e\xf9\xfc", "http://user.example/\xf0\x40\xf9\xfc"),
};

}  // namespace

class TestKeptBytes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { installFontSubstitutions(); }
    void rewrittenByteForByte_data();
    void rewrittenByteForByte();
};

void TestKeptBytes::rewrittenByteForByte_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QList<int>>("rows");  // picked rows: the deleted one, or the moved one and its target
    QTest::addColumn<QList<int>>("order");  // kLines' indices, as the book holds them afterwards

    QTest::newRow("delete the plain line") << "delete" << QList<int>{0} << QList<int>{1, 2, 3, 4};
    QTest::newRow("delete the IBM line") << "delete" << QList<int>{2} << QList<int>{0, 1, 3, 4};
    QTest::newRow("delete the user-defined line") << "delete" << QList<int>{4} << QList<int>{0, 1, 2, 3};
    QTest::newRow("move the user-defined line to the top") << "move" << QList<int>{4, 0} << QList<int>{4, 0, 1, 2, 3};
    QTest::newRow("move the NEC line down to the last row") << "move" << QList<int>{1, 4} << QList<int>{0, 2, 3, 4, 1};
    // Byte order: 70 < 87 < ED < F0 < FA.
    QTest::newRow("sort") << "sort" << QList<int>{} << QList<int>{0, 1, 3, 4, 2};
}

void TestKeptBytes::rewrittenByteForByte()
{
    QFETCH(QString, command);
    QFETCH(QList<int>, rows);
    QFETCH(QList<int>, order);
    testing_support::WindowRig s({.book = testing_support::bookBytes(kLines), .keepCalls = true});
    if (command == "delete")
        s.deleteRow(rows[0]);
    else if (command == "move")
        s.moveRow(rows[0], rows[1]);
    else
        s.sort();
    QVERIFY2(s.desktop.calls.filter("error:").isEmpty(), qPrintable(s.desktop.calls.join('\n')));

    QByteArrayList expected;
    for (int i : order)
        expected << kLines[i];
    QCOMPARE(readAll(s.book), testing_support::bookBytes(expected));
    // Both windows hold the same bytes, so the next rewrite keeps them too.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(s.editorRow(int(i)), expected[i]);
        QCOMPARE(s.launcherRow(int(i)), expected[i]);
    }
}

QTEST_MAIN(TestKeptBytes)
#include "tst_kept_bytes.moc"
