// The terminal commands on conflict copies: --conflicts lists them, --merge
// merges them (-n only shows what would change, --force lets a merge take
// many lines away), and the command line reads their options.

#include "bookmarks/merge_commands.h"
#include "merge/conflict_names.h"
#include "platform/command_line.h"
#include "store/book_history.h"
#include "support/conflict_books.h"
#include "support/state_home.h"
#include "support/temp_files.h"

#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <unistd.h>

using namespace testing_support;

namespace {

// What one merge call gave back: its exit code, and the text it wrote to its two streams, kept
// apart so that a test can check results and errors separately.
struct Run {
    int code;
    QString out;
    QString err;
};

// Calls runMerge directly, with strings in place of the terminal. An empty `copies` leaves it to
// the command to find the conflict copies of the book; a filled one limits the merge to those
// files.
Run merge(const std::string& book, const std::vector<std::string>& copies, bool dryRun, bool force)
{
    Run run;
    // The stream holds a pointer to run's string, so `run` has to be declared before both streams.
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    run.code = navoki::runMerge(book, copies, dryRun, force, out, err);
    return run;
}

QByteArrayList numbered(int count)
{
    QByteArrayList lines;
    for (int i = 0; i < count; ++i)
        lines << "line " + QByteArray::number(i);
    return lines;
}

}  // namespace

class TestMergeCommands : public QObject {
    Q_OBJECT
private slots:
    void listsCopiesOldestFirst();
    void dryRunWritesNothing();
    void mergesEveryCopyFound();
    void mergesOnlyTheCopiesGiven();
    void guardNeedsForce();
    void commandLine_data();
    void commandLine();

private:
    // A member rather than a local, so it is set up before the first test slot runs and lasts
    // until the last one is done.
    OwnStateHome home_;
};

// Covers a book with no copies, a book with two, and a missing book. The later-dated copy is
// written first, so the order of the rows cannot come from the order the files were made in.
void TestMergeCommands::listsCopiesOldestFirst()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    writeAll(book, joinLines({"a"}));
    QString out, err;
    QTextStream o(&out), e(&err);
    QCOMPARE(navoki::runConflicts(book, o, e), 0);
    QCOMPARE(out, QString::fromStdString(book) + QStringLiteral(" の競合コピーはありません\n"));

    writeAll(pathIn(dir, "book (Taro's conflicted copy 2024-03-01).txt"), "b\r\n");
    writeAll(syncthingCopy(dir, 5), "c\r\n");
    // The stream appends to this same string; without clearing it, the message of the first call
    // would be counted among the rows below.
    out.clear();
    QCOMPARE(navoki::runConflicts(book, o, e), 0);
    const QStringList rows = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A heading and one row for each of the two copies, so the copies start at index 1.
    QCOMPARE(rows.size(), 3);
    QVERIFY2(rows.at(1).startsWith(QStringLiteral("Syncthing  2024-01-05 12:00:00  ")), qPrintable(rows.at(1)));
    // This copy's name carries a date but no time, which is listed as midnight.
    QVERIFY2(rows.at(2).startsWith(QStringLiteral("Dropbox  2024-03-01 00:00:00  ")), qPrintable(rows.at(2)));
    QVERIFY(err.isEmpty());

    out.clear();
    QCOMPARE(navoki::runConflicts(pathIn(dir, "gone.txt"), o, e), 1);
    QVERIFY2(err.contains(QStringLiteral("gone.txt")), qPrintable(err));
}

// Against the older state a, b, c, the first copy took b away and added Y; the second did the same
// and also added Z. Together that makes 2 lines added and 1 removed, while the book's own X is
// untouched.
void TestMergeCommands::dryRunWritesNothing()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    bookWithHistory(book, {joinLines({"a", "b", "c"}), joinLines({"a", "b", "c", "X"})});
    writeAll(syncthingCopy(dir, 1), joinLines({"a", "c", "Y"}));
    writeAll(syncthingCopy(dir, 2), joinLines({"a", "c", "Y", "Z"}));
    const QByteArray before = readAll(book);
    const std::size_t versions = navoki::BookHistory(book).versions().size();

    const Run run = merge(book, {}, true, false);
    QCOMPARE(run.code, 0);
    QVERIFY2(run.out.contains(QStringLiteral("  + Y\n")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("  - b\n")), qPrintable(run.out));
    // The second copy is shown against what the first would leave.
    QVERIFY2(run.out.contains(QStringLiteral("  + Z\n")), qPrintable(run.out));
    // Were each copy compared with the book as it stands, Y would be listed twice, since both
    // copies hold it.
    QCOMPARE(run.out.count(QStringLiteral("  + Y\n")), 1);
    QVERIFY2(run.out.endsWith(QStringLiteral(
                 "2 個の競合コピーを統合すると: 追加 2 行、削除 1 行、移動 0 行、競合 0 か所 (何も書き込んでいません)\n")),
             qPrintable(run.out));
    // Nothing may have moved: the book has the same bytes, no version was added, and both copies
    // are still there to be merged.
    QCOMPARE(readAll(book), before);
    QCOMPARE(navoki::BookHistory(book).versions().size(), versions);
    QCOMPARE(navoki::findConflictCopies(book).size(), std::size_t(2));
}

// The copy dated later is written first, yet Y from the earlier one must be reported before Z.
void TestMergeCommands::mergesEveryCopyFound()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    bookWithHistory(book, {joinLines({"a", "b", "c"}), joinLines({"a", "b", "c", "X"})});
    writeAll(syncthingCopy(dir, 2), joinLines({"a", "b", "c", "Z"}));
    writeAll(syncthingCopy(dir, 1), joinLines({"a", "Y", "b", "c"}));

    const Run run = merge(book, {}, false, false);
    QCOMPARE(run.code, 0);
    QVERIFY(run.err.isEmpty());
    QVERIFY2(run.out.indexOf(QStringLiteral("+ Y")) < run.out.indexOf(QStringLiteral("+ Z")), qPrintable(run.out));
    QVERIFY2(run.out.endsWith(QStringLiteral(
                 "2 個の競合コピーを統合しました: 追加 2 行、削除 0 行、移動 0 行、競合 0 か所\n")),
             qPrintable(run.out));
    // Y keeps its place between a and b. X and Z were both added after c, and the book's own line
    // comes before the copy's.
    QCOMPARE(readAll(book), joinLines({"a", "Y", "b", "c", "X", "Z"}));
    QVERIFY(navoki::findConflictCopies(book).empty());
}

// A file named on the command line is merged whatever it is called, and then leaves the folder;
// the copy that a search would have found is neither read nor removed, so F stays out of the book.
void TestMergeCommands::mergesOnlyTheCopiesGiven()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    writeAll(book, joinLines({"a"}));
    const std::string found = syncthingCopy(dir, 1);
    writeAll(found, joinLines({"a", "F"}));
    const std::string given = pathIn(dir, "from elsewhere.txt");
    writeAll(given, joinLines({"G", "a"}));

    QCOMPARE(merge(book, {given}, false, false).code, 0);
    QCOMPARE(readAll(book), joinLines({"G", "a"}));
    QVERIFY(!QFile::exists(QString::fromStdString(given)));
    QVERIFY(QFile::exists(QString::fromStdString(found)));

    const Run missing = merge(book, {pathIn(dir, "none.txt")}, false, false);
    QCOMPARE(missing.code, 1);
    QVERIFY2(missing.err.contains(QStringLiteral("none.txt")), qPrintable(missing.err));

    // The book itself, by its name or another link, is no copy: merged, it
    // would leave the folder for the history.
    const QByteArray before = readAll(book);
    const std::string link = pathIn(dir, "link.txt");
    // A hard link is a second name for the same file, so comparing paths would not reveal that it
    // is the book.
    QVERIFY(::link(book.c_str(), link.c_str()) == 0);
    for (const std::string& itself : {book, link}) {
        const Run refused = merge(book, {itself}, false, false);
        QCOMPARE(refused.code, 1);
        QVERIFY2(refused.err.contains(QStringLiteral("ｱﾄﾞﾚｽ帳そのものは競合コピーとして統合できません")),
                 qPrintable(refused.err));
        QCOMPARE(readAll(book), before);
        QVERIFY(QFile::exists(QString::fromStdString(itself)));
    }
}

void TestMergeCommands::guardNeedsForce()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    const QByteArrayList all = numbered(10);
    bookWithHistory(book, {joinLines(all), joinLines(all + QByteArrayList{"new"})});
    const QByteArray before = readAll(book);
    const std::string copy = syncthingCopy(dir, 1);
    writeAll(copy, joinLines(all.mid(3)));

    const Run refused = merge(book, {}, false, false);
    QCOMPARE(refused.code, 1);
    QVERIFY2(refused.err.contains(QStringLiteral("11 行のうち 3 行がなくなります。統合するには --force を指定して下さい")),
             qPrintable(refused.err));
    QCOMPARE(readAll(book), before);
    QVERIFY(QFile::exists(QString::fromStdString(copy)));

    // Shown with -n, it warns and writes nothing.
    const Run shown = merge(book, {}, true, false);
    QCOMPARE(shown.code, 0);
    QVERIFY2(shown.out.contains(QStringLiteral("--force を指定して下さい")), qPrintable(shown.out));
    QCOMPARE(readAll(book), before);

    const Run forced = merge(book, {}, false, true);
    QCOMPARE(forced.code, 0);
    QCOMPARE(readAll(book), joinLines(all.mid(3) + QByteArrayList{"new"}));
    QVERIFY(!QFile::exists(QString::fromStdString(copy)));
}

// Accepted rows all name the book b.txt, because the test compares with that name. For rows with
// -1 the last three columns are only fillers and are not compared.
void TestMergeCommands::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");  // -1: a usage error
    QTest::addColumn<QStringList>("copies");
    QTest::addColumn<bool>("dryRun");
    QTest::addColumn<bool>("force");

    using A = navoki::CommandLine::Action;
    QTest::newRow("--merge") << QStringList{"--merge", "b.txt"} << int(A::Merge) << QStringList{} << false << false;
    // The first name after --merge is the book and the further ones are copies; -n may come after
    // them.
    QTest::newRow("--merge copies -n") << QStringList{"--merge", "b.txt", "c1.txt", "c2.txt", "-n"} << int(A::Merge)
                                       << QStringList{"c1.txt", "c2.txt"} << true << false;
    QTest::newRow("--merge --force") << QStringList{"--force", "--merge", "b.txt"} << int(A::Merge) << QStringList{}
                                     << false << true;
    QTest::newRow("--conflicts") << QStringList{"--conflicts", "b.txt"} << int(A::Conflicts) << QStringList{} << false
                                 << false;
    QTest::newRow("--merge without a book") << QStringList{"--merge"} << -1 << QStringList{} << false << false;
    QTest::newRow("--conflicts with two") << QStringList{"--conflicts", "a.txt", "b.txt"} << -1 << QStringList{}
                                          << false << false;
    // Neither -n nor --force is accepted without --merge, as this row and the next one check.
    QTest::newRow("-n alone") << QStringList{"-n", "b.txt"} << -1 << QStringList{} << false << false;
    QTest::newRow("--force with --history") << QStringList{"--history", "b.txt", "--force"} << -1 << QStringList{}
                                            << false << false;
    QTest::newRow("--merge and --restore") << QStringList{"--merge", "--restore", "b.txt"} << -1 << QStringList{}
                                           << false << false;
}

void TestMergeCommands::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QStringList, copies);
    QFETCH(bool, dryRun);
    QFETCH(bool, force);

    // The first entry stands for the program's name, as in main's argv.
    std::vector<std::string> argv{"Navoki"};
    for (const QString& a : arguments)
        argv.push_back(a.toStdString());
    const navoki::CommandLine command = navoki::parseCommandLine(argv);
    // A usage error comes back as a Print action with exit code 1, so there is no book or copy
    // list to compare.
    if (action < 0) {
        QCOMPARE(int(command.action), int(navoki::CommandLine::Action::Print));
        QCOMPARE(command.exitCode, 1);
        return;
    }
    QCOMPARE(int(command.action), action);
    QCOMPARE(command.book, std::string("b.txt"));
    // Converted to the type of command.copies, since QCOMPARE needs both sides to be alike.
    std::vector<std::string> expected;
    for (const QString& c : copies)
        expected.push_back(c.toStdString());
    QCOMPARE(command.copies, expected);
    QCOMPARE(command.dryRun, dryRun);
    QCOMPARE(command.force, force);
}

QTEST_GUILESS_MAIN(TestMergeCommands)
#include "tst_merge_commands.moc"
