/*
 * Runs the bookmarks import against files made on the spot and fixtures, and checks the result
 * from outside: exit code, standard output, standard error and the bytes of the book. Qt Test
 * calls a slot ending in _data first to fill a table, then the slot of the same name once for each
 * row, which fetches the columns by name. Links that are taken become book lines and the rest are
 * counted in the summary; a refused import must give code 1, a message on standard error and
 * unchanged files. The tests share no files, but some of them change the working directory of the
 * whole process.
 */
#include "bookmarks/bookmarks_support.h"
#include "store/book_history.h"
#include "support/small_disk.h"
#include "support/temp_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace bookmarks_support;
using testing_support::asUnprivilegedUser;
using testing_support::bookBytes;
using testing_support::pathIn;
using testing_support::readAll;
using testing_support::writeAll;

namespace {

// A bookmarks file of one folder holding `links` (already HTML).
QByteArray bookmarksHtml(const QByteArray& links, const QByteArray& head = QByteArray())
{
    return "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n" + head + "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n" +
           links + "</DL><p>\n";
}

// Kept without line ends, which bookBytes() adds as CR LF, so that a test can append lines to the
// list or spoil the end of the last one by hand. The second title is not ASCII, so a book changed
// in its encoding would show.
const QByteArrayList kOldBook = {entry(QStringLiteral("Old"), "http://old.example/"),
                                 entry(QStringLiteral("古い"), "http://old.example/jp")};

}  // namespace

// There are no data members: a test builds what it needs in a temporary folder of its own and can
// be run alone by name. The working directory is what stays behind: badInputWritesNothing and
// unwritableBookGetsNothing move it into a folder that goes away with the row, so a new test with
// relative paths has to set it first.
class TestImport : public QObject {
    Q_OBJECT
private slots:
    void browserFiles_data();
    void browserFiles();
    void characterSets_data();
    void characterSets();
    void linuxCharactersWrittenAsCp932_data();
    void linuxCharactersWrittenAsCp932();
    void longFolderOfOpenDts();
    void verboseNamesEverySkip();
    void duplicatesInFileAndWholeBook();
    void secondImportAddsNothing();
    void appendsAfterTheBook();
    void hostileFiles_data();
    void hostileFiles();
    void sameFileOnBothSides();
    void badInputWritesNothing_data();
    void badInputWritesNothing();
    void unreadableInputWritesNothing();
    void unwritableBookGetsNothing_data();
    void unwritableBookGetsNothing();
    void fullDiskChangesNothing_data();
    void fullDiskChangesNothing();
};

// A row holds a fixture, the whole content of the new book in order, and the summary. The
// summary's first number has to agree with the count of lines, as with Firefox: five lines for 5
// taken, while the 2 skipped links show in the number alone.
void TestImport::browserFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QString>("summary");

    // Folders flattened in document order; place: and javascript: skipped;
    // entities decoded; the <DD> description is no title; a Japanese address
    // percent-encoded.
    QTest::newRow("Firefox") << fixture("firefox.html")
                             << QByteArrayList{
                                    entry(QStringLiteral("Get Help"), "https://support.example.org/en-US/products/firefox"),
                                    entry(QStringLiteral("日本の例 & サンプル"), "https://www.example.jp/%E6%97%A5%E6%9C%AC/"),
                                    entry(QStringLiteral("Search \"quoted\" <tag>"), "https://example.org/search?q=a&b=c"),
                                    entry(QStringLiteral("Deep"), "https://deep.example.net/a"),
                                    entry(QStringLiteral("Unicode address"),
                                          "https://xn--wgv71a119e.example/%E3%83%91%E3%82%B9?%E6%A4%9C%E7%B4%A2=%E5%80%A4")}
                             << QStringLiteral("5 件を取り込み、2 件を飛ばしました\n");
    // A repeated address skipped; an empty or blank title named by the host
    // or the file; white space collapsed; a long title cut; chrome: skipped.
    QTest::newRow("Chromium") << fixture("chromium.html")
                              << QByteArrayList{
                                     entry(QStringLiteral("Example Domain"), "https://www.example.com/"),
                                     entry(QStringLiteral("empty-title.example.org"), "https://empty-title.example.org/page"),
                                     entry(QStringLiteral("Wiki main page"), "http://intranet.example.local:8080/wiki/Main_Page"),
                                     entry(QStringLiteral("FTP"), "ftp://ftp.example.org/pub/"),
                                     entry(QStringLiteral("notes.html"), "file:///home/user/notes.html"),
                                     entry(QStringLiteral("A title that is far long"), "https://long.example.com/")}
                              << QStringLiteral("6 件を取り込み、2 件を飛ばしました\n");
    // CR LF lines, FOLDED folders, no charset: UTF-8 because the bytes are.
    QTest::newRow("older browsers, UTF-8 without a charset")
        << fixture("old_utf8_no_charset.html")
        << QByteArrayList{entry(QStringLiteral("例のホームページ"), "http://www.example.co.jp/"),
                          entry(QStringLiteral("ユーザー　ページ"), "http://www.example.ne.jp/~user/")}
        << QStringLiteral("2 件を取り込み、0 件を飛ばしました\n");
    // Trail bytes 0x5C, half-width katakana, NEC row 13, the wave dash.
    QTest::newRow("Shift-JIS by its META") << fixture("shift_jis.html")
                                           << QByteArrayList{
                                                  entry(QStringLiteral("表計算ソフト"), "http://www.example.co.jp/~tanaka/index.html"),
                                                  entry(QStringLiteral("ﾊﾝｶｸｶﾅ ﾍﾟｰｼﾞ"), "http://www.example.ne.jp/"),
                                                  entry(QStringLiteral("①番目の会社 ～"), "http://www.example.or.jp/")}
                                           << QStringLiteral("3 件を取り込み、0 件を飛ばしました\n");
    // 0x93 0x94 are quotes only in windows-1252; é has no Shift-JIS code.
    QTest::newRow("windows-1252 by its META") << fixture("windows1252.html")
                                              << QByteArrayList{
                                                     entry(QStringLiteral("“Daily” menu"), "http://www.example.com/menu"),
                                                     entry(QStringLiteral("Caf〓 2×3 §"), "http://www.example.com/cafe")}
                                              << QStringLiteral("2 件を取り込み、0 件を飛ばしました\n");
    // Unclosed <DT>, <p>, <A> and <H3>, a <DD> inside an unclosed link, an
    // unquoted attribute, stray </DL>s, no </DL> at the end, a link cut off
    // by the end of the file.
    QTest::newRow("malformed") << fixture("malformed.html")
                               << QByteArrayList{entry(QStringLiteral("One"), "http://one.example/"),
                                                 entry(QStringLiteral("Two"), "http://two.example/"),
                                                 entry(QStringLiteral("Three bold"), "http://three.example/"),
                                                 entry(QStringLiteral("Four"), "http://four.example/"),
                                                 entry(QStringLiteral("Five"), "http://five.example/"),
                                                 entry(QStringLiteral("Six"), "http://six.example/"),
                                                 entry(QStringLiteral("Seven"), "http://seven.example/")}
                               << QStringLiteral("7 件を取り込み、1 件を飛ばしました\n");
}

void TestImport::browserFiles()
{
    QFETCH(QString, file);
    QFETCH(QByteArrayList, lines);
    QFETCH(QString, summary);
    QTemporaryDir dir;
    // No file of this name exists yet, so the import has to create the book, and its content can
    // be compared whole. The blank in the name checks that the path is taken as one piece.
    const std::string book = pathIn(dir, "new book.txt");

    const Run r = runImport(file, QString::fromStdString(book));
    // QCOMPARE leaves the function at the first mismatch. With the error text compared first, a
    // failed import shows its message in the test log instead of a bare exit code.
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, summary);
    QCOMPARE(readAll(book), bookBytes(lines));
}

// The rows fix an order of precedence. A byte order mark beats a META; a known META charset beats
// guessing; with no charset or an unknown one, bytes that are valid UTF-8 are read as UTF-8, and
// other bytes as Shift-JIS.
void TestImport::characterSets_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QString>("title");

    const QByteArray link = "<DT><A HREF=\"http://x.example/\">";
    // In Shift-JIS both 表 (0x95 0x5C) and ソ (0x83 0x5C) end in the byte of an ASCII backslash, so
    // a reader going byte by byte would damage them. 0x95 cannot start a UTF-8 character either,
    // which is what sends the row without a charset to Shift-JIS.
    const QByteArray sjisTitle = sj(QStringLiteral("表示ソフト"));
    QTest::newRow("no charset, not UTF-8: Shift-JIS") << bookmarksHtml(link + sjisTitle + "</A>\n")
                                                      << QStringLiteral("表示ソフト");
    QTest::newRow("no charset, UTF-8") << bookmarksHtml(link + QStringLiteral("表示ソフト").toUtf8() + "</A>\n")
                                       << QStringLiteral("表示ソフト");
    // The META is false here, since the title is UTF-8. If it won over the mark, the title would
    // be decoded as Shift-JIS and come out as other characters.
    QTest::newRow("UTF-8 byte order mark over a Shift_JIS META")
        << "\xEF\xBB\xBF" + bookmarksHtml(link + QStringLiteral("表示").toUtf8() + "</A>\n",
                                          "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">\n")
        << QStringLiteral("表示");
    // size() counts 16-bit units, so the byte count below is twice that. utf16() gives them in the
    // machine's own byte order, and the mark FF FE says little-endian, so the row holds on a
    // little-endian machine.
    const QString utf16Text = QString::fromUtf8(bookmarksHtml(link + QStringLiteral("表示").toUtf8() + "</A>\n"));
    QTest::newRow("UTF-16 with a byte order mark")
        << QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(utf16Text.utf16()), utf16Text.size() * 2)
        << QStringLiteral("表示");
    // The charset is hidden in the CONTENT value, with blanks around the equals sign and quotes of
    // its own inside the attribute's quotes. A search for the plain text charset=x-sjis would miss
    // it.
    QTest::newRow("META charset=x-sjis in quotes, odd spacing")
        << bookmarksHtml(link + sjisTitle + "</A>\n",
                         "<meta http-equiv=content-type content='text/html;charset = \"x-sjis\"'>\n")
        << QStringLiteral("表示ソフト");
    // Read as Shift-JIS, 0x93 would be a lead byte and take the q as its second half. The title
    // comes out right only if the declared set is used and the bytes are not guessed at.
    QTest::newRow("<meta charset> windows-1252") << bookmarksHtml(link + "\x93q\x94</A>\n", "<meta charset=windows-1252>\n")
                                                 << QStringLiteral("“q”");
    QTest::newRow("ISO-8859-1 read as windows-1252, as browsers do")
        << bookmarksHtml(link + "\x93q\x94</A>\n", "<meta charset=\"ISO-8859-1\">\n") << QStringLiteral("“q”");
    QTest::newRow("unknown charset: UTF-8 because the bytes are")
        << bookmarksHtml(link + QStringLiteral("表示").toUtf8() + "</A>\n", "<meta charset=\"x-no-such-set\">\n")
        << QStringLiteral("表示");
    // The literal is split because c is a hex digit and would be taken into the \xFF escape. One
    // bad byte costs one 〓; it must not make the import drop the declared UTF-8 and read the whole
    // file as something else.
    QTest::newRow("declared UTF-8 with a stray byte") << bookmarksHtml(link + "ab\xFF" "c</A>\n", "<meta charset=utf-8>\n")
                                                      << QStringLiteral("ab〓c");
    // The yen sign is written as CP932's full-width one.
    QTest::newRow("numeric and named references") << bookmarksHtml(link + "&#x3042;&#12354;&amp;&eacute;&yen;</A>\n")
                                                  << QStringLiteral("ああ&〓￥");
}

void TestImport::characterSets()
{
    QFETCH(QByteArray, html);
    QFETCH(QString, title);
    QTemporaryDir dir;
    const std::string input = pathIn(dir, "bookmarks.html");
    const std::string book = pathIn(dir, "book.txt");
    writeAll(input, html);

    const Run r = runImport(QString::fromStdString(input), QString::fromStdString(book));
    QCOMPARE(r.err, QString());
    QCOMPARE(r.out, QStringLiteral("1 件を取り込み、0 件を飛ばしました\n"));
    // The book's encoding does not depend on the page's: whatever set the title came in, the line
    // must have the bytes that entry() makes of the decoded title.
    QCOMPARE(readAll(book), bookBytes({entry(title, "http://x.example/")}));
}

void TestImport::linuxCharactersWrittenAsCp932_data()
{
    QTest::addColumn<QByteArray>("title");
    // The expected title before its padding, as raw bytes. Written out this way, the expectation
    // passes through no conversion that could share a mistake with the import.
    QTest::addColumn<QByteArray>("titleField");

    // UTF-8 pages give these under other code points than code page 932's
    // own; each is written as CP932's character of the same look.
    QTest::newRow("wave dash") << QByteArray("a\u301Cb") << QByteArray("a\x81\x60" "b");
    QTest::newRow("double vertical line") << QByteArray("a\u2016b") << QByteArray("a\x81\x61" "b");
    QTest::newRow("minus sign") << QByteArray("a\u2212b") << QByteArray("a\x81\x7c" "b");
    QTest::newRow("em dash") << QByteArray("a\u2014b") << QByteArray("a\x81\x5c" "b");
    QTest::newRow("cent") << QByteArray("a\u00A2b") << QByteArray("a\x81\x91" "b");
    QTest::newRow("pound") << QByteArray("a\u00A3b") << QByteArray("a\x81\x92" "b");
    QTest::newRow("not sign") << QByteArray("a\u00ACb") << QByteArray("a\x81\xca" "b");
    QTest::newRow("yen") << QByteArray("a\u00A5b") << QByteArray("a\x81\x8f" "b");
    QTest::newRow("overline") << QByteArray("a\u203Eb") << QByteArray("a\x81\x50" "b");
    // A reference is decoded to its character before the conversion to CP932, so it must end up
    // with the same two bytes as the wave dash typed directly.
    QTest::newRow("as a character reference") << QByteArray("&#x301C;") << QByteArray("\x81\x60");
    // 0x81 0xAC is 〓, which stands in for a character CP932 lacks. The é must not spoil the
    // conversion of the wave dash before it.
    QTest::newRow("with one CP932 cannot hold") << QByteArray("\u301C\u00E9") << QByteArray("\x81\x60\x81\xac");
    // A wave dash takes two bytes in CP932, so 13 of them need 26 and the field has 24: twelve
    // stay. The limit counts bytes in the book, not characters and not the three bytes each one
    // has in UTF-8.
    QTest::newRow("13 wave dashes cut at 24 bytes")
        << QString(13, QChar(0x301C)).toUtf8() << QByteArray("\x81\x60").repeated(12);
    // 23 letters leave one byte free and the wave dash needs two. It is dropped whole and the last
    // byte becomes padding; half a character there would join with the blank that follows and
    // garble the line.
    QTest::newRow("a wave dash would end at byte 25") << QByteArray(23, 'a') + "\u301C" << QByteArray(23, 'a');
}

void TestImport::linuxCharactersWrittenAsCp932()
{
    QFETCH(QByteArray, title);
    QFETCH(QByteArray, titleField);
    QTemporaryDir dir;
    const std::string input = pathIn(dir, "bookmarks.html");
    const std::string book = pathIn(dir, "book.txt");
    writeAll(input, bookmarksHtml("<DT><A HREF=\"http://x.example/\">" + title + "</A>\n", "<meta charset=\"UTF-8\">\n"));

    const Run r = runImport(QString::fromStdString(input), QString::fromStdString(book));
    QCOMPARE(r.err, QString());
    QCOMPARE(r.out, QStringLiteral("1 件を取り込み、0 件を飛ばしました\n"));
    // Spells out the layout of a book line: a title field filled with blanks to 24 bytes, one
    // blank, the address, CR LF. The four bytes of the first row's title, for example, are
    // followed by 20 blanks and then the separating one.
    QCOMPARE(readAll(book), titleField + QByteArray(24 - titleField.size(), ' ') + " http://x.example/\r\n");
}

void TestImport::longFolderOfOpenDts()
{
    // Browsers never close a <DT>: a flat folder nests a thousand of them.
    QByteArray links;
    QByteArrayList lines;
    // The number at the end of the address keeps the links apart. With one address for all of
    // them, 999 would be skipped as repeated and the test would show nothing about the nesting.
    for (int i = 1; i <= 1000; ++i) {
        const QByteArray url = "http://flat.example/" + QByteArray::number(i);
        links += "    <DT><A HREF=\"" + url + "\" ADD_DATE=\"1700000000\">Link " + QByteArray::number(i) + "</A>\n";
        lines << entry(QStringLiteral("Link %1").arg(i), url);
    }
    QTemporaryDir dir;
    const std::string input = pathIn(dir, "bookmarks.html");
    const std::string book = pathIn(dir, "book.txt");
    // The links sit in a named folder inside the outer one. The folder's heading must add neither
    // a line nor a skip, so the totals stay at exactly 1000 and 0.
    writeAll(input, bookmarksHtml("<DT><H3>Other bookmarks</H3>\n<DL><p>\n" + links + "</DL><p>\n"));

    const Run r = runImport(QString::fromStdString(input), QString::fromStdString(book));
    QCOMPARE(r.out, QStringLiteral("1000 件を取り込み、0 件を飛ばしました\n"));
    QCOMPARE(readAll(book), bookBytes(lines));
}

void TestImport::verboseNamesEverySkip()
{
    QTemporaryDir dir;
    const std::string input = pathIn(dir, "bookmarks.html");
    const std::string book = pathIn(dir, "book.txt");
    writeAll(book, bookBytes(kOldBook));
    writeAll(input, bookmarksHtml("<DT><A HREF=\"javascript:alert(1)\">Script</A>\n"
                                  "<DT><A HREF=\"http://old.example/\">Known</A>\n"
                                  "<DT><A HREF=\"http://new.example/\">New</A>\n"
                                  "<DT><A>Named only</A>\n"
                                  "<DT><A HREF=\"http://new.example/\">New again</A>\n"
                                  "<DT><A HREF=\"/relative\">Relative</A>\n"));

    const Run quiet = runImport(QString::fromStdString(input), QString::fromStdString(book));
    QCOMPARE(quiet.out, QStringLiteral("1 件を取り込み、5 件を飛ばしました\n"));
    writeAll(book, bookBytes(kOldBook));
    // With the last argument true, a message for each skipped link comes before the same summary,
    // in file order. The line taken, 7, is not mentioned.
    const Run r = runImport(QString::fromStdString(input), QString::fromStdString(book), true);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.out, QStringLiteral("5 行目: javascript:alert(1) を飛ばしました (javascript: のｱﾄﾞﾚｽは取り込みません)\n"
                                   "6 行目: http://old.example/ を飛ばしました (ｱﾄﾞﾚｽ帳にあるｱﾄﾞﾚｽです)\n"
                                   "8 行目: \"Named only\" を飛ばしました (ｱﾄﾞﾚｽがありません)\n"
                                   "9 行目: http://new.example/ を飛ばしました (このﾌｧｲﾙで2度目のｱﾄﾞﾚｽです)\n"
                                   "10 行目: /relative を飛ばしました (相対ｱﾄﾞﾚｽです)\n"
                                   "1 件を取り込み、5 件を飛ばしました\n"));
    QCOMPARE(readAll(book), bookBytes(kOldBook + QByteArrayList{entry(QStringLiteral("New"), "http://new.example/")}));
}

void TestImport::duplicatesInFileAndWholeBook()
{
    // 150 lines: the addresses past the 100th count as much as the first.
    QByteArrayList old;
    for (int i = 1; i <= 150; ++i)
        old << entry(QStringLiteral("Old %1").arg(i), "http://old.example/" + QByteArray::number(i));
    // This address is in the book as raw Shift-JIS, while the bookmarks file has it in UTF-8, and
    // a newly imported one would be written percent-encoded. The comparison has to see all these
    // spellings as one address.
    old << entry(QStringLiteral("日本"), sj(QStringLiteral("http://例え.jp/ﾃｽﾄ")));
    // Blanks around a stored address do not count in the comparison, but the line itself must stay
    // as it is: the final check expects the old lines back byte for byte.
    old << entry(QStringLiteral("Pasted with blanks"), " http://pasted.example/ ");
    // Too short to hold an address at all. Reading the book for its addresses must get past such a
    // line, and the import must keep it.
    old << "short line";
    QTemporaryDir dir;
    const std::string input = pathIn(dir, "bookmarks.html");
    const std::string book = pathIn(dir, "book.txt");
    writeAll(book, bookBytes(old));
    writeAll(input, bookmarksHtml("<DT><A HREF=\"http://old.example/3\">3</A>\n"
                                  "<DT><A HREF=\"http://old.example/130\">130</A>\n"
                                  "<DT><A HREF=\"http://old.example/150\">150</A>\n"
                                  "<DT><A HREF=\"http://old.example/151\">151</A>\n"
                                  "<DT><A HREF=\"http://例え.jp/ﾃｽﾄ\">Japanese address</A>\n"
                                  "<DT><A HREF=\"http://pasted.example/\">Pasted</A>\n"
                                  "<DT><A HREF=\"http://new.example/\">New</A>\n"
                                  "<DL><p><DT><A HREF=\"http://new.example/\">New in a folder</A></DL>\n"
                                  "<DT><A HREF=\"http://old.example/151\">151 again</A>\n"));

    const Run r = runImport(QString::fromStdString(input), QString::fromStdString(book));
    QCOMPARE(r.code, 0);
    // The two taken are 151 and New, in file order. The seven skipped are 3, 130, 150, the
    // Japanese address and the pasted one, which the book has, and the second New and second 151,
    // which the file repeats. Being in a folder of its own does not make a link new.
    QCOMPARE(r.out, QStringLiteral("2 件を取り込み、7 件を飛ばしました\n"));
    QCOMPARE(readAll(book), bookBytes(old + QByteArrayList{entry(QStringLiteral("151"), "http://old.example/151"),
                                                           entry(QStringLiteral("New"), "http://new.example/")}));
}

void TestImport::secondImportAddsNothing()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    QCOMPARE(runImport(fixture("firefox.html"), QString::fromStdString(book)).code, 0);
    const QByteArray first = readAll(book);
    const Run again = runImport(fixture("firefox.html"), QString::fromStdString(book));
    QCOMPARE(again.code, 0);
    // All seven links of the fixture are skipped now: the five taken the first time because the
    // book has them, and the two that are never taken. The book must not change by a single byte.
    QCOMPARE(again.out, QStringLiteral("0 件を取り込み、7 件を飛ばしました\n"));
    QCOMPARE(readAll(book), first);
}

void TestImport::appendsAfterTheBook()
{
    // An old editor's Ctrl-Z and a last line without its line end.
    QTemporaryDir dir;
    const std::string input = pathIn(dir, "bookmarks.html");
    const std::string book = pathIn(dir, "book.txt");
    // The Ctrl-Z, an end-of-file mark, has to go and the second line has to get its CR LF before
    // anything is added. Otherwise the new entry would run on from the old line or stand behind
    // the mark.
    writeAll(book, kOldBook[0] + "\r\n" + kOldBook[1] + "\x1a");
    writeAll(input, bookmarksHtml("<DT><A HREF=\"http://new.example/\">New</A>\n"));

    QCOMPARE(runImport(QString::fromStdString(input), QString::fromStdString(book)).code, 0);
    QCOMPARE(readAll(book), bookBytes(kOldBook + QByteArrayList{entry(QStringLiteral("New"), "http://new.example/")}));
}

// The large rows have no time limit of their own. Work that grows with the square of the input,
// such as going through all open elements at every tag, would still give the right result but show
// as a test that hardly ends.
void TestImport::hostileFiles_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QString>("out");  // with -v
    QTest::addColumn<QByteArrayList>("lines");

    // Several rows put this good link after the damage. Finding it shows that the reader got past
    // the bad part and did not just stop there without an error.
    const QByteArray link = "<DT><A HREF=\"http://x.example/\">X</A>\n";
    const QByteArrayList x = {entry(QStringLiteral("X"), "http://x.example/")};
    const QString one = QStringLiteral("1 件を取り込み、0 件を飛ばしました\n");
    const QString oneAndOne = QStringLiteral("1 件を取り込み、1 件を飛ばしました\n");

    QByteArray attributes = "<DT><A HREF=\"http://x.example/\"";
    for (int i = 0; i < 50000; ++i)
        attributes += " a" + QByteArray::number(i) + "=1";
    QTest::newRow("50,000 attributes on one link") << bookmarksHtml(attributes + " HREF=\"http://y/\">X</A>\n") << one << x;
    QTest::newRow("100,000 unclosed <B>, then as many stray end tags")
        << bookmarksHtml(QByteArray("<B>").repeated(100000) + QByteArray("</I>").repeated(100000) + link) << one << x;
    QTest::newRow("100,000 unclosed <DT> and <DIV>, stray </B> and <BODY>")
        << bookmarksHtml("<B>" + QByteArray("<DT><DIV>").repeated(100000) + QByteArray("</B><BODY></BODY>").repeated(1000) +
                         link)
        << one << x;
    // The title gathers the text of elements nested in the link, without their tags: X and the i
    // inside <I> give "X i".
    QTest::newRow("a link inside 100,000 open elements")
        << bookmarksHtml(QByteArray("<B>").repeated(100000) + "<A HREF=\"http://x.example/\">X <I>i</I></A>")
        << one << QByteArrayList{entry(QStringLiteral("X i"), "http://x.example/")};
    QTest::newRow("a data: icon of 2 MB")
        << bookmarksHtml("<DT><A HREF=\"http://x.example/\" ICON=\"data:image/png;base64," + QByteArray(2 << 20, 'Q') +
                         "\">X</A>\n")
        << one << x;
    QTest::newRow("a data: address of 2 MB")
        << bookmarksHtml("<DT><A HREF=\"data:text/html," + QByteArray(2 << 20, 'Q') + "\">D</A>\n" + link)
        << QStringLiteral("5 行目: data:text/html,") + QString(256 - 15, QLatin1Char('Q')) +
               QStringLiteral("… を飛ばしました (data: のｱﾄﾞﾚｽは取り込みません)\n") + oneAndOne
        << x;
    // Unlike a title, an address is not cut to a length: a shortened one would lead somewhere
    // else.
    QTest::newRow("an address of 1 MB, kept whole")
        << bookmarksHtml("<DT><A HREF=\"http://x.example/" + QByteArray(1 << 20, 'p') + "\">X</A>\n") << one
        << QByteArrayList{entry(QStringLiteral("X"), "http://x.example/" + QByteArray(1 << 20, 'p'))};
    // Only --> ends the comment. The long run of dashes is followed by the link's < and not by >,
    // so the link is still inside it and must not be taken.
    QTest::newRow("a link in a 2 MB comment")
        << bookmarksHtml("<!-- " + QByteArray(1 << 20, '-') + "<A HREF=\"http://no.example/\">no</A>" +
                         QByteArray(1 << 20, 'c') + " -->" + link)
        << one << x;
    QTest::newRow("a link in a script") << bookmarksHtml("<SCRIPT>a = '<A HREF=\"http://no.example/\">no</A>';</SCRIPT>" + link)
                                        << one << x;
    // White space is collapsed before the title is cut. The megabyte of blanks in front
    // disappears, and "Long title title title t" is then exactly 24 bytes; cutting first would
    // leave nothing but blanks.
    QTest::newRow("a title of 2 MB")
        << bookmarksHtml("<DT><A HREF=\"http://x.example/\">" + QByteArray(1 << 20, ' ') + "Long " +
                         QByteArray("title ").repeated(200000) + "</A>\n")
        << one << QByteArrayList{entry(QStringLiteral("Long title title title t"), "http://x.example/")};
    // &nbsp; becomes an ordinary blank, the unknown &zz; stays as written, and &#32;&#x41; gives a
    // blank and an A. The address is decoded too: &amp; and &#50; make it ?a=1&b=2.
    QTest::newRow("200,000 named and numeric references")
        << bookmarksHtml("<DT><A HREF=\"http://x.example/?a=1&amp;b=&#50;\">&amp;" +
                         QByteArray("&nbsp;&zz;&#32;&#x41;").repeated(50000) + "</A>\n")
        << one << QByteArrayList{entry(QStringLiteral("& &zz; A &zz; A &zz; A &"), "http://x.example/?a=1&b=2")};
    QTest::newRow("one line of 5,000 links")
        << bookmarksHtml([] {
               QByteArray links;
               for (int i = 0; i < 5000; ++i)
                   links += "<DT><A HREF=\"http://l.example/" + QByteArray::number(i) + "\">L</A>";
               return links;
           }())
        << QStringLiteral("5000 件を取り込み、0 件を飛ばしました\n")
        << [] {
               QByteArrayList lines;
               for (int i = 0; i < 5000; ++i)
                   lines << entry(QStringLiteral("L"), "http://l.example/" + QByteArray::number(i));
               return lines;
           }();
    QTest::newRow("an unclosed quote to the end")
        << bookmarksHtml(link + "<A HREF=\"" + QByteArray(1 << 20, 'x'))
        << QStringLiteral("6 行目: ") + QString(256, QLatin1Char('x')) + QStringLiteral("… を飛ばしました (相対ｱﾄﾞﾚｽです)\n") +
               oneAndOne
        << x;
    // A bad character reference: kept in the address, as browsers keep it,
    // percent-encoded; the address cut before it is another one.
    QTest::newRow("bad character references in an address")
        << bookmarksHtml("<DT><A HREF=\"https://c.example/keep&#1;LOST/more\">A</A>\n"
                         "<DT><A HREF=\"https://c.example/keep\">B</A>\n"
                         "<DT><A HREF=\"https://c.example/z&#0;&#xD800;&#1114112;&#;&#x;&#27;end\">C</A>\n")
        << QStringLiteral("3 件を取り込み、0 件を飛ばしました\n")
        << QByteArrayList{entry(QStringLiteral("A"), "https://c.example/keep%01LOST/more"),
                          entry(QStringLiteral("B"), "https://c.example/keep"),
                          entry(QStringLiteral("C"), "https://c.example/z%EF%BF%BD%EF%BF%BD%EF%BF%BD&#;&%23x;%1Bend")};
    // Control characters from the file reach the terminal escaped.
    QTest::newRow("escape sequences in a skipped link")
        << bookmarksHtml("<DT><A HREF=\"javascript:x\x1B]0;owned\x07\">T</A>\n<DT><A>\x1B[2J\xE2\x80\xAEtxt.exe</A>\n" +
                         link)
        << QStringLiteral("5 行目: javascript:x\\x1B]0;owned\\x07 を飛ばしました (javascript: のｱﾄﾞﾚｽは取り込みません)\n"
                          "6 行目: \"[2J\\u202Etxt.exe\" を飛ばしました (ｱﾄﾞﾚｽがありません)\n"
                          "1 件を取り込み、2 件を飛ばしました\n")
        << x;
    // The bytes are two full-width blanks, U+3000. They count as white space, so the title is
    // empty and the host name takes its place.
    QTest::newRow("a title of full-width blanks") << bookmarksHtml("<DT><A HREF=\"http://x.example/\">\xE3\x80\x80\xE3\x80\x80</A>\n")
                                                  << one << QByteArrayList{entry(QStringLiteral("x.example"), "http://x.example/")};
    // In UTF-7 the text +ADw- would mean <. It must stay plain text, since decoding it could make
    // new tags; the bytes 0x93 and 0x94 coming out as curly quotes show which set was used
    // instead.
    QTest::newRow("a UTF-7 label, read as windows-1252")
        << bookmarksHtml("<DT><A HREF=\"http://x.example/\">+ADw-b+AD4-\x93X\x94</A>\n", "<META charset=\"UTF-7\">\n")
        << one << QByteArrayList{entry(QStringLiteral("+ADw-b+AD4-“X”"), "http://x.example/")};
}

void TestImport::hostileFiles()
{
    QFETCH(QByteArray, html);
    QFETCH(QString, out);
    QFETCH(QByteArrayList, lines);
    QTemporaryDir dir;
    const std::string input = pathIn(dir, "bookmarks.html");
    const std::string book = pathIn(dir, "book.txt");
    writeAll(input, html);

    const Run r = runImport(QString::fromStdString(input), QString::fromStdString(book), true);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, out);
    QCOMPARE(readAll(book), bookBytes(lines));
}

void TestImport::sameFileOnBothSides()
{
    QTemporaryDir dir;
    const std::string input = pathIn(dir, "bookmarks.html");
    const QByteArray html = bookmarksHtml("<DT><A HREF=\"http://x.example/\">X</A>\n");
    writeAll(input, html);
    // QFile::link() makes a symbolic link, so the second round gives two different paths to one
    // file. Comparing the path texts would not find that; the files themselves have to be
    // compared.
    QVERIFY(QFile::link(QString::fromStdString(input), QString::fromStdString(pathIn(dir, "link.txt"))));
    for (const char* book : {"bookmarks.html", "link.txt"}) {
        const Run r = runImport(QString::fromStdString(input), QString::fromStdString(pathIn(dir, book)));
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err, QStringLiteral("Navoki: ") + QString::fromStdString(pathIn(dir, book)) +
                            QStringLiteral(": 読むﾌｧｲﾙと書くﾌｧｲﾙが同じです (何も取り込みませんでした)\n"));
    }
    // Checked after both rounds, as writing the book through either name would have destroyed the
    // bookmarks.
    QCOMPARE(readAll(input), html);
}

void TestImport::badInputWritesNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("input");  // a path of its own instead of the bytes
    QTest::addColumn<QString>("message");

    const QString notBookmarks = QStringLiteral("ブックマークのﾌｧｲﾙではありません (<DL> も <A> もありません)");
    QTest::newRow("empty") << QByteArray() << QString() << QStringLiteral("ﾌｧｲﾙが空です");
    QTest::newRow("blank lines only") << QByteArray(" \r\n\t\n") << QString() << QStringLiteral("ﾌｧｲﾙが空です");
    // The length is given because the literal contains NUL bytes: without it QByteArray would stop
    // at the first one and the row would test just the eight bytes before it.
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20) << QString()
                            << QStringLiteral("ﾊﾞｲﾅﾘ ﾌｧｲﾙです (HTML ではありません)");
    // The NUL comes after more than 300,000 bytes and a good link. A check of only the start of
    // the file would let it pass, so the whole input has to be looked at.
    QTest::newRow("a NUL far into a bookmarks file")
        << bookmarksHtml(QByteArray(300000, ' ') + "<DT><A HREF=\"http://x.example/\">x</A>\n" + QByteArray("\0", 1))
        << QString() << QStringLiteral("ﾊﾞｲﾅﾘ ﾌｧｲﾙです (HTML ではありません)");
    QTest::newRow("a browser's JSON backup") << QByteArray("{\"title\":\"\",\"children\":[{\"uri\":\"http://x/\"}]}\n")
                                             << QString() << notBookmarks;
    QTest::newRow("an address book given as the bookmarks")
        << QByteArray() << QStringLiteral(NAVOKI_FIXTURES "/book_sjis_crlf_ctrlz.txt") << notBookmarks;
    QTest::newRow("missing file") << QByteArray() << QStringLiteral("no such file.html")
                                  << QStringLiteral("ﾌｧｲﾙが見つかりません");
    QTest::newRow("a folder") << QByteArray() << QStringLiteral(".") << QStringLiteral("ﾌｧｲﾙへのｱｸｾｽが拒否されました");
    // Opening a FIFO for reading normally waits until somebody opens it for writing, and nobody
    // does here. An import that did so would hang the test instead of failing it.
    QTest::newRow("a FIFO, which would wait for a writer") << QByteArray() << QStringLiteral("fifo.html")
                                                           << QStringLiteral("ﾌｧｲﾙへのｱｸｾｽが拒否されました");
}

void TestImport::badInputWritesNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, input);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    // A row without a path of its own has its bytes written to bad.html. Of the named inputs only
    // the FIFO has to be made; the others are there already, or are missing on purpose.
    if (input.isEmpty()) {
        input = QStringLiteral("bad.html");
        writeAll(pathIn(dir, "bad.html"), bytes);
    } else if (input == "fifo.html") {
        QCOMPARE(::mkfifo("fifo.html", 0600), 0);
    }
    writeAll(pathIn(dir, "book.txt"), bookBytes(kOldBook));

    // Tried with a book that exists and with one that does not. The input has to be found bad
    // before the book is touched, or the second round would leave a new, empty book. The message
    // names the input, not the book.
    for (const char* book : {"book.txt", "new book.txt"}) {
        const Run r = runImport(input, QString::fromUtf8(book), true);
        QCOMPARE(r.code, 1);
        QCOMPARE(r.out, QString());
        QCOMPARE(r.err, QStringLiteral("Navoki: ") + input + QStringLiteral(": ") + message +
                            QStringLiteral(" (何も取り込みませんでした)\n"));
    }
    QCOMPARE(readAll(pathIn(dir, "book.txt")), bookBytes(kOldBook));
    QVERIFY(!QFile::exists(QStringLiteral("new book.txt")));
}

void TestImport::unreadableInputWritesNothing()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    const std::string input = pathIn(dir, "locked.html");
    QVERIFY(QFile::copy(fixture("firefox.html"), QString::fromStdString(input)));
    // Others may enter the folder; only the file itself is closed to them.
    QVERIFY(::chmod(dir.path().toLocal8Bit().constData(), 0755) == 0);
    // The superuser can read a file whatever its mode says, so closing it is not enough when the
    // tests run as root; the import has to run as another user to be refused.
    QVERIFY(::chmod(input.c_str(), 0) == 0);
    // The callback fills this variable by reference and it is read afterwards, so the callback has
    // to run in this process; a result set in a forked child would be lost.
    Run r;
    if (!asUnprivilegedUser([&] { r = runImport(QString::fromStdString(input), QString::fromStdString(book)); }))
        QSKIP("cannot run as an unprivileged user here");
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err, QStringLiteral("Navoki: ") + QString::fromStdString(input) +
                        QStringLiteral(": ﾌｧｲﾙへのｱｸｾｽが拒否されました (何も取り込みませんでした)\n"));
    QVERIFY(!QFile::exists(QString::fromStdString(book)));
}

void TestImport::unwritableBookGetsNothing_data()
{
    QTest::addColumn<QString>("book");
    // Set for the read-only book alone: root may write to a file of mode 0444, so that row means
    // something only for another user. The other two rows fail for any user.
    QTest::addColumn<bool>("unprivileged");
    QTest::addColumn<QString>("message");

    QTest::newRow("a book in a missing folder") << QStringLiteral("no folder/book.txt") << false
                                                << QStringLiteral("不正なﾌｧｲﾙ名です");
    QTest::newRow("a folder as the book") << QStringLiteral("folder") << false
                                          << QStringLiteral("ﾌｧｲﾙへのｱｸｾｽが拒否されました");
    QTest::newRow("a read-only book") << QStringLiteral("read-only.txt") << true
                                      << QStringLiteral("ﾌｧｲﾙへのｱｸｾｽが拒否されました");
}

void TestImport::unwritableBookGetsNothing()
{
    QFETCH(QString, book);
    QFETCH(bool, unprivileged);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    QVERIFY(QDir().mkdir(QStringLiteral("folder")));
    writeAll(pathIn(dir, "read-only.txt"), bookBytes(kOldBook));
    QVERIFY(::chmod(pathIn(dir, "read-only.txt").c_str(), 0444) == 0);
    const QString input = QStringLiteral("bookmarks.html");
    QVERIFY(QFile::copy(fixture("firefox.html"), input));

    Run r;
    if (unprivileged) {
        // Others may read the folder, the book and the bookmarks, not write them.
        QVERIFY(::chmod(dir.path().toLocal8Bit().constData(), 0755) == 0);
        if (!asUnprivilegedUser([&] { r = runImport(input, book); }))
            QSKIP("cannot run as an unprivileged user here");
    } else {
        r = runImport(input, book);
    }
    QCOMPARE(r.code, 1);
    QCOMPARE(r.out, QString());
    // The bookmarks are readable in these rows, so it is the book that the message must name, in
    // contrast to the tests with a bad input.
    QCOMPARE(r.err, QStringLiteral("Navoki: ") + book + QStringLiteral(": ") + message +
                        QStringLiteral(" (何も取り込みませんでした)\n"));
    QCOMPARE(readAll(pathIn(dir, "read-only.txt")), bookBytes(kOldBook));
    // A missing folder must not be made on the way to the book, and no temporary file may stay in
    // the folder that was given as one; hidden names are listed for that reason.
    QVERIFY(!QFile::exists(QStringLiteral("no folder")));
    QCOMPARE(QDir(QStringLiteral("folder")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

void TestImport::fullDiskChangesNothing_data()
{
    QTest::addColumn<QByteArray>("before");  // "<missing>" for a new book
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("hardLinked");  // so written in place

    QByteArrayList added;
    // A line is 56 bytes plus the digits in its address, so the 150 lines come to 8,740 bytes.
    // That is more than one page of the small disk, so space can run out partway, and well under
    // the 24 KB that the last round gives back.
    for (int i = 0; i < 150; ++i)
        added << entry(QStringLiteral("New %1").arg(i), "http://new.example/" + QByteArray::number(i) + "/page.html");
    const QByteArray old = bookBytes(kOldBook);
    const QByteArray tail(300, 't');
    QTest::newRow("a new book") << QByteArray("<missing>") << bookBytes(added) << false;
    // The mark and the 100 bytes after it are the last 101 bytes of the book, so the mark counts
    // as the end of the text. It goes, together with all that follows, and the new lines take its
    // place.
    QTest::newRow("a Ctrl-Z in the last 128 bytes")
        << old + "\x1a" + QByteArray(100, 'z') << old + bookBytes(added) << false;
    // With 300 bytes after it the mark is too far from the end to be taken off. The mark and the
    // tail stay as they are, and the new lines are put in front of them.
    QTest::newRow("a Ctrl-Z before the last 128 bytes") << old + "\x1a" + tail << old + bookBytes(added) + "\x1a" + tail
                                                        << false;
    QTest::newRow("no line end at the end") << old + "last" << old + "last\r\n" + bookBytes(added) << false;
    // Replacing the file by a new one would leave second.txt with the old content. With a second
    // name the book has to be written in place, where a failure halfway must be undone in the same
    // file.
    QTest::newRow("written in place: a second hard link") << old + "\x1a" << old + bookBytes(added) << true;
}

// A full disk at every point of the write: the import either completes or
// says so, and then the book, its folder and its history are as they were.
void TestImport::fullDiskChangesNothing()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, hardLinked);
    testing_support::SmallDisk disk("64k");
    if (!disk.mounted())
        QSKIP("cannot mount a small tmpfs here (needs root)");
    // The bookmarks are on the ordinary disk, so that only the writing on the small one can run
    // out of space.
    QTemporaryDir dir;
    const std::string input = pathIn(dir, "bookmarks.html");
    QByteArray links;
    for (int i = 0; i < 150; ++i)
        links += "<DT><A HREF=\"http://new.example/" + QByteArray::number(i) + "/page.html\">New " + QByteArray::number(i) +
                 "</A>\n";
    writeAll(input, bookmarksHtml(links));
    const std::string book = disk.file("book.txt");
    const std::string filler = disk.file("filler");
    // The names that must be on the small disk after a round. Both this list and the listing are
    // sorted before they are compared, so the order in which names are added does not matter.
    QStringList entries{"filler"};
    if (before != "<missing>")
        entries << "book.txt";
    if (hardLinked) {
        writeAll(book, before);
        QCOMPARE(::link(book.c_str(), disk.file("second.txt").c_str()), 0);
        entries << "second.txt";
    }
    entries.sort();
    const QString failed = QStringLiteral("Navoki: ") + QString::fromStdString(book) +
                           QStringLiteral(": I/O ｴﾗｰ (112): No space left on device (何も取り込みませんでした)\n");

    int completed = 0;
    int refused = 0;
    // Makes 49 rounds, from no space at all to 24 KB in steps of 512 bytes, so that the failure
    // moves from the first write towards the last. tmpfs hands out whole pages, so neighbouring
    // rounds can meet the same free space.
    for (off_t margin = 0; margin <= 24 * 1024; margin += 512) {
        // The filler goes first, since the old book could not be written back to a full disk. In
        // the first round there is none yet, which is why ENOENT is accepted.
        QVERIFY(::unlink(filler.c_str()) == 0 || errno == ENOENT);
        if (before == "<missing>")
            QVERIFY(::unlink(book.c_str()) == 0 || errno == ENOENT);
        else
            writeAll(book, before);
        // Counted anew in every round, because the rounds that complete may add versions. A
        // refused import is compared with the count just before it, not with zero.
        const std::size_t versions = navoki::BookHistory(book).versions().size();
        // Fills the disk, then gives `margin` bytes back.
        {
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            QVERIFY(fd >= 0);
            const QByteArray chunk(512, 'f');
            off_t size = 0;
            // Writes until the disk takes no more. A write can be cut short near the end, so the
            // bytes really written are added up and not the size of the chunk.
            for (ssize_t n; (n = ::write(fd, chunk.constData(), chunk.size())) > 0;)
                size += n;
            // Cutting the filler's end frees the space for this round. The size is kept from going
            // below zero, which ftruncate() would refuse.
            QCOMPARE(::ftruncate(fd, std::max<off_t>(0, size - margin)), 0);
            ::close(fd);
        }

        const Run r = runImport(QString::fromStdString(input), QString::fromStdString(book));
        const QString where = QStringLiteral("with %1 bytes given back").arg(margin);
        QStringList now = QDir(disk.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        now.sort();
        // Any other name, hidden ones included, would be a temporary file left behind. The second
        // form is for the row that starts without a book, where a completed import adds book.txt.
        QVERIFY2(now == entries || (r.code == 0 && now == QStringList({"book.txt", "filler"})),
                 qPrintable(where + ": left " + now.join(", ")));
        // Holds for completed and refused rounds alike: if the names differ, the book was replaced
        // by another file and the link between them is broken.
        if (hardLinked)
            QVERIFY2(readAll(disk.file("second.txt")) == readAll(book), qPrintable(where + ": the two names differ"));
        if (r.code == 0) {
            ++completed;
            // Code 0 is accepted only with the complete new content. A book that is cut short but
            // reported as a success is the worst result, and it would fail here.
            QVERIFY2(readAll(book) == after, qPrintable(where + ": the book is not the old one and all the lines"));
            QCOMPARE(r.out, QStringLiteral("150 件を取り込み、0 件を飛ばしました\n"));
        } else {
            ++refused;
            QVERIFY2(r.err == failed, qPrintable(where + ": " + r.err));
            QCOMPARE(r.out, QString());
            // A refusal must leave the old bytes, even where the write in place had begun. The
            // version kept for the change must be taken back as well, or the history would list a
            // change that never happened.
            QVERIFY2(readAll(book) == before, qPrintable(where + ": failed, and the book changed"));
            QVERIFY2(navoki::BookHistory(book).versions().size() == versions,
                     qPrintable(where + ": failed, and a version was kept"));
        }
    }
    // Both results have to occur at least once. If no round were refused, the disk was never full;
    // if none completed, the range of margins was too small; either way the checks in the loop
    // would prove only half.
    QVERIFY(refused > 0);
    QVERIFY(completed > 0);
}

// Runs the tests with a QCoreApplication, so no display is needed. The generated moc file is
// included below because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestImport)
#include "tst_import.moc"
