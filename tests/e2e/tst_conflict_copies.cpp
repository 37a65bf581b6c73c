// A book with a sync tool's conflict copy beside it, opened in the real
// program: the launcher asks whether to merge, the window "同期の競合" shows
// the merge, and once it is accepted the book on disk holds both sides'
// lines and the copy has left the folder. Screenshots land in
// screenshots/conflict_copies/ of the build folder.

#include "x_session.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace e2e;

class ConflictCopies : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void openAcceptAndCheckTheBytes();

private:
    bool shot(const QString& name)
    {
        return x_.screenshot(shots_ + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    XSession x_;
    QString shots_;
};

void ConflictCopies::initTestCase()
{
    QVERIFY2(x_.start(), qPrintable(x_.lastError()));
    shots_ = screenshotDir(QStringLiteral("conflict_copies"));
}

void ConflictCopies::openAcceptAndCheckTheBytes()
{
    const QString work = x_.folder(QStringLiteral("work"));
    const QString book = work + QStringLiteral("/book.txt");
    const QString copy = work + QStringLiteral("/book.sync-conflict-20240101-120000-ABCDEF7.txt");
    const QByteArray a = "A                        http://a.example/";
    const QByteArray b = "B                        http://b.example/";
    const QByteArray c = "C                        http://c.example/";
    QVERIFY(writeFile(book, a + "\r\n" + b + "\r\n"));
    // Written on another computer with LF line ends; no common version.
    QVERIFY(writeFile(copy, a + "\n" + c + "\n" + b + "\n"));

    Navoki navoki(x_);
    QVERIFY2(navoki.start(work, {book}), "cannot start " NAVOKI_EXE);
    QVERIFY(navoki.waitForLauncher());
    const auto question = x_.waitForWindow(kConfirmDialogRegex, QStringLiteral("the question about the conflict copy"));
    QVERIFY2(question, qPrintable(x_.lastError()));
    QVERIFY(shot(QStringLiteral("1_question")));
    QVERIFY(x_.key(*question, {QStringLiteral("Return")}));
    const auto window = x_.waitForWindow(QStringLiteral("^同期の競合$"), QStringLiteral("the window of the merge"));
    QVERIFY2(window, qPrintable(x_.lastError()));
    QVERIFY(shot(QStringLiteral("2_window")));
    // Nothing is written while the merge is shown.
    QCOMPARE(readFile(book).value_or("<missing>"), a + "\r\n" + b + "\r\n");
    QVERIFY(x_.key(*window, {QStringLiteral("alt+m")}));
    QVERIFY(x_.waitForNoWindow(QStringLiteral("^同期の競合$"), QStringLiteral("the window after the merge")));
    QVERIFY(shot(QStringLiteral("3_merged")));

    QVERIFY(waitUntil([&] { return !QFile::exists(copy); }));
    QCOMPARE(readFile(book).value_or("<missing>"), a + "\r\n" + c + "\r\n" + b + "\r\n");
}

QTEST_GUILESS_MAIN(ConflictCopies)
#include "tst_conflict_copies.moc"
