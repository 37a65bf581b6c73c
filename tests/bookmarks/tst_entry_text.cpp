/*
 * Checks the conversions between a browser's bookmark texts and the fields of a book line, one
 * function at a time and without files. In one direction bookTitle and bookAddress turn a title
 * and a link into bytes for the book, or name the reason for refusing the link; in the other,
 * storedAddress and exportedTitle read back what a book holds. The two address functions have to
 * agree on their result, which is tested by comparing them directly. Each test is a table of rows
 * with one short check, so a new case needs only a new row.
 */
#include "bookmarks/bookmarks_support.h"
#include "bookmarks/entry_text.h"

#include <QtTest>

using namespace navoki;
using bookmarks_support::sj;

namespace {

const QString kKanji12 = QStringLiteral("日本語の題名が十二文字だ");  // 24 bytes
const QString kHyou = QStringLiteral("表");                        // 0x95 0x5C: its trail byte is a backslash

}  // namespace

class TestEntryText : public QObject {
    Q_OBJECT
private slots:
    void titleCuts_data();
    void titleCuts();
    void titleText_data();
    void titleText();
    void address_data();
    void address();
    void refusedAddress_data();
    void refusedAddress();
    void storedAddressComparesWithImported_data();
    void storedAddressComparesWithImported();
    void exportedText_data();
    void exportedText();
};

// The limit is 24 bytes of Shift-JIS, and a double-byte character is kept whole or dropped whole.
// A cut title can therefore end at 23 bytes.
void TestEntryText::titleCuts_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("kept");

    QTest::newRow("24 single-byte, whole") << QString(24, 'a') << QString(24, 'a');
    QTest::newRow("25 single-byte, 24 kept") << QString(25, 'a') << QString(24, 'a');
    QTest::newRow("12 double-byte, whole") << kKanji12 << kKanji12;
    // The kanji already fill all 24 bytes, so the mark, byte 25, is dropped.
    QTest::newRow("13 double-byte, 12 kept") << kKanji12 + QStringLiteral("!") << kKanji12;
    // The letter shifts every kanji by one: eleven of them end at byte 23, and the twelfth would
    // take bytes 24 and 25.
    QTest::newRow("1 + 12 double-byte: the 12th would be cut in two, 23 bytes")
        << QStringLiteral("a") + kKanji12 << QStringLiteral("a") + kKanji12.left(11);
    QTest::newRow("23 single-byte + double-byte: 23 bytes") << QString(23, 'a') + QStringLiteral("字") << QString(23, 'a');
    QTest::newRow("22 single-byte + double-byte: 24 bytes")
        << QString(22, 'a') + QStringLiteral("字字") << QString(22, 'a') + QStringLiteral("字");
    // Again 1 + 11 * 2 = 23 bytes. A cut that took the trail byte 0x5C for a character of its own
    // would end elsewhere.
    QTest::newRow("trail byte 0x5C, cut before the 12th") << QStringLiteral("a") + kHyou.repeated(12)
                                                          << QStringLiteral("a") + kHyou.repeated(11);
    // Thirty characters of one byte each, so 24 stay. Counting them as double-byte would keep only
    // 12.
    QTest::newRow("half-width katakana are single-byte") << QStringLiteral("ｱ").repeated(30) << QStringLiteral("ｱ").repeated(24);
    // 22 bytes of kanji, one of katakana and the b make 24; the c is one too many.
    QTest::newRow("11 double-byte, katakana, letter: 24 bytes")
        << kKanji12.left(11) + QStringLiteral("ｱbc") << kKanji12.left(11) + QStringLiteral("ｱb");
    // The emoji has no Shift-JIS form and becomes the two-byte geta mark at bytes 23 and 24, which
    // leaves no room for the x.
    QTest::newRow("geta at the cut fits in two bytes")
        << kKanji12.left(11) + QString::fromUcs4(U"\U0001F600x") << kKanji12.left(11) + QStringLiteral("〓");
    // The cut has to count the substitute and not the original letter: the geta mark would need
    // bytes 24 and 25, so it is dropped whole.
    QTest::newRow("geta at byte 24 would be cut in two")
        << QString(23, 'a') + QStringLiteral("é") << QString(23, 'a');
}

void TestEntryText::titleCuts()
{
    QFETCH(QString, title);
    QFETCH(QString, kept);
    const std::string bytes = bookTitle(title);
    // Checked apart from the text, so that a wrong expected value of more than 24 bytes cannot
    // pass.
    QVERIFY(bytes.size() <= 24);
    QCOMPARE(QByteArray::fromStdString(bytes), sj(kept));
}

void TestEntryText::titleText_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("kept");

    // A run of white space becomes one blank, and blanks at either end go.
    QTest::newRow("blanks, tabs and line breaks collapse")
        << QStringLiteral("  Wiki \t\r\n main    page \n") << QStringLiteral("Wiki main page");
    QTest::newRow("no-break space, line separator and NEL are white space")
        << QStringLiteral("a\u00A0\u00A0b\u2028c\u0085d") << QStringLiteral("a b c d");
    // U+3000 is neither collapsed nor trimmed, even at the start of the title.
    QTest::newRow("full-width blank is a character") << QStringLiteral("\u3000ナボキ\u3000\u3000ホーム")
                                                     << QStringLiteral("\u3000ナボキ\u3000\u3000ホーム");
    // Dropped characters leave no blank in their place. The NUL does not end the text, since the
    // literal carries its own length.
    QTest::newRow("control characters dropped") << QStringLiteral("a\u0001b\u001Ac\u007Fd\u009Fe\u0000f")
                                                << QStringLiteral("abcdef");
    // With the controls gone only white space is left, and the title must come out empty, not as a
    // single blank.
    QTest::newRow("only controls and blanks") << QStringLiteral(" \u0001\t\u001A ") << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("umlaut becomes the geta mark") << QStringLiteral("Café") << QStringLiteral("Caf〓");
    QTest::newRow("every Hangul character its own geta") << QStringLiteral("한국 x") << QStringLiteral("〓〓 x");
    // The surrogate pair counts as one character; handled unit by unit, it would give two marks.
    QTest::newRow("emoji (two UTF-16 units) one geta") << QString::fromUcs4(U"x\U0001F600y") << QStringLiteral("x〓y");
    QTest::newRow("replacement character too") << QStringLiteral("a\uFFFDb") << QStringLiteral("a〓b");
    QTest::newRow("CP932 characters kept") << QStringLiteral("①～＼~\\ｶﾅ") << QStringLiteral("①～＼~\\ｶﾅ");
}

void TestEntryText::titleText()
{
    QFETCH(QString, title);
    QFETCH(QString, kept);
    QCOMPARE(QByteArray::fromStdString(bookTitle(title)), sj(kept));
}

// An accepted link yields the bytes for the book and a name taken from its host, or from its file
// name for file: links.
void TestEntryText::address_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QString>("name");

    QTest::newRow("https") << QStringLiteral("https://example.com/") << QByteArray("https://example.com/")
                           << QStringLiteral("example.com");
    // The address keeps its spelling, with the blank inside left unescaped, while the name has the
    // host in small letters.
    QTest::newRow("ASCII kept as written, percent-escapes and case too")
        << QStringLiteral("HTTP://Example.COM/%7Euser/a b?x=%41") << QByteArray("HTTP://Example.COM/%7Euser/a b?x=%41")
        << QStringLiteral("example.com");
    // White space is treated by place: at the ends it is trimmed, and a line break inside is
    // removed so that its two sides join.
    QTest::newRow("blanks at the ends and line breaks inside dropped")
        << QStringLiteral(" \thttp://example.com/a\n/b\r\n  ") << QByteArray("http://example.com/a/b")
        << QStringLiteral("example.com");
    // The escapes are made from the UTF-8 bytes, 検 being E6 A4 9C, and not from the Shift-JIS
    // bytes that titles are stored in.
    QTest::newRow("Japanese path and query percent-encoded")
        << QStringLiteral("http://example.com/検索?q=日本") << QByteArray("http://example.com/%E6%A4%9C%E7%B4%A2?q=%E6%97%A5%E6%9C%AC")
        << QStringLiteral("example.com");
    // Only the address takes the ASCII form of the host. The name keeps the readable one.
    QTest::newRow("Japanese host as punycode") << QStringLiteral("https://例え.jp/パス")
                                               << QByteArray("https://xn--r8jz45g.jp/%E3%83%91%E3%82%B9")
                                               << QStringLiteral("例え.jp");
    QTest::newRow("control character inside percent-encoded") << QStringLiteral("http://example.com/a\u0001b")
                                                              << QByteArray("http://example.com/a%01b")
                                                              << QStringLiteral("example.com");
    QTest::newRow("ftp") << QStringLiteral("ftp://ftp.example.org/pub/") << QByteArray("ftp://ftp.example.org/pub/")
                         << QStringLiteral("ftp.example.org");
    QTest::newRow("file: named by its file") << QStringLiteral("file:///home/user/notes.html")
                                             << QByteArray("file:///home/user/notes.html") << QStringLiteral("notes.html");
}

void TestEntryText::address()
{
    QFETCH(QString, href);
    QFETCH(QByteArray, url);
    QFETCH(QString, name);
    const BookAddress a = bookAddress(href);
    // An empty refusal is the sign that the link was accepted.
    QCOMPARE(a.refusal, QString());
    QCOMPARE(QByteArray::fromStdString(a.url), url);
    QCOMPARE(a.name, name);
}

// Each reason for refusal has its own text, and the scheme is named in it. Accepted schemes are in
// the table of address().
void TestEntryText::refusedAddress_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)")
                                << QStringLiteral("javascript: のｱﾄﾞﾚｽは取り込みません");
    // The blanks are trimmed before the scheme is read, and it is compared and reported in small
    // letters.
    QTest::newRow("javascript in capitals, with blanks") << QStringLiteral(" JavaScript:void(0) ")
                                                         << QStringLiteral("javascript: のｱﾄﾞﾚｽは取り込みません");
    QTest::newRow("place") << QStringLiteral("place:sort=8&maxResults=10")
                           << QStringLiteral("place: のｱﾄﾞﾚｽは取り込みません");
    QTest::newRow("data") << QStringLiteral("data:text/html,<b>hi</b>")
                          << QStringLiteral("data: のｱﾄﾞﾚｽは取り込みません");
    QTest::newRow("about") << QStringLiteral("about:blank") << QStringLiteral("about: のｱﾄﾞﾚｽは取り込みません");
    QTest::newRow("browser page") << QStringLiteral("chrome://settings/")
                                  << QStringLiteral("chrome: のｱﾄﾞﾚｽは取り込みません");
    QTest::newRow("mailto") << QStringLiteral("mailto:someone@example.com")
                            << QStringLiteral("mailto: のｱﾄﾞﾚｽは取り込みません");
    QTest::newRow("empty") << QString() << QStringLiteral("ｱﾄﾞﾚｽがありません");
    QTest::newRow("blanks") << QStringLiteral(" \t ") << QStringLiteral("ｱﾄﾞﾚｽがありません");
    QTest::newRow("relative") << QStringLiteral("/relative/page.html") << QStringLiteral("相対ｱﾄﾞﾚｽです");
    QTest::newRow("http without a host") << QStringLiteral("http://") << QStringLiteral("ｱﾄﾞﾚｽにﾎｽﾄ名がありません");
    // It has a scheme, so it does not count as relative, but without the slashes example.com is a
    // path and the host is empty.
    QTest::newRow("https without slashes") << QStringLiteral("https:example.com")
                                           << QStringLiteral("ｱﾄﾞﾚｽにﾎｽﾄ名がありません");
}

void TestEntryText::refusedAddress()
{
    QFETCH(QString, href);
    QFETCH(QString, refusal);
    const BookAddress a = bookAddress(href);
    QCOMPARE(a.refusal, refusal);
    // A refused link must leave no address that a caller could store by mistake.
    QVERIFY(a.url.empty());
}

// The left column is the address as bytes in a book line, the right one the same link as an import
// meets it. Both must reduce to one form, or a link already in the book would not be recognised.
void TestEntryText::storedAddressComparesWithImported_data()
{
    QTest::addColumn<QByteArray>("urlPart");
    QTest::addColumn<QString>("href");

    QTest::newRow("ASCII") << QByteArray("http://example.com/~user/") << QStringLiteral("http://example.com/~user/");
    QTest::newRow("backslash byte") << QByteArray("http://example.com/a\\b") << QStringLiteral("http://example.com/a\\b");
    QTest::newRow("blanks pasted around") << QByteArray(" http://example.com/ ") << QStringLiteral("http://example.com/");
    // The stored bytes are raw Shift-JIS, so they have to be decoded before the host and path can
    // take the form bookAddress gives them.
    QTest::newRow("Shift-JIS bytes") << sj(QStringLiteral("http://例え.jp/ﾃｽﾄ")) << QStringLiteral("http://例え.jp/ﾃｽﾄ");
}

void TestEntryText::storedAddressComparesWithImported()
{
    QFETCH(QByteArray, urlPart);
    QFETCH(QString, href);
    const BookAddress a = bookAddress(href);
    // Without this, two empty results would count as equal and the row would prove nothing.
    QVERIFY(!a.url.empty());
    QCOMPARE(QByteArray::fromStdString(storedAddress(urlPart.toStdString())), QByteArray::fromStdString(a.url));
}

// The title fields are given at their full 24 bytes, as they stand in a book line, with the
// padding spelled out in each row.
void TestEntryText::exportedText_data()
{
    QTest::addColumn<QByteArray>("titleField");
    QTest::addColumn<QString>("title");

    QTest::newRow("padding dropped") << QByteArray("Example") + QByteArray(17, ' ') << QStringLiteral("Example");
    QTest::newRow("leading and inner blanks kept") << QByteArray("  a  b") + QByteArray(18, ' ')
                                                   << QStringLiteral("  a  b");
    // Only the padding blanks go. The full-width blank belongs to the title: three double-byte
    // characters are 6 bytes, plus 18 of padding.
    QTest::newRow("full-width blank at the end kept") << sj(QStringLiteral("題名\u3000")) + QByteArray(18, ' ')
                                                      << QStringLiteral("題名\u3000");
    QTest::newRow("trail byte 0x5C and katakana") << sj(QStringLiteral("表ｶﾅ")) + QByteArray(20, ' ')
                                                  << QStringLiteral("表ｶﾅ");
    // The literal is split because the c after \x01 would otherwise be read as a further hex
    // digit. The length 7 keeps the NUL and the d behind it.
    QTest::newRow("control bytes dropped") << QByteArray("a\tb\x01" "c\0d", 7) + QByteArray(17, ' ')
                                           << QStringLiteral("abcd");
    QTest::newRow("all blanks") << QByteArray(24, ' ') << QString();
}

void TestEntryText::exportedText()
{
    QFETCH(QByteArray, titleField);
    QFETCH(QString, title);
    QCOMPARE(exportedTitle(titleField.toStdString()), title);
}

QTEST_GUILESS_MAIN(TestEntryText)
#include "tst_entry_text.moc"
