// The access button for real: the real program opens a Shift-JIS book in its
// own open dialog, a row is picked and confirmed, and the access button hands
// the URL to the desktop's opener (xdg-open), which runs a throw-away handler
// registered for http and https. The handler must receive the confirmed
// address. A line past the 100th, which the drop-down never lists, is found
// with Ctrl+F and opened the same way. Screenshots go to
// screenshots/url_opening/ in the build folder.

#include "x_session.h"

#include <QFile>
#include <QTest>
#include <QUrl>

using namespace e2e;

class UrlOpening : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void accessHandsTheConfirmedUrlToTheDesktop_data();
    void accessHandsTheConfirmedUrlToTheDesktop();
    void aLineFoundPastThe100thOpens();

private:
    XSession x_;
    std::unique_ptr<UrlRecorder> recorder_;
    std::unique_ptr<Navoki> navoki_;
    QString work_;
    QString book_;
    QString shots_;
};

void UrlOpening::initTestCase()
{
    QVERIFY2(x_.start(), qPrintable(x_.lastError()));
    shots_ = screenshotDir(QStringLiteral("url_opening"));
    recorder_ = std::make_unique<UrlRecorder>(x_);
    QVERIFY2(recorder_->install(), qPrintable(recorder_->lastError()));
    work_ = x_.folder(QStringLiteral("work"));
    book_ = work_ + QStringLiteral("/urls.txt");
    QVERIFY(QFile::copy(QStringLiteral(E2E_FIXTURES "/urls.txt"), book_));
}

void UrlOpening::cleanup()
{
    if (QTest::currentTestFailed()) {
        x_.screenshot(shots_ + QStringLiteral("/FAILED_%1.png").arg(QLatin1String(QTest::currentDataTag())));
        qWarning("Navoki's output:\n%s", navoki_ ? navoki_->output().constData() : "");
    }
    x_.dismissDialogs();
    navoki_.reset();
}

void UrlOpening::accessHandsTheConfirmedUrlToTheDesktop_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << 0 << QStringLiteral("http://www.example.com/");
    QTest::newRow("tilde") << 1 << QStringLiteral("https://www.example.com/~navoki/index.html");
    QTest::newRow("japanese") << 2 << QStringLiteral("http://example.com/検索?q=日本語");
    // A text without a scheme is taken as a web address.
    QTest::newRow("no-scheme") << 3 << QStringLiteral("http://www.example.com/start");
}

void UrlOpening::accessHandsTheConfirmedUrlToTheDesktop()
{
    QFETCH(int, row);
    QFETCH(QString, expected);

    navoki_ = std::make_unique<Navoki>(x_);
    QVERIFY2(navoki_->start(work_), "cannot start " NAVOKI_EXE);
    const auto launcherId = navoki_->waitForLauncher();
    QVERIFY2(launcherId, qPrintable(x_.lastError()));

    QVERIFY2(x_.click(launcher::kOpenX, launcher::kOpenY), qPrintable(x_.lastError()));
    const auto dialog = x_.waitForWindow(launcher::kOpenDialogRegex, QStringLiteral("the open dialog"));
    QVERIFY2(dialog, qPrintable(x_.lastError()));
    QVERIFY2(x_.type(*dialog, book_), qPrintable(x_.lastError()));
    QVERIFY2(x_.key(*dialog, {QStringLiteral("Return")}), qPrintable(x_.lastError()));
    QVERIFY2(x_.waitForNoWindow(launcher::kOpenDialogRegex, QStringLiteral("the open dialog")),
             qPrintable(x_.lastError()));

    // The list starts with no row chosen; each Down chooses the next row.
    QVERIFY2(x_.click(launcher::kChoiceFieldX, launcher::kChoiceFieldY), qPrintable(x_.lastError()));
    QVERIFY2(x_.key(*launcherId, QStringList(row + 1, QStringLiteral("Down"))), qPrintable(x_.lastError()));
    QVERIFY2(x_.click(launcher::kConfirmX, launcher::kConfirmY), qPrintable(x_.lastError()));

    recorder_->clear();
    QVERIFY2(x_.click(launcher::kAccessX, launcher::kAccessY), qPrintable(x_.lastError()));
    const auto received = recorder_->waitForUrl();
    QVERIFY2(x_.screenshot(shots_ + QStringLiteral("/%1.png").arg(QLatin1String(QTest::currentDataTag())), 700, 320),
             qPrintable(x_.lastError()));
    QVERIFY2(received, qPrintable(recorder_->lastError()));

    // One argument of plain ASCII: anything else is percent-encoded (UTF-8).
    for (const char c : *received)
        QVERIFY2(c > 0x20 && c < 0x7f, qPrintable(QStringLiteral("the handler got ") + printable(*received)));
    QCOMPARE(QUrl::fromPercentEncoding(*received), expected);
    QCOMPARE(QUrl::fromEncoded(*received, QUrl::StrictMode), QUrl(expected));

    // The book is only read.
    QCOMPARE(readFile(book_).value_or("<missing>"), readFile(QStringLiteral(E2E_FIXTURES "/urls.txt")).value());

    QVERIFY2(x_.closeWindow(*launcherId), qPrintable(x_.lastError()));
    int exitCode = -1;
    QVERIFY2(navoki_->waitForExit(&exitCode), "the program still runs after its launcher window was closed");
    QCOMPARE(exitCode, 0);
}

void UrlOpening::aLineFoundPastThe100thOpens()
{
    // 150 lines "Page NNN", each with its own address; the book named on the
    // command line.
    QByteArray bytes;
    for (int i = 1; i <= 150; ++i) {
        const QByteArray number = QByteArray::number(i).rightJustified(3, '0');
        bytes += ("Page " + number).leftJustified(24, ' ') + " https://example.org/page" + number + "\r\n";
    }
    const QString book = work_ + QStringLiteral("/long.txt");
    QVERIFY(writeFile(book, bytes));
    navoki_ = std::make_unique<Navoki>(x_);
    QVERIFY2(navoki_->start(work_, {book}), "cannot start " NAVOKI_EXE);
    const auto launcherId = navoki_->waitForLauncher();
    QVERIFY2(launcherId, qPrintable(x_.lastError()));

    QVERIFY2(x_.key(*launcherId, {QStringLiteral("ctrl+f")}), qPrintable(x_.lastError()));
    const auto find = x_.waitForWindow(QStringLiteral("^アドレスの検索( － .*)?$"), QStringLiteral("the find window"));
    QVERIFY2(find, qPrintable(x_.lastError()));
    QVERIFY2(x_.type(*find, QStringLiteral("page142")), qPrintable(x_.lastError()));
    QVERIFY2(x_.key(*find, {QStringLiteral("Return")}), qPrintable(x_.lastError()));
    QVERIFY2(x_.waitForNoWindow(QStringLiteral("^アドレスの検索( － .*)?$"), QStringLiteral("the find window")),
             qPrintable(x_.lastError()));

    // The address is selected in the launcher for copying, and access opens it.
    QVERIFY2(x_.key(*launcherId, {QStringLiteral("ctrl+c")}), qPrintable(x_.lastError()));
    QVERIFY2(waitUntil([&] { return x_.clipboardText() == QStringLiteral("https://example.org/page142"); }),
             qPrintable(QStringLiteral("the clipboard holds ") + x_.clipboardText().value_or(QStringLiteral("nothing"))));
    recorder_->clear();
    QVERIFY2(x_.click(launcher::kAccessX, launcher::kAccessY), qPrintable(x_.lastError()));
    const auto received = recorder_->waitForUrl();
    QVERIFY2(x_.screenshot(shots_ + QStringLiteral("/found.png"), 700, 320), qPrintable(x_.lastError()));
    QVERIFY2(received, qPrintable(recorder_->lastError()));
    QCOMPARE(*received, QByteArray("https://example.org/page142"));
    QCOMPARE(readFile(book).value_or("<missing>"), bytes);
}

QTEST_GUILESS_MAIN(UrlOpening)
#include "tst_url_opening.moc"
