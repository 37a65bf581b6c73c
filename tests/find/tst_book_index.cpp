// The search of a whole book: what a query finds (each kind of folding, the
// title and the URL apart, lines past the 100th, a Ctrl-Z, bytes that are
// not Shift-JIS, a 4 MB line), the folding table against the codec and the
// normaliser, a growing query against a search from scratch, and the cost of
// a search counted in comparisons.

#include "find/book_index.h"
#include "find/book_lines.h"
#include "find/text_fold.h"
#include "platform/sjis.h"
#include "state/book_state.h"
#include "store/book_file.h"
#include "support/entry_lines.h"
#include "support/temp_files.h"

#include <QtTest>

#include <random>

using namespace navoki;
using namespace navoki::find;
using testing_support::bookBytes;
using testing_support::pathIn;
using testing_support::writeAll;
using testing_support::entryLine;
using testing_support::fillerLines;

namespace {

// The index of `content` read as the program reads a book.
std::shared_ptr<const BookIndex> indexOf(const QByteArray& content, std::shared_ptr<const BookLines>* linesOut = nullptr)
{
    // The content takes the road through a real file, so the loader's line splitting and its
    // handling of Ctrl-Z are part of what is tested. The folder and the state go away on return,
    // and the index is used after both are gone.
    QTemporaryDir dir;
    BookState state;
    state.BookFileName = pathIn(dir, "book.txt");
    writeAll(state.BookFileName, content);
    commitLoad(state, state.BookFileName, readBook(state.BookFileName));
    auto lines = std::make_shared<const BookLines>(BookLines::of(state));
    // The caller gets the raw lines only when it asks for them; otherwise they are released on
    // return and the index is used without them.
    if (linesOut)
        *linesOut = lines;
    return std::make_shared<const BookIndex>(*lines);
}

// Copies the results into a signed list of the same type as the tables' columns, so that QCOMPARE
// can take both sides. Positions count from 0.
QList<qsizetype> resultsOf(const BookSearch& search)
{
    QList<qsizetype> lines;
    for (std::size_t line : search.results())
        lines << qsizetype(line);
    return lines;
}

// Runs one query from scratch to its end. advance() returns false while there is more to search,
// so the empty loop body is enough; the slice changes the number of rounds, not the expected
// lines.
QList<qsizetype> searchFor(const std::shared_ptr<const BookIndex>& index, const QString& query, std::size_t slice = 1 << 20)
{
    BookSearch search(index);
    search.setQuery(query);
    while (!search.advance(slice)) {
    }
    return resultsOf(search);
}

// foldShiftJis as the codec and the normaliser give it: the decoded text
// folded, U+FFFD as kNoMatch.
QByteArray foldedByTheCodec(const QByteArray& sjisBytes)
{
    QByteArray out;
    // The replacement character is looked for after the folding, one UTF-16 unit at a time, and
    // becomes the single byte kNoMatch. Without this step it would come out as its three UTF-8
    // bytes and differ from the table's output.
    for (QChar c : foldText(sjis::decode(sjisBytes)))
        out += c == QChar(0xFFFD) ? QByteArray(1, kNoMatch) : QString(c).toUtf8();
    return out;
}

QByteArray foldedByTheTable(const QByteArray& sjisBytes)
{
    // foldShiftJis is given no buffer size, so the room has to be enough beforehand: the largest
    // growth per input byte, plus a fixed slack that also leaves room when the input is empty.
    std::string out(std::size_t(sjisBytes.size()) * maxFoldedPerByte() + kFoldSlack, '\0');
    char* end = foldShiftJis(std::string_view(sjisBytes.constData(), std::size_t(sjisBytes.size())), out.data());
    // What was written ends at the returned pointer. The rest of the buffer is still zero filling
    // and must not enter the comparison.
    return QByteArray(out.data(), end - out.data());
}

}  // namespace

// Qt runs the private slots as tests. One whose name ends in _data fills the table for its
// namesake, which then runs once for each row; hugeLine and slicesBoundedByBytes have no table and
// run once.
class TestBookIndex : public QObject {
    Q_OBJECT
private slots:
    void finds_data();
    void finds();
    void foldingAgreesWithTheCodec_data();
    void foldingAgreesWithTheCodec();
    void hugeLine();
    void growingQueryFindsWhatAFreshSearchFinds_data();
    void growingQueryFindsWhatAFreshSearchFinds();
    void costModel_data();
    void costModel();
    void slicesBoundedByBytes();
};

void TestBookIndex::finds_data()
{
    QTest::addColumn<QByteArray>("book");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<qsizetype>>("lines");  // counted from 0

    using L = QList<qsizetype>;
    // The first entry matches by its title and the second by its URL, so one query has to look in
    // both fields.
    const QByteArray cased = bookBytes({entryLine("Example Site", "http://a.example/"),
                                        entryLine("other", "http://b.example/EXAMPLE"), entryLine("none", "http://c/")});
    QTest::newRow("any case") << cased << "eXaMpLe" << L{0, 1};
    // The third entry has a blank inside the word. It stays out of both results, since folding the
    // width must not drop blanks.
    const QByteArray widths = bookBytes({entryLine("ＮＡＶＯＫＩ２", "http://x/"), entryLine("Navoki2", "http://y/"),
                                         entryLine("Navo ki2", "http://z/")});
    QTest::newRow("full-width letters and digits in the book") << widths << "navoki2" << L{0, 1};
    QTest::newRow("full-width letters in the query") << widths << "ｎａｖｏｋｉ" << L{0, 1};
    const QByteArray kana = bookBytes({entryLine("ﾅﾎﾞｷ", "http://a/"), entryLine("ナボキ", "http://b/"),
                                       entryLine("なぼき", "http://c/"), entryLine("ナホキ", "http://d/")});
    QTest::newRow("hiragana finds half-width katakana with a voiced mark") << kana << "なぼき" << L{0, 1, 2};
    QTest::newRow("katakana finds hiragana") << kana << "ナボキ" << L{0, 1, 2};
    QTest::newRow("half-width query") << kana << "ﾅﾎﾞｷ" << L{0, 1, 2};
    // In the first three entries the kana and its mark fold to the one character ぼ, so ほ followed
    // by き stands in the fourth alone.
    QTest::newRow("a voiced kana is not its plain kana") << kana << "ほき" << L{3};
    const QByteArray marks = bookBytes({entryLine("ﾊﾟﾝ", "http://a/"), entryLine("ホﾞ", "http://b/"),
                                        entryLine("ﾞ", "http://c/"), entryLine("aﾞ", "http://d/")});
    QTest::newRow("semi-voiced mark") << marks << "ぱん" << L{0};
    QTest::newRow("half-width mark after a full-width kana") << marks << "ぼ" << L{1};
    QTest::newRow("a mark composed is no longer the kana alone") << marks << "ほ" << L{};
    // A half-width mark with no kana to join, alone or after a letter, is still searchable, here
    // by the combining mark U+3099. In the first two entries the mark has been joined to its kana
    // and is gone.
    QTest::newRow("a mark that composes with nothing") << marks << QString(QChar(0x3099)) << L{2, 3};
    const QByteArray tildes = bookBytes({entryLine("A～B", "http://x/"), entryLine("C", "http://y/~user/"),
                                         entryLine("D-E", "http://z/")});
    QTest::newRow("wave dash U+301C") << tildes << QString(QChar(0x301C)) << L{0, 1};
    QTest::newRow("full-width tilde") << tildes << QString(QChar(0xFF5E)) << L{0, 1};
    QTest::newRow("ASCII tilde") << tildes << "~" << L{0, 1};
    // One character of the book may fold to several: ㌢ becomes the three kana せんち, so the folded
    // text can be longer in characters than the line.
    const QByteArray compat = bookBytes({entryLine("①番", "http://x/"), entryLine("㌢", "http://y/")});
    QTest::newRow("circled digit") << compat << "1番" << L{0};
    QTest::newRow("squared katakana word") << compat << "せんち" << L{1};

    const QByteArray apart = bookBytes({entryLine("abc", "defg"), QByteArray(24, 'x') + " yq",
                                        QByteArray(24, 't') + "Zhttp://u/", "short title only",
                                        entryLine("My Page", "http://p/"), entryLine("Page", "http://q/")});
    QTest::newRow("not across the title's end") << apart << "cdef" << L{};
    QTest::newRow("not across a full title field") << apart << "xy" << L{};
    QTest::newRow("byte 25 belongs to neither") << apart << "z" << L{};
    QTest::newRow("the URL from byte 26") << apart << "http://u" << L{2};
    QTest::newRow("a line too short for a URL") << apart << "title" << L{3};
    QTest::newRow("the blanks padding a title are not its text") << apart << " " << L{3, 4};

    QByteArrayList many = fillerLines(150);
    many[119] = entryLine("the NEEDLE", "http://n/");
    many[149] = entryLine("last", "http://needle.example/");
    QTest::newRow("past the 100th line") << bookBytes(many) << "needle" << L{119, 149};
    QTest::newRow("the 100th line") << bookBytes(fillerLines(150)) << "line100." << L{99};
    QTest::newRow("the 101st line") << bookBytes(fillerLines(150)) << "line101." << L{100};
    // The Ctrl-Z stands in the line at index 130, which is still found by the needle before it.
    // The entry after it, index 131, must not be found.
    QByteArray ctrlZ = bookBytes(fillerLines(130)) + "needle here\x1a needle\r\n" + bookBytes({entryLine("needle", "http://n/")});
    // Old and new text are both eight bytes long, so the fields behind them keep their columns.
    ctrlZ.replace("Line 010", "needle10");
    ctrlZ.replace("Line 120", "needle20");
    QTest::newRow("a Ctrl-Z in the middle ends the book") << ctrlZ << "needle" << L{9, 119, 130};
    QByteArray ctrlZListed = bookBytes(fillerLines(150));
    // The literal is split because the e would otherwise be read as another hex digit of the
    // escape. The line at index 49 ends after Lin, which leaves indexes 0 to 48 to match.
    ctrlZListed.replace("Line 050", "Lin\x1a" "e 50");
    L beforeCtrlZ;
    for (qsizetype i = 0; i < 49; ++i)
        beforeCtrlZ << i;
    QTest::newRow("a Ctrl-Z in a listed line") << ctrlZListed << "line" << beforeCtrlZ;
    // The bytes after the filler split into x needle, y and z needle at indexes 100, 101 and 102.
    // A CR LF counted as two line ends would move the last one to 103.
    QTest::newRow("lone CR and CR LF line ends past the 100th")
        << bookBytes(fillerLines(100)) + "x needle\ry\r\nz needle\r" << "needle" << L{100, 102};

    // 85 41 is no character; 83 41 is ア and 83 5C is ソ; 88 9F (亜) stands
    // on bytes 24 and 25; FD to FF, 80 and A0 are no characters either.
    const QByteArray invalid = bookBytes({QByteArray("\x85\x41" "b title").leftJustified(24) + " http://x/", "\x83\x41",
                                          "\x83\x5c", QByteArray(23, 'x') + "\x88\x9fhttp://q/",
                                          "\xfd\xfe\xff\x80\xa0 bytes", entryLine("plain", "http://a/")});
    QTest::newRow("an undefined double-byte code is not its trail byte") << invalid << "ab" << L{};
    // The first two lines hold the byte 41, an ASCII A, as a trail byte. A search of the raw bytes
    // would report them too.
    QTest::newRow("a trail byte is not a letter") << invalid << "a" << L{5};
    QTest::newRow("a trail byte is not a backslash") << invalid << "\\" << L{};
    QTest::newRow("a kanji cut by the title field's end") << invalid << "亜" << L{};
    QTest::newRow("U+FFFD matches no bad byte") << invalid << QString(QChar(0xFFFD)) << L{};

    // An empty query finds no line, rather than every line.
    QTest::newRow("empty query") << cased << "" << L{};
    QTest::newRow("nothing found") << cased << "zzz" << L{};
}

void TestBookIndex::finds()
{
    QFETCH(QByteArray, book);
    QFETCH(QString, query);
    QFETCH(QList<qsizetype>, lines);
    QCOMPARE(searchFor(indexOf(book), query), lines);
}

void TestBookIndex::foldingAgreesWithTheCodec_data()
{
    QTest::addColumn<QByteArrayList>("pieces");

    QByteArrayList singles, marks;
    // DE is the half-width voiced mark and DF the semi-voiced one. Each byte is tried before one
    // mark, before a semi-voiced mark followed by a voiced one, and before a run of five, since
    // only the first mark may join it.
    for (int b = 0; b < 256; ++b) {
        singles << QByteArray(1, char(b));
        marks << QByteArray(1, char(b)) + "\xde" << QByteArray(1, char(b)) + "\xdf" + "\xde"
              << QByteArray(1, char(b)) + "\xde\xde\xdf\xde\xde";
    }
    QByteArrayList kanaMarks;
    // The range runs from the first hiragana to the last katakana and passes over codes between
    // them that are no kana; these must fold as the codec has them too. That is 248 codes with 4
    // runs each, 992 pieces.
    for (int code = 0x829f; code <= 0x8396; ++code) {
        for (const char* run : {"\xde", "\xdf", "\xde\xde", "\xde\xdf\xde\xde"})
            kanaMarks << QByteArray(1, char(code >> 8)) + char(code & 0xff) + run;
    }
    QTest::newRow("every single byte") << singles;
    QTest::newRow("every byte before voiced marks") << marks;
    QTest::newRow("full-width kana before voiced marks") << kanaMarks;
    for (int lead : {0x81, 0x82, 0x83, 0x84, 0x85, 0x87, 0x88, 0x9f, 0xe0, 0xea, 0xed, 0xee, 0xfa, 0xfc}) {
        QByteArrayList pairs;
        // The second byte takes all 256 values, so illegal trail bytes are covered as well. The
        // added mark shows whether the pair, or what is left of it, joins with what follows.
        for (int b = 0; b < 256; ++b)
            pairs << QByteArray(1, char(lead)) + char(b) << QByteArray(1, char(lead)) + char(b) + "\xde";
        QTest::newRow(qPrintable(QStringLiteral("lead byte %1").arg(lead, 2, 16))) << pairs;
    }
    // Pieces of bytes that matter (kana, marks, lead bytes, bytes that are
    // not Shift-JIS) and of any byte.
    std::mt19937 random(932);
    // The fixed seed gives the same pieces on every run, so a failure can be repeated. Pieces are
    // 0 to 13 bytes long, and about two bytes in three come from this list, which makes sequences
    // that interact far more frequent than even chance would.
    const QByteArray common = QByteArray("Aa~\\ \x1c\x7f\xb6\xde\xdf\xce\x81\x60\x83\x7a\x82\xcc\x87\x40\x85\x41"
                                         "\xfd\x80\xa0\x8a\x94\xe0\x40\xfc\xfc\x81\x4a\x83\x94");
    QByteArrayList mixed;
    for (int i = 0; i < 20000; ++i) {
        QByteArray piece;
        for (unsigned n = random() % 14; n > 0; --n)
            piece += random() % 3 ? common[int(random() % common.size())] : char(random() % 256);
        // Ctrl-Z is kept out of the random pieces; the row of single bytes still covers it.
        mixed << piece.replace('\x1a', 'z');
    }
    QTest::newRow("random pieces") << mixed;
}

void TestBookIndex::foldingAgreesWithTheCodec()
{
    QFETCH(QByteArrayList, pieces);
    // The pieces share one row, and the first that differs ends it. The message gives the input
    // and both foldings in hex, as many of these bytes cannot be printed.
    for (const QByteArray& piece : pieces) {
        if (foldedByTheTable(piece) != foldedByTheCodec(piece))
            QFAIL(qPrintable("folds differently: " + piece.toHex(' ') + " gives " + foldedByTheTable(piece).toHex(' ') +
                             ", not " + foldedByTheCodec(piece).toHex(' ')));
    }
}

void TestBookIndex::hugeLine()
{
    // A 4 MB line of any bytes but line ends and Ctrl-Z, between two ordinary lines.
    std::mt19937 random(4);
    QByteArray big(4 << 20, '\0');
    for (char& c : big) {
        c = char(random() % 256);
        // A lone LF is left in: it does not end a line of a book. Random bytes give about 16,000
        // of them in 4 MB, so the count of three lines below would fail if one did.
        if (c == '\r' || c == '\x1a')
            c = 'r';
    }
    // The blank ends whatever character the random bytes leave open.
    QByteArray line = entryLine("big", big + " NeedleAtTheEnd");
    const QByteArray content = bookBytes({entryLine("one", "http://needle/"), line, entryLine("three", "http://x/")});
    std::shared_ptr<const BookLines> lines;
    const auto index = indexOf(content, &lines);
    QCOMPARE(lines->size(), std::size_t(3));
    QCOMPARE(QByteArray::fromStdString(std::string((*lines)[1])), line);
    QCOMPARE(searchFor(index, "needle"), (QList<qsizetype>{0, 1}));
    QCOMPARE(searchFor(index, "needleattheend"), (QList<qsizetype>{1}));
    QCOMPARE(searchFor(index, "three"), (QList<qsizetype>{2}));
    // Offset 25 is byte 26, where the URL starts. It is folded in one piece, which tests the
    // buffer's size and the folding of characters over a long run.
    const QByteArray url = line.mid(25);
    QCOMPARE(foldedByTheTable(url), foldedByTheCodec(url));
    // Marks after marks, many of them.
    const QByteArray marks = QByteArray("\x83\x7a\xde\xde\xdf" "\xb6\xde").repeated(1 << 12) + QByteArray(1 << 14, '\xde');
    QCOMPARE(foldedByTheTable(marks), foldedByTheCodec(marks));
}

void TestBookIndex::growingQueryFindsWhatAFreshSearchFinds_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<int>("slice");

    // The text grows letter by letter, then shrinks to one letter and to nothing, so results
    // narrowed for the longer text must widen again.
    const QStringList ascii{"h", "ht", "htt", "http", "http:", "h", ""};
    const QStringList kana{"ほ", "ほー", "ほーむ", "ほーむぺ", "ほー", "ほーむぺーじ"};
    // The mark turns か into が, so the longer query finds lines the shorter one did not. Narrowing
    // the earlier results would lose them, although the typed text only grew.
    const QStringList marks{"ｶ", "ｶﾞ", "ｶﾞｰ", "ｶﾞ"};
    // After zzq the results are empty; going back to zz has to search the book again, not the
    // empty list.
    const QStringList emptied{"zz", "zzq", "zz", "z"};
    for (int slice : {1, 7, 1 << 20}) {
        QTest::addRow("ASCII, slices of %d", slice) << ascii << slice;
        QTest::addRow("kana, slices of %d", slice) << kana << slice;
        QTest::addRow("a mark that changes the kana, slices of %d", slice) << marks << slice;
        QTest::addRow("nothing found then more, slices of %d", slice) << emptied << slice;
    }
}

void TestBookIndex::growingQueryFindsWhatAFreshSearchFinds()
{
    QFETCH(QStringList, typed);
    QFETCH(int, slice);
    QByteArrayList book = fillerLines(300);
    const char* const titles[] = {"ホームページ", "ﾎｰﾑﾍﾟｰｼﾞ", "ほーむ", "ガーデン", "ｶﾞｰﾃﾞﾝ", "かーど", "zz top"};
    // Every third line is replaced, 100 in all, going round the seven titles. The URL alternates
    // between https and ftp, so that each title appears with both.
    for (int i = 0; i < book.size(); i += 3)
        book[i] = entryLine(QString::fromUtf8(titles[i / 3 % 7]), i % 2 ? "https://h.example/" : "ftp://x/");
    const auto index = indexOf(bookBytes(book));

    BookSearch typing(index);
    // Empty at first: while the first query is still running, no partial results may show.
    QList<qsizetype> before;
    for (const QString& text : typed) {
        typing.setQuery(text);
        // Until the search is complete, the last complete one stands.
        while (!typing.advance(std::size_t(slice)))
            QCOMPARE(resultsOf(typing), before);
        before = resultsOf(typing);
        QCOMPARE(before, searchFor(index, text));
    }
    // Guards the comparisons above: if the first query found nothing, two empty lists would agree
    // and prove little.
    QVERIFY(!searchFor(index, typed.front()).isEmpty());
}

void TestBookIndex::costModel_data()
{
    QTest::addColumn<QByteArray>("book");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<qsizetype>>("found");
    QTest::addColumn<bool>("linear");  // whether the search had to go over to the linear scan
    QTest::addColumn<bool>("cheap");   // whether it compares fewer bytes than a quarter of the text

    using L = QList<qsizetype>;
    constexpr int kLine = 256 << 10;
    const QByteArray as(kLine, 'a');
    // 2000 bytes with the one e in the middle. Compared from its start against a run of a, it
    // agrees for 1000 bytes before it fails.
    const QString nearly = QString(1000, 'a') + 'e' + QString(999, 'a');
    // Lines of near matches: the query's least common byte is everywhere, and
    // every place agrees with the query for its first thousand bytes; its
    // other byte is nowhere.
    const QByteArrayList nearLines{entryLine("one", as), entryLine("two", as), entryLine("three", as),
                                   entryLine("four", as)};
    QTest::newRow("long query over near matches") << bookBytes(nearLines) << nearly << L{} << false << false;
    QByteArrayList oneMatch = nearLines;
    oneMatch[2] = entryLine("three", as + nearly.toLatin1() + as);
    QTest::newRow("long query found after near matches") << bookBytes(oneMatch) << nearly << L{2} << false << false;
    // Each of the query's bytes is everywhere, at places that agree with the
    // query for thousands of bytes: only the linear scan is cheap.
    const QByteArray period = QByteArray(1000, 'a') + 'e';
    const QByteArray periodic = period.repeated(kLine / period.size());
    // The query is 4004 bytes and ends in 1001 times a, while the book's runs are 1000 long.
    // Aligned with a period, it agrees for 4003 bytes and fails on the last.
    const QString everywhere = QString::fromLatin1(period.repeated(3)) + QString(1001, 'a');
    QTest::newRow("long query over near matches of each of its bytes")
        << bookBytes({entryLine("p", periodic), entryLine("q", periodic)}) << everywhere << L{} << true << false;
    QTest::newRow("found past near matches of each of its bytes")
        << bookBytes({entryLine("p", periodic), entryLine("q", periodic + everywhere.toLatin1())}) << everywhere << L{1}
        << true << false;
    QTest::newRow("ordinary query over an ordinary book") << bookBytes(fillerLines(2000)) << "line1500." << L{1499}
                                                          << false << true;
}

// Whatever the query, a search compares a few times as many bytes as it
// searches, plus a few times the query's length: none freezes the window on
// long lines.
void TestBookIndex::costModel()
{
    QFETCH(QByteArray, book);
    QFETCH(QString, query);
    QFETCH(QList<qsizetype>, found);
    QFETCH(bool, linear);
    QFETCH(bool, cheap);
    const auto index = indexOf(book);

    BookSearch search(index);
    search.setQuery(query);
    // The second argument limits the bytes of a slice. The counts checked below are read after the
    // last slice and must hold for the search as a whole.
    while (!search.advance(1 << 16, 1 << 20)) {
    }
    QCOMPARE(resultsOf(search), found);
    QCOMPARE(search.linear(), linear);
    // The folded text of all lines is the measure, not the size of the file.
    const std::size_t text = index->text(0, index->size()).size();
    const std::size_t queryBytes = std::size_t(query.toUtf8().size());
    // For the first row this allows about 4.2 million comparisons over 1 MB. Comparing anew at
    // every place, a thousand bytes each time, would take about a billion.
    QVERIFY2(search.comparisons() <= 4 * text + 16 * queryBytes,
             qPrintable(QString("%1 comparisons over %2 bytes").arg(search.comparisons()).arg(text)));
    // Fewer than one comparison for four bytes means that most of the text is passed over without
    // being compared in this count.
    if (cheap)
        QVERIFY(search.comparisons() <= text / 4);
}

// A slice takes no more lines than its bytes hold, but always one.
void TestBookIndex::slicesBoundedByBytes()
{
    const QByteArray big(64 << 10, 'x');
    const auto index = indexOf(bookBytes({entryLine("1", big), entryLine("2", big), entryLine("3", "http://x/"),
                                          entryLine("4", "http://x/"), entryLine("5", big)}));
    BookSearch search(index);
    search.setQuery("x");
    // Starts at 1 because the call that completes the search returns true and is not counted by
    // the loop.
    int slices = 1;
    while (!search.advance(1 << 16, 1 << 10))
        ++slices;
    // Each 64 KB line is over the limit of 1024 bytes and still goes through, alone in its slice:
    // first, second, the two short ones, fifth.
    QCOMPARE(slices, 4);  // the two short lines in one
    QCOMPARE(resultsOf(search), (QList<qsizetype>{0, 1, 2, 3, 4}));

    // Lines share a slice while they fit.
    search.setQuery("y");
    // The limit is now two big lines plus 100 bytes for the titles and the two short lines. The
    // first four entries fit in one slice and the fifth needs another.
    slices = 1;
    while (!search.advance(1 << 16, (128 << 10) + 100))
        ++slices;
    QCOMPARE(slices, 2);
    QCOMPARE(resultsOf(search), QList<qsizetype>{});
}

// Runs without a GUI application object, so this test needs no display.
QTEST_GUILESS_MAIN(TestBookIndex)
#include "tst_book_index.moc"
