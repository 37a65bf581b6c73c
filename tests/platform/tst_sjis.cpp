/*
 * Checks the conversion between code page 932 bytes and QString in both directions from tables of
 * fixed values. Undecodable bytes become U+FFFD, while encoding gives either the whole text or the
 * first character that has no place in the code page. Each successful encoding is also decoded
 * again and its size compared with encodedLength, so the functions are held to one another as well
 * as to the tables. Text that survives the round trip is kept apart from look-alikes that come
 * back as another code point.
 */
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
    void linuxCharactersAsCp932Writes_data();
    void linuxCharactersAsCp932Writes();
    void refusesWhatCp932CannotHold_data();
    void refusesWhatCp932CannotHold();
};

void TestSjis::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    // 5C and 7E stay backslash and tilde; some other Shift-JIS tables read them as yen and
    // overline.
    QTest::newRow("ASCII with backslash and tilde") << QByteArray("a\\~b") << QString("a\\~b");
    // Code page 932 reads 81 60 as U+FF5E, where other Shift-JIS tables give U+301C.
    QTest::newRow("wave dash 81 60") << QByteArray("\x81\x60") << QString(QChar(0xFF5E));
    QTest::newRow("circled one 87 40") << QByteArray("\x87\x40") << QString(QChar(0x2460));
    QTest::newRow("half-width katakana") << QByteArray("\xb1\xb2") << QString("ｱｲ");
    QTest::newRow("kanji") << QByteArray("\x8c\x9f\x8d\xf5") << QString("検索");
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
    // one.
    QTest::newRow("invalid single byte") << QByteArray("a\x80" "b") << QString("a\uFFFDb");
    QTest::newRow("lead byte cut at the end") << QByteArray("ab\x88") << QString("ab\uFFFD");
    // A cut at 24 bytes can split a two-byte character: the 23 letters survive and the lone lead
    // byte becomes one U+FFFD.
    QTest::newRow("title cut at byte 24") << QByteArray(23, 'a') + "\x88" << QString(23, 'a') + QChar(0xFFFD);
    // A blank (20) is below the trail bytes, which start at 40, so only the lead byte is replaced
    // and the blank is kept.
    QTest::newRow("lead byte before a blank") << QByteArray("\x82 x") << QString("\uFFFD x");
    // Some converters write 1A for what they cannot convert. Here a 1A from the input must pass
    // through, while the invalid 80 beside it becomes U+FFFD.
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
    // Three half-width characters take one byte each, two kanji two each and three letters one
    // each: 3 + 4 + 3 = 10 bytes.
    QTest::newRow("mixed title") << QString("ﾎｰﾑ検索abc") << QByteArray("\xce\xb0\xd1\x8c\x9f\x8d\xf5" "abc");
}

void TestSjis::encode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    sjis::Encoded e = sjis::encode(text);
    QVERIFY(!e.unencodable);
    QCOMPARE(QByteArray::fromStdString(e.bytes), bytes);
    // Comparing whole optionals makes an empty result fail the check instead of being
    // dereferenced.
    QCOMPARE(sjis::encodedLength(text), std::optional<std::size_t>(static_cast<std::size_t>(bytes.size())));
    // An exact round trip can be asked for because this table holds only characters that the code
    // page itself decodes to.
    QCOMPARE(sjis::decode(e.bytes), text);
}

// Input methods on Linux and UTF-8 pages give these under other code points
// than code page 932's; each is written as the CP932 character of the same
// look, and the bytes read back as that character, as on Windows.
void TestSjis::linuxCharactersAsCp932Writes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // Kept apart from `text` because two code points share the same bytes: U+301C and U+FF5E both
    // write 81 60, and decode can return only one.
    QTest::addColumn<QString>("readBack");

    QTest::newRow("wave dash U+301C") << QString(QChar(0x301C)) << QByteArray("\x81\x60") << QString(QChar(0xFF5E));
    QTest::newRow("double vertical line U+2016") << QString(QChar(0x2016)) << QByteArray("\x81\x61") << QString(QChar(0x2225));
    QTest::newRow("minus sign U+2212") << QString(QChar(0x2212)) << QByteArray("\x81\x7c") << QString(QChar(0xFF0D));
    QTest::newRow("em dash U+2014") << QString(QChar(0x2014)) << QByteArray("\x81\x5c") << QString(QChar(0x2015));
    QTest::newRow("cent U+00A2") << QString(QChar(0xA2)) << QByteArray("\x81\x91") << QString(QChar(0xFFE0));
    QTest::newRow("pound U+00A3") << QString(QChar(0xA3)) << QByteArray("\x81\x92") << QString(QChar(0xFFE1));
    QTest::newRow("not sign U+00AC") << QString(QChar(0xAC)) << QByteArray("\x81\xca") << QString(QChar(0xFFE2));
    // Written as 5C, the yen sign would read back as a backslash; the overline below would
    // likewise turn into a tilde as 7E.
    QTest::newRow("yen U+00A5 full-width, not 5C") << QString(QChar(0xA5)) << QByteArray("\x81\x8f") << QString(QChar(0xFFE5));
    QTest::newRow("overline U+203E full-width, not 7E") << QString(QChar(0x203E)) << QByteArray("\x81\x50") << QString(QChar(0xFFE3));
    // Seven characters give fourteen bytes, and only the fourth, the wave dash, reads back
    // changed.
    QTest::newRow("in a title")
        << QStringLiteral("ナボキ〜ホーム")
        << QByteArray("\x83\x69\x83\x7b\x83\x4c\x81\x60\x83\x7a\x81\x5b\x83\x80")
        << QStringLiteral("ナボキ～ホーム");
    // These are the characters the rows above turn into. They come back unchanged, so saving a
    // text a second time alters nothing more.
    QTest::newRow("CP932's own stay")
        << QStringLiteral("～∥－―￠￡￢￥￣")
        << QByteArray("\x81\x60\x81\x61\x81\x7c\x81\x5c\x81\x91\x81\x92\x81\xca\x81\x8f\x81\x50")
        << QStringLiteral("～∥－―￠￡￢￥￣");
    QTest::newRow("ASCII backslash and tilde stay") << QStringLiteral("\\~") << QByteArray("\x5c\x7e") << QStringLiteral("\\~");
}

void TestSjis::linuxCharactersAsCp932Writes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, readBack);
    const sjis::Encoded e = sjis::encode(text);
    QVERIFY(!e.unencodable);
    QCOMPARE(QByteArray::fromStdString(e.bytes), bytes);
    QCOMPARE(sjis::encodedLength(text), std::optional<std::size_t>(static_cast<std::size_t>(bytes.size())));
    QCOMPARE(sjis::decode(e.bytes), readBack);
}

void TestSjis::refusesWhatCp932CannotHold_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("bad");
    QTest::newRow("umlaut") << QString("abü") << uint(0xFC);
    // The emoji takes two UTF-16 units in a QString but must be reported as the one code point
    // 1F600, not as half of the pair.
    QTest::newRow("emoji") << QString("x") + QString::fromUcs4(U"\U0001F600") << uint(0x1F600);
    // Neither character can be encoded; the one nearer the start is reported.
    QTest::newRow("first of two") << QString("한ü") << uint(0xD55C);
    // The wave dash has a substitute, so it must not be the character reported.
    QTest::newRow("after a wave dash") << QString::fromUtf8("\u301Cü") << uint(0xFC);
    QTest::newRow("broken bar stays refused") << QString::fromUtf8("a\u00A6") << uint(0xA6);
}

void TestSjis::refusesWhatCp932CannotHold()
{
    QFETCH(QString, text);
    QFETCH(uint, bad);
    sjis::Encoded e = sjis::encode(text);
    QVERIFY(e.unencodable);
    QCOMPARE(uint(*e.unencodable), bad);
    // A refusal hands out no partial result: for "abü" even the encodable "ab" is withheld.
    QVERIFY(e.bytes.empty());
    QVERIFY(!sjis::encodedLength(text));
    // Four digits are a minimum, so FC gives "U+00FC" and 1F600 gives "U+1F600". Only the start is
    // compared, which leaves the rest of the description free.
    QVERIFY(sjis::describeCharacter(*e.unencodable).startsWith(QString("U+%1").arg(bad, 4, 16, QChar('0')).toUpper()));
}

// Creates no application object, so the conversions must work without one.
QTEST_APPLESS_MAIN(TestSjis)
#include "tst_sjis.moc"
