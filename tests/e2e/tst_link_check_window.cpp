// The link check window for real: the real program opens a book named on the
// command line, Ctrl+L in the launcher opens "リンクの確認", Alt+S starts the
// check against a web server of the test's own on loopback, and the results
// are kept in the state folder while the book stays as it was. The launcher
// answers while the check runs. Screenshots go to
// screenshots/link_check_window/ in the build folder.

#include "x_session.h"

#include "support/link_server.h"

#include <QDir>
#include <QTest>

using namespace e2e;

class LinkCheckWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void checksTheOpenBook();

private:
    XSession x_;
    testing_support::LinkServer server_;
    QString shots_;
};

void LinkCheckWindow::initTestCase()
{
    QVERIFY2(x_.start(), qPrintable(x_.lastError()));
    QVERIFY(server_.start({QStringLiteral("127.0.0.1")}, false));
    shots_ = screenshotDir(QStringLiteral("link_check_window"));
}

void LinkCheckWindow::checksTheOpenBook()
{
    QByteArray bytes;
    bytes += QByteArray("works").leftJustified(24, ' ') + ' ' + server_.url("/ok") + "\r\n";
    bytes += QByteArray("gone").leftJustified(24, ' ') + ' ' + server_.url("/gone410") + "\r\n";
    bytes += QByteArray("slow").leftJustified(24, ' ') + ' ' + server_.url("/slow?ms=5000") + "\r\n";
    const QString work = x_.folder(QStringLiteral("work"));
    const QString book = work + QStringLiteral("/links.txt");
    QVERIFY(writeFile(book, bytes));

    Navoki navoki(x_);
    QVERIFY2(navoki.start(work, {book}), "cannot start " NAVOKI_EXE);
    const auto launcherId = navoki.waitForLauncher();
    QVERIFY2(launcherId, qPrintable(x_.lastError()));
    QVERIFY2(x_.key(*launcherId, {QStringLiteral("ctrl+l")}), qPrintable(x_.lastError()));
    const auto window = x_.waitForWindow(QStringLiteral("^リンクの確認$"), QStringLiteral("the link check window"));
    QVERIFY2(window, qPrintable(x_.lastError()));
    QVERIFY2(x_.key(*window, {QStringLiteral("alt+s")}), qPrintable(x_.lastError()));

    // While the slow line is being checked (five seconds), Ctrl+F in the
    // launcher opens the find window: the launcher's event loop is free.
    QVERIFY2(x_.key(*launcherId, {QStringLiteral("ctrl+f")}), qPrintable(x_.lastError()));
    const auto find = x_.waitForWindow(QStringLiteral("^アドレスの検索( － .*)?$"), QStringLiteral("the find window"));
    QVERIFY2(find, qPrintable(x_.lastError()));
    const QString kept = x_.environment().value(QStringLiteral("XDG_STATE_HOME")) + QStringLiteral("/navoki/linkcheck");
    QVERIFY2(!QDir(kept).exists(), "the check ended before the find window opened");
    QVERIFY2(x_.key(*find, {QStringLiteral("Escape")}), qPrintable(x_.lastError()));

    // The results are kept once the check is over: a file for the book.
    QByteArray results;
    QVERIFY2(waitUntil([&] {
                 const QStringList files = QDir(kept).entryList({QStringLiteral("*.tsv")}, QDir::Files);
                 results = files.isEmpty() ? QByteArray() : readFile(kept + '/' + files.first()).value_or(QByteArray());
                 return results.count('\n') == 3;
             }),
             qPrintable(QStringLiteral("results kept: ") + printable(results)));
    QVERIFY2(x_.screenshotWindow(shots_ + QStringLiteral("/checked.png"), *window), qPrintable(x_.lastError()));
    QVERIFY2(results.contains("\tgone\t410\t" + server_.url("/gone410")), qPrintable(printable(results)));
    QVERIFY2(results.contains("\tworks\t200\t" + server_.url("/ok")), qPrintable(printable(results)));
    QCOMPARE(readFile(book).value_or("<missing>"), bytes);

    QVERIFY2(x_.closeWindow(*launcherId), qPrintable(x_.lastError()));
    int exitCode = -1;
    QVERIFY2(navoki.waitForExit(&exitCode), "the program still runs after its launcher window was closed");
    QCOMPARE(exitCode, 0);
}

QTEST_GUILESS_MAIN(LinkCheckWindow)
#include "tst_link_check_window.moc"
