// The real program's command line: --help and --version print and end with
// no display at all, a wrong argument is refused the same way, and a book
// named on the command line is open when the launcher shows (or its error is
// shown first, and the launcher then goes on as at a normal start).
// Screenshots go to screenshots/command_line/ in the build folder.

#include "x_session.h"

#include <QFile>
#include <QTest>

using namespace e2e;

namespace {

// The row of road.txt that the tests confirm, and its URL.
constexpr int kRow = 1;
const QString kRowUrl = QStringLiteral("https://example.jp/~user/検索?q=東京");

}  // namespace

class CommandLine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void printsWithoutADisplay_data();
    void printsWithoutADisplay();
    void opensTheNamedBook();
    void aMissingBookShowsTheErrorThenTheLauncher();
    void bookmarksGoInAndOutWithoutADisplay();

private:
    bool shot(const QString& name) { return x_.screenshot(shots_ + QLatin1Char('/') + name + QStringLiteral(".png")); }

    XSession x_;
    std::unique_ptr<Navoki> navoki_;
    QString shots_;
};

void CommandLine::initTestCase()
{
    shots_ = screenshotDir(QStringLiteral("command_line"));
}

void CommandLine::cleanup()
{
    if (QTest::currentTestFailed() && navoki_) {
        x_.screenshot(shots_ + QStringLiteral("/FAILED_%1.png").arg(QLatin1String(QTest::currentTestFunction())));
        qWarning("Navoki's output so far:\n%s", navoki_->output().constData());
    }
    if (navoki_)
        x_.dismissDialogs();
    navoki_.reset();
}

void CommandLine::printsWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");  // a part of standard output
    QTest::addColumn<QString>("err");  // a part of standard error

    QTest::newRow("--help") << QStringList{"--help"} << 0 << "使い方: Navoki [オプション] [ｱﾄﾞﾚｽ帳]" << "";
    QTest::newRow("-h with a book") << QStringList{"-h", "book.txt"} << 0 << "--version" << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "Navoki 1.0.0\n" << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 1 << "" << "Navoki: 'bogus' は未知のオプションです。";
    QTest::newRow("two books") << QStringList{"a.txt", "b.txt"} << 1 << "" << "ｱﾄﾞﾚｽ帳は1つだけ指定して下さい";
}

void CommandLine::printsWithoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    // No X server, no Wayland, no platform chosen: a program that made a
    // window-system connection would fail here.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    QProcess navoki;
    navoki.setProcessEnvironment(env);
    navoki.start(QStringLiteral(NAVOKI_EXE), arguments);
    QVERIFY2(navoki.waitForFinished(kDeadlineMs), "the program did not end");
    const QString stdoutText = QString::fromUtf8(navoki.readAllStandardOutput());
    const QString stderrText = QString::fromUtf8(navoki.readAllStandardError());
    QCOMPARE(navoki.exitStatus(), QProcess::NormalExit);
    QVERIFY2(navoki.exitCode() == exitCode, qPrintable(QStringLiteral("exit %1; out: %2; err: %3")
                                                         .arg(navoki.exitCode()).arg(stdoutText, stderrText)));
    if (out.isEmpty())
        QCOMPARE(stdoutText, QString());
    else
        QVERIFY2(stdoutText.contains(out), qPrintable(stdoutText));
    if (err.isEmpty())
        QCOMPARE(stderrText, QString());
    else
        QVERIFY2(stderrText.contains(err), qPrintable(stderrText));
}

void CommandLine::opensTheNamedBook()
{
    QVERIFY2(x_.start(), qPrintable(x_.lastError()));
    const QString work = x_.folder(QStringLiteral("work"));
    QVERIFY(QFile::copy(QStringLiteral(E2E_FIXTURES "/road.txt"), work + QStringLiteral("/road.txt")));
    const QByteArray before = readFile(work + QStringLiteral("/road.txt")).value();

    // A name relative to the folder the program starts in.
    navoki_ = std::make_unique<Navoki>(x_);
    QVERIFY2(navoki_->start(work, {QStringLiteral("road.txt")}), "cannot start " NAVOKI_EXE);
    const auto launcher = navoki_->waitForLauncher();
    QVERIFY2(launcher, qPrintable(x_.lastError()));
    QVERIFY2(shot(QStringLiteral("01_started_with_book")), qPrintable(x_.lastError()));
    QVERIFY2(x_.windows(kMessageRegex).isEmpty(), "opening the book brought a message");

    // The book's lines are listed and confirm is enabled: pick a row, confirm, copy its URL.
    QVERIFY2(x_.click(launcher::kChoiceFieldX, launcher::kChoiceFieldY), qPrintable(x_.lastError()));
    QVERIFY2(x_.key(*launcher, QStringList(kRow + 1, QStringLiteral("Down"))), qPrintable(x_.lastError()));
    QVERIFY2(x_.click(launcher::kConfirmX, launcher::kConfirmY), qPrintable(x_.lastError()));
    QVERIFY2(x_.key(*launcher, {QStringLiteral("ctrl+c")}), qPrintable(x_.lastError()));
    std::optional<QString> copied;
    const bool arrived = waitUntil([&] { return (copied = x_.clipboardText()) == kRowUrl; });
    QVERIFY2(shot(QStringLiteral("02_confirmed")), qPrintable(x_.lastError()));
    QVERIFY2(arrived, qPrintable(QStringLiteral("the clipboard holds \"%1\", not \"%2\"")
                                     .arg(copied.value_or(QStringLiteral("<no text>")), kRowUrl)));
    QCOMPARE(readFile(work + QStringLiteral("/road.txt")).value_or("<missing>"), before);

    QVERIFY2(x_.closeWindow(*launcher), qPrintable(x_.lastError()));
    int exitCode = -1;
    QVERIFY2(navoki_->waitForExit(&exitCode), "the program still runs after its window was closed");
    QCOMPARE(exitCode, 0);
}

void CommandLine::aMissingBookShowsTheErrorThenTheLauncher()
{
    if (x_.display().isEmpty())
        QVERIFY2(x_.start(), qPrintable(x_.lastError()));
    const QString work = x_.folder(QStringLiteral("work-missing"));
    navoki_ = std::make_unique<Navoki>(x_);
    QVERIFY2(navoki_->start(work, {QStringLiteral("nosuch.txt")}), "cannot start " NAVOKI_EXE);
    const auto launcher = navoki_->waitForLauncher();
    QVERIFY2(launcher, qPrintable(x_.lastError()));
    const auto message = x_.waitForWindow(kMessageRegex, QStringLiteral("the error message"));
    QVERIFY2(message, qPrintable(x_.lastError()));
    QVERIFY2(shot(QStringLiteral("03_missing_book_error")), qPrintable(x_.lastError()));
    QVERIFY2(x_.key(*message, {QStringLiteral("Return")}), qPrintable(x_.lastError()));
    QVERIFY2(x_.waitForNoWindow(kMessageRegex, QStringLiteral("the dismissed error message")),
             qPrintable(x_.lastError()));

    // The launcher goes on: its open button brings the open dialog.
    QVERIFY(navoki_->running());
    QVERIFY2(x_.click(launcher::kOpenX, launcher::kOpenY), qPrintable(x_.lastError()));
    const auto dialog = x_.waitForWindow(launcher::kOpenDialogRegex, QStringLiteral("the open dialog"));
    QVERIFY2(dialog, qPrintable(x_.lastError()));
    QVERIFY2(shot(QStringLiteral("04_open_dialog_after_error")), qPrintable(x_.lastError()));
}

// The bookmark commands of the real program, with no window system at all:
// a browser's bookmarks into a new book, and the book back out as a
// bookmarks file.
void CommandLine::bookmarksGoInAndOutWithoutADisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    const QString work = x_.folder(QStringLiteral("bookmarks"));
    const QString book = work + QStringLiteral("/imported.txt");
    const QString html = work + QStringLiteral("/exported.html");
    const auto run = [&](const QStringList& arguments, QString* out) {
        QProcess navoki;
        navoki.setProcessEnvironment(env);
        navoki.start(QStringLiteral(NAVOKI_EXE), arguments);
        if (!navoki.waitForFinished(kDeadlineMs))
            return -1;
        *out = QString::fromUtf8(navoki.readAllStandardOutput() + navoki.readAllStandardError());
        return navoki.exitStatus() == QProcess::NormalExit ? navoki.exitCode() : -1;
    };

    QString out;
    QCOMPARE(run({QStringLiteral("--import"), QStringLiteral(E2E_FIXTURES "/../../fixtures/bookmarks/firefox.html"), book},
                 &out),
             0);
    QVERIFY2(out.contains(QStringLiteral(" 件を取り込み、")), qPrintable(out));
    const QByteArray lines = readFile(book).value_or(QByteArray());
    QVERIFY2(lines.count("\r\n") >= 3, lines.constData());

    QCOMPARE(run({QStringLiteral("--export"), book, html}, &out), 0);
    const QByteArray exported = readFile(html).value_or(QByteArray());
    QVERIFY(exported.startsWith("<!DOCTYPE NETSCAPE-Bookmark-file-1>"));
    QCOMPARE(exported.count("<DT><A HREF="), lines.count("\r\n"));
}

QTEST_GUILESS_MAIN(CommandLine)
#include "tst_command_line.moc"
