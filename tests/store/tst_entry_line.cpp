/*
 * Checks the fixed layout of an entry line: a title field of 24 bytes, one separator byte, then
 * the URL from byte 26 on. One table of rows drives building, where padTitleField widens the title
 * in place and BuildEntryLine joins it to the URL; the other drives SplitEntryLine, which cuts at
 * the same positions. Lengths count bytes, not characters, so the rows mix single-byte and
 * double-byte text.
 */
#include "store/entry_line.h"

#include <QtTest>

using namespace navoki;

class TestEntryLine : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds the rows for a test slot in the slot of the same name plus _data, so the two
    // names must change together.
    void padAndBuild_data();
    void padAndBuild();
    void split_data();
    void split();
};

void TestEntryLine::padAndBuild_data()
{
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("line");

    const QByteArray u30 = "http://www.example.co.jp/a.htm";
    QTest::newRow("10 single-byte, 14 blanks") << QByteArray("0123456789") << u30
                                               << QByteArray("0123456789") + QByteArray(14, ' ') + ' ' + u30;
    // 3 title bytes and 21 blanks make 24, the separator is byte 25, so U lands on byte 26.
    QTest::newRow("3 bytes: URL at byte 26") << QByteArray("abc") << QByteArray("U")
                                             << QByteArray("abc") + QByteArray(21, ' ') + " U";
    // 12 double-byte characters fill the field exactly.
    const QByteArray kanji12 = QByteArray("\x88\x9f").repeated(12);
    QTest::newRow("12 double-byte, no blank") << kanji12 << QByteArray("u") << kanji12 + " u";
    QTest::newRow("5 double-byte + 3 single, 11 blanks")
        << QByteArray("\x82\xa0").repeated(5) + "abc" << QByteArray("u")
        << QByteArray("\x82\xa0").repeated(5) + "abc" + QByteArray(11, ' ') + " u";
    QTest::newRow("23 bytes, 1 blank") << QByteArray(23, 'x') << QByteArray("u") << QByteArray(23, 'x') + "  u";
    QTest::newRow("1 byte, 23 blanks") << QByteArray("x") << QByteArray("u") << "x" + QByteArray(23, ' ') + " u";
    // Padding only lengthens: with 25 title bytes the separator moves to byte 26 and the URL to
    // byte 27.
    QTest::newRow("25 bytes: neither padded nor cut") << QByteArray(25, 'x') << QByteArray("u")
                                                      << QByteArray(25, 'x') + " u";
    QTest::newRow("blanks only, kept") << QByteArray("  ") << QByteArray(" u ")
                                       << QByteArray(24, ' ') + "  u ";
    QTest::newRow("empty URL, 25 bytes") << QByteArray("t") << QByteArray() << "t" + QByteArray(24, ' ');
}

void TestEntryLine::padAndBuild()
{
    QFETCH(QByteArray, title);
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, line);
    std::string t = title.toStdString();
    // Changes t in place, so it has to run before BuildEntryLine reads t.
    padTitleField(t);
    QCOMPARE(QByteArray::fromStdString(BuildEntryLine(t, url.toStdString())), line);
}

void TestEntryLine::split_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<QByteArray>("url");

    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
    // A line shorter than the title field comes back as it is, not padded, with an empty URL.
    QTest::newRow("10 bytes") << QByteArray("0123456789") << QByteArray("0123456789") << QByteArray();
    // Byte 25 belongs to neither part, so 25 bytes yield 24 of title and no URL.
    QTest::newRow("25 bytes") << QByteArray(25, 'a') << QByteArray(24, 'a') << QByteArray();
    QTest::newRow("26 bytes") << QByteArray(25, 'a') + 'Z' << QByteArray(24, 'a') << QByteArray("Z");
    QTest::newRow("6-byte title, 5-byte URL")
        << QByteArray("abcdef") + QByteArray(18, ' ') + " http:" << QByteArray("abcdef") + QByteArray(18, ' ')
        << QByteArray("http:");
    // The separator is dropped by position, not by value: # vanishes just as a blank would.
    QTest::newRow("byte 25 not a blank") << QByteArray(24, 't') + "#url" << QByteArray(24, 't') << QByteArray("url");
    // A 30-byte title: the URL part starts inside the title.
    QTest::newRow("long title") << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZ1234") + " u"
                                << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWX") << QByteArray("Z1234 u");
    // The cut counts bytes, even through a double-byte character.
    QTest::newRow("cut inside a double-byte character")
        << QByteArray(23, 'a') + "\x88\x9f" + "http" << QByteArray(23, 'a') + "\x88" << QByteArray("http");
    QTest::newRow("blanks kept") << QByteArray(24, ' ') + "  u " << QByteArray(24, ' ') << QByteArray(" u ");
}

void TestEntryLine::split()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, title);
    QFETCH(QByteArray, url);
    SplitLine parts = SplitEntryLine(line.toStdString());
    QCOMPARE(QByteArray::fromStdString(parts.title), title);
    QCOMPARE(QByteArray::fromStdString(parts.url), url);
}

QTEST_APPLESS_MAIN(TestEntryLine)
#include "tst_entry_line.moc"
