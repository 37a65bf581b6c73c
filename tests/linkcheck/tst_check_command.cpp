#include "bookmarks/check_command.h"
#include "linkcheck/link_memory.h"
#include "platform/command_line.h"

#include "support/link_server.h"
#include "support/state_home.h"
#include "support/temp_files.h"

#include <QtTest>

using namespace navoki;
using testing_support::LinkServer;

namespace {

linkcheck::CheckOptions quickOptions()
{
    linkcheck::CheckOptions options;
    options.connectTimeout = std::chrono::milliseconds(1000);
    options.totalTimeout = std::chrono::milliseconds(2000);
    options.hostPause = std::chrono::milliseconds(0);
    options.retryAfterCap = std::chrono::milliseconds(50);
    options.offlineHosts = 3;
    return options;
}

QByteArray entry(const QByteArray& title, const QByteArray& url)
{
    QByteArray line = title;
    line.resize(24, ' ');
    return line + ' ' + url;
}

struct Run {
    int code = -1;
    QString out;
    QString err;
};

Run check(const std::string& book, const CheckCommandOptions& options = {})
{
    Run run;
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    run.code = runCheck(book, options, quickOptions(), out, err);
    out.flush();
    err.flush();
    return run;
}

}  // namespace

class TestCheckCommand : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void linesResultsAndSummary();
    void everyLineWorks();
    void sinceChecksOnlyWhatIsDue();
    void offlineJudgesNothing();
    void missingBook();

private:
    LinkServer server_;
    testing_support::OwnStateHome stateHome_;
    QTemporaryDir dir_;
};

void TestCheckCommand::initTestCase()
{
    QVERIFY(server_.start({"127.0.0.1"}, false));
    QVERIFY(dir_.isValid());
}

void TestCheckCommand::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("tsv");
    QTest::addColumn<qlonglong>("since");
    QTest::addColumn<int>("connectMs");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("message");

    QTest::newRow("plain") << QStringList{"--check", "a.txt"} << true << false << -1LL << 0 << 0 << QString();
    QTest::newRow("all options") << QStringList{"--check", "a.txt", "--tsv", "--since", "30d", "--connect-timeout",
                                                "2.5", "--timeout", "7"}
                                 << true << true << 30LL * 86400 << 2500 << 7000 << QString();
    QTest::newRow("since in hours") << QStringList{"--check", "--since=12h", "a.txt"} << true << false << 12LL * 3600
                                    << 0 << 0 << QString();
    QTest::newRow("since, a bare number is days")
        << QStringList{"--check", "--since", "2", "a.txt"} << true << false << 2LL * 86400 << 0 << 0 << QString();
    QTest::newRow("no book") << QStringList{"--check"} << false << false << -1LL << 0 << 0
                             << QString("--check にはｱﾄﾞﾚｽ帳を1つ指定して下さい");
    QTest::newRow("two books") << QStringList{"--check", "a.txt", "b.txt"} << false << false << -1LL << 0 << 0
                               << QString("--check にはｱﾄﾞﾚｽ帳を1つ指定して下さい");
    QTest::newRow("bad since") << QStringList{"--check", "a.txt", "--since", "30x"} << false << false << -1LL << 0
                               << 0 << QString("--since は 30d、12h、90m のように指定して下さい: 30x");
    QTest::newRow("zero timeout") << QStringList{"--check", "a.txt", "--timeout", "0"} << false << false << -1LL << 0
                                  << 0 << QString("--timeout は 0 より大きい秒数で指定して下さい: 0");
    QTest::newRow("--tsv alone") << QStringList{"--tsv", "a.txt"} << false << false << -1LL << 0 << 0
                                 << QString("--tsv は --check といっしょに指定して下さい");
    QTest::newRow("--check and --history") << QStringList{"--check", "--history", "a.txt"} << false << false << -1LL
                                           << 0 << 0 << QString("は同時に指定できません");
}

void TestCheckCommand::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, accepted);
    QFETCH(bool, tsv);
    QFETCH(qlonglong, since);
    QFETCH(int, connectMs);
    QFETCH(int, timeoutMs);
    QFETCH(QString, message);
    std::vector<std::string> argv{"Navoki"};
    for (const QString& a : arguments)
        argv.push_back(a.toStdString());
    const CommandLine command = parseCommandLine(argv);
    if (!accepted) {
        QCOMPARE(int(command.action), int(CommandLine::Action::Print));
        QCOMPARE(command.exitCode, 1);
        QVERIFY2(command.text.contains(message), qPrintable(command.text));
        return;
    }
    QCOMPARE(int(command.action), int(CommandLine::Action::Check));
    QCOMPARE(command.book, std::string("a.txt"));
    QCOMPARE(command.tsv, tsv);
    QCOMPARE(command.sinceSeconds, since);
    QCOMPARE(command.connectTimeoutMs, long(connectMs));
    QCOMPARE(command.timeoutMs, long(timeoutMs));
}

void TestCheckCommand::linesResultsAndSummary()
{
    const std::string book = dir_.filePath("results.txt").toStdString();
    // A Shift-JIS title, more than the launcher's 100 lines, and a Ctrl-Z
    // after which nothing counts.
    QByteArrayList lines{entry("\x83\x65\x83\x58\x83\x67", server_.url("/ok")), entry("gone", server_.url("/gone404")),
                         entry("ftp", "ftp://127.0.0.1/file")};
    for (int i = 0; i < 100; ++i)
        lines << entry("no url", "");
    lines << entry("moved", server_.url("/chain1"));
    const QByteArray bytes = testing_support::bookBytes(lines) + "\x1a" + entry("after", server_.url("/gone410"));
    testing_support::writeAll(book, bytes);

    CheckCommandOptions options;
    options.tsv = true;
    const Run run = check(book, options);
    QCOMPARE(run.code, kCheckSomeFailed);
    const QString ok = QString::fromLatin1(server_.url("/ok"));
    QCOMPARE(run.out, QString("line\tresult\tstatus\turl\tfinal_url\n"
                              "1\tworks\t200\t%1\t\n"
                              "2\tgone\t404\t%2\t\n"
                              "3\tnot-checked\t-\tftp://127.0.0.1/file\t\n"
                              "104\tmoved\t200\t%3\t%1\n")
                          .arg(ok, QString::fromLatin1(server_.url("/gone404")),
                               QString::fromLatin1(server_.url("/chain1"))));
    QVERIFY2(run.err.startsWith("4 行を確認しました"), qPrintable(run.err));
    QVERIFY(run.err.contains("ページがありません 1"));
    QCOMPARE(testing_support::readAll(book), bytes);

    // The results are kept, keyed by URL.
    linkcheck::LinkMemory memory(linkcheck::LinkMemory::fileFor(book));
    memory.load();
    QCOMPARE(memory.size(), std::size_t(4));
    const auto* moved = memory.find(server_.url("/chain1").toStdString());
    QVERIFY(moved);
    QCOMPARE(int(moved->result), int(linkcheck::Result::MovedForGood));
    QCOMPARE(QByteArray::fromStdString(moved->finalUrl), server_.url("/ok"));

    // The form for people: number, label, status, URL, final URL.
    const Run shown = check(book);
    QVERIFY2(shown.out.contains(QString(" 104行目  移転しました  200  %1  → %2\n")
                                    .arg(QString::fromLatin1(server_.url("/chain1")), ok)),
             qPrintable(shown.out));
    QVERIFY(shown.out.contains("4 行を確認しました"));
}

void TestCheckCommand::everyLineWorks()
{
    const std::string book = dir_.filePath("works.txt").toStdString();
    testing_support::writeAll(book, testing_support::bookBytes(QByteArrayList{
                                        entry("a", server_.url("/ok")), entry("b", server_.url("/temp")),
                                        entry("c", "mailto:someone@example.invalid")}));
    const Run run = check(book);
    QCOMPARE(run.code, 0);
    QVERIFY(run.out.contains("一時的な転送 (有効)"));
}

void TestCheckCommand::sinceChecksOnlyWhatIsDue()
{
    const std::string book = dir_.filePath("since.txt").toStdString();
    testing_support::writeAll(book, testing_support::bookBytes(QByteArrayList{entry("a", server_.url("/ok")),
                                                                              entry("b", server_.url("/gone410"))}));
    // Checked an hour ago, working: not checked again within a day, checked
    // again within half an hour; the one that failed always is.
    linkcheck::LinkMemory memory(linkcheck::LinkMemory::fileFor(book));
    linkcheck::LinkResult works;
    works.url = server_.url("/ok").toStdString();
    works.result = linkcheck::Result::Works;
    memory.remember(works, linkcheck::secondsNow() - 3600);
    linkcheck::LinkResult gone = works;
    gone.url = server_.url("/gone410").toStdString();
    gone.result = linkcheck::Result::Gone;
    memory.remember(gone, linkcheck::secondsNow() - 3600);
    memory.save();

    server_.reset();
    CheckCommandOptions options;
    options.tsv = true;
    options.since = std::chrono::hours(24);
    Run run = check(book, options);
    QCOMPARE(run.code, kCheckSomeFailed);
    QCOMPARE(run.out.count('\n'), 2);
    QVERIFY(run.out.contains("2\tgone\t410"));
    QVERIFY2(run.err.contains("前回の確認で有効だった 1 行は確認しませんでした"), qPrintable(run.err));
    QCOMPARE(server_.stats().value("hit:/ok"), 0);

    options.since = std::chrono::minutes(30);
    run = check(book, options);
    QCOMPARE(run.out.count('\n'), 3);
    QCOMPARE(server_.stats().value("hit:/ok"), 1);
}

void TestCheckCommand::offlineJudgesNothing()
{
    const std::string book = dir_.filePath("offline.txt").toStdString();
    QByteArrayList lines;
    for (int i = 0; i < 4; ++i)
        lines << entry("x", "http://site" + QByteArray::number(i) + ".invalid/");
    testing_support::writeAll(book, testing_support::bookBytes(lines));
    const Run run = check(book);
    QCOMPARE(run.code, kCheckNoNetwork);
    QVERIFY2(run.err.contains("ネットワークにつながっていないようです"), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
    linkcheck::LinkMemory memory(linkcheck::LinkMemory::fileFor(book));
    memory.load();
    QCOMPARE(memory.size(), std::size_t(0));
}

void TestCheckCommand::missingBook()
{
    const Run run = check(dir_.filePath("none.txt").toStdString());
    QCOMPARE(run.code, kCheckError);
    QVERIFY2(run.err.contains("(リンクを確認できませんでした)"), qPrintable(run.err));
}

QTEST_GUILESS_MAIN(TestCheckCommand)
#include "tst_check_command.moc"
