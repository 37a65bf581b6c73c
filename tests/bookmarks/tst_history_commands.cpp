// The terminal commands on a book's history: --history lists the versions,
// --restore puts one back as a change of its own; both, and the bookmarks
// commands, tell of the copies an unfinished write in place left and keep
// them as versions.

#include "bookmarks/bookmarks_support.h"
#include "state/book_session.h"
#include "store/book_history.h"
#include "support/child_process.h"
#include "support/recovery_copies.h"
#include "support/state_home.h"
#include "support/temp_files.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <ctime>
#include <optional>

using namespace bookmarks_support;
using navoki::BookHistory;
using navoki::ChangeKind;
using navoki::Version;
using testing_support::bookBytes;
using testing_support::pathIn;
using testing_support::readAll;
using testing_support::writeAll;

namespace {

const QByteArray kA = entry(QStringLiteral("Ａ行"), "http://a.example/");
const QByteArray kB = entry(QStringLiteral("Ｂ行"), "http://b.example/");
const QByteArray kC = entry(QStringLiteral("C"), "http://c.example/");

std::vector<Version> versionsOf(const std::string& book)
{
    return BookHistory(book).versions();
}

QByteArray contentOf(const std::string& book, const Version& v)
{
    return QByteArray::fromStdString(BookHistory(book).contentOf(v));
}

// Gives a version the time it was kept at, as its file name carries it.
void keptAt(const std::string& book, const Version& v, const QDateTime& when)
{
    const QString folder = QString::fromStdString(BookHistory(book).folder()) + QLatin1Char('/');
    QStringList fields = QString::fromStdString(v.fileName).split(QLatin1Char('-'));
    fields[1] = QString::number(when.toSecsSinceEpoch());
    QVERIFY(QFile::rename(folder + QString::fromStdString(v.fileName), folder + fields.join(QLatin1Char('-'))));
}

// A bookmarks file that adds kC.
std::string bookmarksAddingC(const QTemporaryDir& dir)
{
    const std::string html = pathIn(dir, "c.html");
    writeAll(html, "<DL><p><DT><A HREF=\"http://c.example/\">C</A></DL>\n");
    return html;
}

QString toldOf(const QString& book, const QString& where)
{
    return QStringLiteral("Navoki: ") + book +
           QStringLiteral(": 前回、このｱﾄﾞﾚｽ帳の書き込みが途中で終わりました。書き込む前の内容は ") + where +
           QStringLiteral(" に残っています！\n");
}

}  // namespace

class TestHistoryCommands : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void listsVersionsNewestFirst();
    void nothingToList_data();
    void nothingToList();
    void restoreTakesBackAndForth();
    void restoreRefusesWhatIsNotThere_data();
    void restoreRefusesWhatIsNotThere();
    void aGoneBookIsMadeAgain();
    void aGoneBookComesBackInItsLastState();
    void showsHowAVersionDiffers();
    void recoveryCopiesAreToldOfAndKept_data();
    void recoveryCopiesAreToldOfAndKept();
    void aCopyThatCannotBeKeptStays();

private:
    std::optional<testing_support::OwnStateHome> stateHome_;
};

void TestHistoryCommands::initTestCase()
{
    stateHome_.emplace();
    // Japan's clock, with no time zone database needed.
    qputenv("TZ", "JST-9");
    ::tzset();
}

void TestHistoryCommands::listsVersionsNewestFirst()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    // A title that would steer the terminal, and one that arg() would fill.
    const QByteArray hostile = entry(QStringLiteral("\x1B[2J%4"), "http://h.example/");
    writeAll(book, bookBytes({kA, hostile}));
    QCOMPARE(runImport(QString::fromStdString(bookmarksAddingC(dir)), QString::fromStdString(book)).code, 0);
    navoki::BookSession session;
    session.setStartDir(dir.path().toStdString());
    session.open(book);
    session.deleteRow(1);

    const std::vector<Version> versions = versionsOf(book);
    QCOMPARE(versions.size(), std::size_t(2));
    keptAt(book, versions[0], QDateTime(QDate(2026, 12, 15), QTime(8, 3), Qt::UTC));
    keptAt(book, versions[1], QDateTime(QDate(2026, 12, 14), QTime(16, 30), Qt::UTC));
    const Run r = runHistory(QString::fromStdString(book));
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QString::fromStdString(book) +
                        QStringLiteral(" の履歴 (新しい順)\n"
                                       "番号  日時                   行数  この版の内容を置き換えた変更\n"
                                       "   1  2026-12-15 17:03:00     3  削除「\\x1B[2J%4」\n"
                                       "   2  2026-12-15 01:30:00     2  取り込み\n"));
    // Listing changes nothing.
    QCOMPARE(readAll(book), bookBytes({kA, kC}));
    QCOMPARE(versionsOf(book).size(), std::size_t(2));
}

void TestHistoryCommands::nothingToList_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("a book without versions") << "book.txt" << 0 << "book.txt の履歴はありません\n" << "";
    QTest::newRow("a missing book") << "missing.txt" << 1 << ""
                                    << "Navoki: missing.txt: ﾌｧｲﾙが見つかりません (履歴を表示できませんでした)\n";
    QTest::newRow("a folder") << "folder" << 1 << ""
                              << "Navoki: folder: ﾌｧｲﾙへのｱｸｾｽが拒否されました (履歴を表示できませんでした)\n";
}

void TestHistoryCommands::nothingToList()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    writeAll(pathIn(dir, "book.txt"), bookBytes({kA}));
    QVERIFY(QDir().mkdir(QStringLiteral("folder")));

    const Run r = runHistory(name);
    QCOMPARE(r.code, code);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, err);
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{"book.txt", "folder"}));
}

// A restore is a change of its own: what it replaces becomes version 1, so a
// second restore takes the first back, and the editor's undo offers it too.
void TestHistoryCommands::restoreTakesBackAndForth()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    const QString name = QString::fromStdString(book);
    writeAll(book, bookBytes({kA, kB}));
    QCOMPARE(runImport(QString::fromStdString(bookmarksAddingC(dir)), name).code, 0);
    const QRegularExpression restored(QStringLiteral(
        "^(\\d+) 番の版 \\(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\) を復元しました。復元の前の内容は 1 番の版になりました\n$"));

    Run r = runRestore(name);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QVERIFY2(restored.match(r.out).captured(1) == "1", qPrintable(r.out));
    QCOMPARE(readAll(book), bookBytes({kA, kB}));
    std::vector<Version> versions = versionsOf(book);
    QCOMPARE(versions.size(), std::size_t(2));
    QCOMPARE(int(versions[0].change.kind), int(ChangeKind::Restore));
    QCOMPARE(versions[0].lines, std::size_t(3));
    QCOMPARE(contentOf(book, versions[0]), bookBytes({kA, kB, kC}));

    navoki::BookSession session;
    session.open(book);
    const std::optional<navoki::Step> undo = session.undoStep();
    QVERIFY(undo.has_value());
    QCOMPARE(int(undo->version.change.kind), int(ChangeKind::Restore));

    r = runRestore(name);
    QCOMPARE(r.code, 0);
    QCOMPARE(readAll(book), bookBytes({kA, kB, kC}));
    // The oldest version, by its number.
    r = runRestore(name, 3);
    QCOMPARE(r.code, 0);
    QVERIFY2(restored.match(r.out).captured(1) == "3", qPrintable(r.out));
    QCOMPARE(readAll(book), bookBytes({kA, kB}));
    versions = versionsOf(book);
    QCOMPARE(versions.size(), std::size_t(4));
    QCOMPARE(contentOf(book, versions[0]), bookBytes({kA, kB, kC}));
}

void TestHistoryCommands::restoreRefusesWhatIsNotThere_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("reason");

    QTest::newRow("version 3 of 2") << "book.txt" << 3 << "履歴に 3 番の版はありません";
    QTest::newRow("a book without versions") << "plain.txt" << 1 << "履歴に 1 番の版はありません";
    QTest::newRow("a missing book") << "missing.txt" << 1 << "ﾌｧｲﾙが見つかりません";
}

void TestHistoryCommands::restoreRefusesWhatIsNotThere()
{
    QFETCH(QString, name);
    QFETCH(int, number);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    writeAll(pathIn(dir, "book.txt"), bookBytes({kA, kB, kC}));
    writeAll(pathIn(dir, "plain.txt"), bookBytes({kB}));
    navoki::BookSession session;
    session.setStartDir(dir.path().toStdString());
    session.open("book.txt");
    session.deleteRow(2);
    QCOMPARE(runImport(QString::fromStdString(bookmarksAddingC(dir)), QStringLiteral("book.txt")).code, 0);
    const std::size_t versions = versionsOf("book.txt").size();
    QCOMPARE(versions, std::size_t(2));

    const Run r = runRestore(name, number);
    QCOMPARE(r.code, 1);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, QStringLiteral("Navoki: ") + name + QStringLiteral(": ") + reason +
                        QStringLiteral(" (何も復元しませんでした)\n"));
    QCOMPARE(readAll(pathIn(dir, "book.txt")), bookBytes({kA, kB, kC}));
    QCOMPARE(readAll(pathIn(dir, "plain.txt")), bookBytes({kB}));
    QCOMPARE(versionsOf("book.txt").size(), versions);
    QVERIFY(versionsOf("plain.txt").empty());
    QVERIFY(!QFile::exists(QStringLiteral("missing.txt")));
}

// A book that was deleted (or taken away by a sync) still has its history:
// the versions are listed, and a restore makes the book again, whole.
void TestHistoryCommands::aGoneBookIsMadeAgain()
{
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    writeAll(pathIn(dir, "book.txt"), bookBytes({kA, kB}));
    QCOMPARE(runImport(QString::fromStdString(bookmarksAddingC(dir)), QStringLiteral("book.txt")).code, 0);
    navoki::BookSession session;
    session.setStartDir(dir.path().toStdString());
    session.open("book.txt");
    session.deleteRow(0);
    QCOMPARE(readAll(pathIn(dir, "book.txt")), bookBytes({kB, kC}));
    QVERIFY(QFile::remove(QStringLiteral("book.txt")));

    const QString gone = QStringLiteral(
        "Navoki: book.txt: ﾌｧｲﾙが見つかりません (Navoki --restore で履歴の版から作り直せます)\n");
    Run r = runHistory(QStringLiteral("book.txt"));
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, gone);
    // Its last state comes first, then what the delete and the import replaced.
    QVERIFY2(r.out.contains(QStringLiteral("   1  ")) &&
                 r.out.contains(QStringLiteral("なし (ﾌｧｲﾙがなくなる前の最後の内容)")),
             qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("     2  取り込み\n")), qPrintable(r.out));
    QVERIFY(!QFile::exists(QStringLiteral("book.txt")));

    // A number it does not have makes nothing.
    r = runRestore(QStringLiteral("book.txt"), 4);
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err, QStringLiteral("Navoki: book.txt: 履歴に 4 番の版はありません (何も復元しませんでした)\n"));
    QVERIFY(!QFile::exists(QStringLiteral("book.txt")));

    // Version 3 is the book before the import.
    r = runRestore(QStringLiteral("book.txt"), 3);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QVERIFY2(QRegularExpression(QStringLiteral("^3 番の版 \\(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\) "
                                               "からｱﾄﾞﾚｽ帳を作り直しました\n$"))
                 .match(r.out)
                 .hasMatch(),
             qPrintable(r.out));
    QCOMPARE(readAll(pathIn(dir, "book.txt")), bookBytes({kA, kB}));
    QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), (QStringList{"book.txt", "c.html"}));
    QCOMPARE(versionsOf("book.txt").size(), std::size_t(2));

    // Made again, it is a book like any other: the next restore keeps what it replaces.
    r = runRestore(QStringLiteral("book.txt"), 1);
    QCOMPARE(r.code, 0);
    QCOMPARE(readAll(pathIn(dir, "book.txt")), bookBytes({kA, kB, kC}));
    const std::vector<Version> versions = versionsOf("book.txt");
    QCOMPARE(versions.size(), std::size_t(3));
    QCOMPARE(contentOf("book.txt", versions[0]), bookBytes({kA, kB}));
}

// The content after the last change is kept too: a book deleted right after
// an import comes back with the imported lines, and --history marks the
// version that is the book as it stands.
void TestHistoryCommands::aGoneBookComesBackInItsLastState()
{
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    writeAll(pathIn(dir, "book.txt"), bookBytes({kA, kB}));
    QCOMPARE(runImport(QString::fromStdString(bookmarksAddingC(dir)), QStringLiteral("book.txt")).code, 0);
    const QByteArray last = readAll(pathIn(dir, "book.txt"));
    QCOMPARE(last, bookBytes({kA, kB, kC}));
    Run r = runHistory(QStringLiteral("book.txt"));
    QVERIFY2(!r.out.contains(QStringLiteral("今のｱﾄﾞﾚｽ帳と同じ内容")), qPrintable(r.out));

    QVERIFY(QFile::remove(QStringLiteral("book.txt")));
    r = runRestore(QStringLiteral("book.txt"));
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QCOMPARE(readAll(pathIn(dir, "book.txt")), last);
    // Made again from its last state, the book is that version's content.
    r = runHistory(QStringLiteral("book.txt"));
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(QStringLiteral("取り込み\n")), qPrintable(r.out));
    // Taken back once more, the import's version is the book as it stands.
    r = runRestore(QStringLiteral("book.txt"), 1);
    QCOMPARE(r.code, 0);
    QCOMPARE(readAll(pathIn(dir, "book.txt")), bookBytes({kA, kB}));
    r = runHistory(QStringLiteral("book.txt"));
    QVERIFY2(r.out.contains(QStringLiteral("取り込み (今のｱﾄﾞﾚｽ帳と同じ内容)\n")), qPrintable(r.out));
}

// --history BOOK N shows the lines only in version N and those only in the
// book, so that a restore can be checked first; it changes nothing.
void TestHistoryCommands::showsHowAVersionDiffers()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    const QString name = QString::fromStdString(book);
    writeAll(book, bookBytes({kA, kB}));
    QCOMPARE(runImport(QString::fromStdString(bookmarksAddingC(dir)), name).code, 0);
    navoki::BookSession session;
    session.setStartDir(dir.path().toStdString());
    session.open(book);
    session.deleteRow(0);
    const QByteArray now = readAll(book);

    Run r = runHistory(name, 2);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QString());
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].startsWith(QStringLiteral("2 番の版 (")) && lines[0].endsWith(QStringLiteral("にだけある行: 1 行")),
             qPrintable(lines[0]));
    QCOMPARE(lines[1], QStringLiteral("- Ａ行") + QString(24 - 4, ' ') + QStringLiteral(" http://a.example/"));
    QCOMPARE(lines[2], QStringLiteral("今のｱﾄﾞﾚｽ帳にだけある行: 1 行"));
    QCOMPARE(lines[3], QStringLiteral("+ C") + QString(24 - 1, ' ') + QStringLiteral(" http://c.example/"));
    QCOMPARE(readAll(book), now);

    r = runHistory(name, 9);
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("履歴に 9 番の版はありません")), qPrintable(r.err));
}

void TestHistoryCommands::recoveryCopiesAreToldOfAndKept_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("--history") << "--history";
    QTest::newRow("--export") << "--export";
    QTest::newRow("--import") << "--import";
    QTest::newRow("--import that adds nothing") << "--import nothing";
    QTest::newRow("--restore") << "--restore";
}

// Told of once, on standard error, each copy becomes a version; a restore
// of version 1 then puts back what the unfinished write was replacing.
void TestHistoryCommands::recoveryCopiesAreToldOfAndKept()
{
    QFETCH(QString, command);
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    const QString name = QString::fromStdString(book);
    writeAll(book, bookBytes({kA, kB}));
    switch (testing_support::leaveRecoveryCopy(book)) {
    case testing_support::CopyLeft::Yes: break;
    case testing_support::CopyLeft::NotTraceable: QSKIP("this system does not let a test trace its child");
    case testing_support::CopyLeft::Never: QFAIL("the rewrite left no recovery copy");
    }
    // What a write in place that was cut short leaves of the book.
    const QByteArray torn = bookBytes({kA}) + "nnnnnnnn";
    writeAll(book, torn);
    const std::string html = bookmarksAddingC(dir);
    if (command == "--import nothing")
        writeAll(html, "<DL><p><DT><A HREF=\"http://a.example/\">A</A></DL>\n");

    const auto run = [&] {
        if (command == "--history")
            return runHistory(name);
        if (command == "--export")
            return runExport(name, QString::fromStdString(pathIn(dir, "out.html")));
        if (command.startsWith("--import"))
            return runImport(QString::fromStdString(html), name);
        return runRestore(name);
    };
    Run r = run();
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, toldOf(name, QStringLiteral("履歴 (Navoki --history)")));
    QVERIFY(navoki::recoveryCopiesOf(book).empty());
    const std::vector<Version> versions = versionsOf(book);
    const auto kept = std::find_if(versions.begin(), versions.end(),
                                   [](const Version& v) { return v.change.kind == ChangeKind::Recovered; });
    QVERIFY(kept != versions.end());
    QCOMPARE(contentOf(book, *kept), bookBytes({kA, kB}));
    QCOMPARE(kept->lines, std::size_t(2));
    if (command == "--history")
        QVERIFY2(r.out.contains(QStringLiteral("     2  書き込み前の控え")), qPrintable(r.out));
    if (command == "--restore")
        QCOMPARE(readAll(book), bookBytes({kA, kB}));

    // Kept, the copy is not told of again.
    r = run();
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QString());
}

// A copy the history cannot take stays where it is, and that is what the
// message says; it is told of again next time.
void TestHistoryCommands::aCopyThatCannotBeKeptStays()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    const QString name = QString::fromStdString(book);
    writeAll(book, bookBytes({kA, kB}));
    switch (testing_support::leaveRecoveryCopy(book)) {
    case testing_support::CopyLeft::Yes: break;
    case testing_support::CopyLeft::NotTraceable: QSKIP("this system does not let a test trace its child");
    case testing_support::CopyLeft::Never: QFAIL("the rewrite left no recovery copy");
    }
    const std::vector<std::string> copies = navoki::recoveryCopiesOf(book);
    QCOMPARE(copies.size(), std::size_t(1));
    // A file where the book's history folder would be.
    const QString folder = QString::fromStdString(BookHistory(book).folder());
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    writeAll(folder.toStdString(), "not a folder");

    for (int time = 0; time < 2; ++time) {
        const Run r = runHistory(name);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, toldOf(name, QString::fromStdString(copies[0])));
        QCOMPARE(navoki::recoveryCopiesOf(book), copies);
    }
    QCOMPARE(readAll(copies[0]), bookBytes({kA, kB}));
    QVERIFY(QFile::remove(folder));
}

QTEST_GUILESS_MAIN(TestHistoryCommands)
#include "tst_history_commands.moc"
