#include "platform/sjis.h"

#include <QtTest>

using namespace navoki;

class TestSjis : public QObject {
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void encode_data();
    void encode();
    void refusesWhatCp932CannotHold_data();
    void refusesWhatCp932CannotHold();
};

void TestSjis::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("ASCII with backslash and tilde") << QByteArray("a\\~b") << QString("a\\~b");
    QTest::newRow("wave dash 81 60") << QByteArray("\x81\x60") << QString(QChar(0xFF5E));
    QTest::newRow("circled one 87 40") << QByteArray("\x87\x40") << QString(QChar(0x2460));
    QTest::newRow("half-width katakana") << QByteArray("\xb1\xb2") << QString("ｱｲ");
    QTest::newRow("kanji") << QByteArray("\x8c\x9f\x8d\xf5") << QString("検索");
    QTest::newRow("invalid single byte") << QByteArray("a\x80" "b") << QString("a\uFFFDb");
    QTest::newRow("lead byte cut at the end") << QByteArray("ab\x88") << QString("ab\uFFFD");
    QTest::newRow("title cut at byte 24") << QByteArray(23, 'a') + "\x88" << QString(23, 'a') + QChar(0xFFFD);
    QTest::newRow("lead byte before a blank") << QByteArray("\x82 x") << QString("\uFFFD x");
    QTest::newRow("real Ctrl-Z stays a control") << QByteArray("a\x1a\x80") << QString("a\x1a\uFFFD");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestSjis::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(sjis::decode(bytes), text);
}

void TestSjis::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("tilde is 7E") << QString("~") << QByteArray("\x7e");
    QTest::newRow("backslash is 5C") << QString("\\") << QByteArray("\x5c");
    QTest::newRow("fullwidth tilde") << QString(QChar(0xFF5E)) << QByteArray("\x81\x60");
    QTest::newRow("circled one") << QString(QChar(0x2460)) << QByteArray("\x87\x40");
    QTest::newRow("half-width katakana is one byte") << QString("ｱ") << QByteArray("\xb1");
    QTest::newRow("mixed title") << QString("ﾎｰﾑ検索abc") << QByteArray("\xce\xb0\xd1\x8c\x9f\x8d\xf5" "abc");
}

void TestSjis::encode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    sjis::Encoded e = sjis::encode(text);
    QVERIFY(!e.unencodable);
    QCOMPARE(QByteArray::fromStdString(e.bytes), bytes);
    QCOMPARE(sjis::encodedLength(text), std::optional<std::size_t>(static_cast<std::size_t>(bytes.size())));
    QCOMPARE(sjis::decode(e.bytes), text);
}

void TestSjis::refusesWhatCp932CannotHold_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("bad");
    QTest::newRow("umlaut") << QString("abü") << uint(0xFC);
    QTest::newRow("emoji") << QString("x") + QString::fromUcs4(U"\U0001F600") << uint(0x1F600);
    QTest::newRow("first of two") << QString("한ü") << uint(0xD55C);
}

void TestSjis::refusesWhatCp932CannotHold()
{
    QFETCH(QString, text);
    QFETCH(uint, bad);
    sjis::Encoded e = sjis::encode(text);
    QVERIFY(e.unencodable);
    QCOMPARE(uint(*e.unencodable), bad);
    QVERIFY(e.bytes.empty());
    QVERIFY(!sjis::encodedLength(text));
    QVERIFY(sjis::describeCharacter(*e.unencodable).startsWith(QString("U+%1").arg(bad, 4, 16, QChar('0')).toUpper()));
}

QTEST_APPLESS_MAIN(TestSjis)
#include "tst_sjis.moc"
