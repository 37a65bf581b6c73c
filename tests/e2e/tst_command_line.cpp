// The real program's command line: --help and --version print and end with
// no display at all, a wrong argument is refused the same way, and a book
// named on the command line is open when the launcher shows (or its error is
// shown first, and the launcher then goes on as at a normal start).
// Screenshots go to screenshots/command_line/ in the build folder.

#include "x_session.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace e2e;

namespace {

// The row of road.txt that the tests confirm, and its URL.
constexpr int kRow = 1;
const QString kRowUrl = QStringLiteral("https://example.jp/~user/検索?q=東京");

struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// The real program with arguments of any bytes (QProcess can pass UTF-8
// only), in `folder`, with no display; its output is small.
Run runWithBytes(const std::vector<std::string>& arguments, const QString& folder)
{
    std::vector<std::string> args{NAVOKI_EXE};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env{"LC_ALL=C.UTF-8"};
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (!v.starts_with("DISPLAY=") && !v.starts_with("WAYLAND_DISPLAY=") && !v.starts_with("QT_QPA_PLATFORM=") &&
            !v.starts_with("LC_ALL="))
            env.emplace_back(v);
    }
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, QFile::encodeName(folder).constData());
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    Run run;
    for (const auto& [fd, to] : {std::pair{out[0], &run.out}, std::pair{err[0], &run.err}}) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            to->append(buffer, n);
        ::close(fd);
    }
    int status = 0;
    if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.code = WEXITSTATUS(status);
    return run;
}

QByteArray fileIn(const QString& folder, const std::string& name)
{
    const std::string path = QFile::encodeName(folder).toStdString() + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return "<missing>";
    QByteArray bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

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
    void fileNamesAreBytes();

private:
    bool shot(const QString& name) { return x_.screenshot(shots_ + QLatin1Char('/') + name + QStringLiteral(".png")); }

    XSession x_;
    std::unique_ptr<Navoki> navoki_;
    QString shots_;
    QTemporaryDir stateHome_;
};

void CommandLine::initTestCase()
{
    shots_ = screenshotDir(QStringLiteral("command_line"));
    // The versions the commands keep go to a folder of the test, never to
    // the home of whoever runs the tests.
    qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome_.path()));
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

    QTest::newRow("--help") << QStringList{"--help"} << 0 << "使い方: Navoki [オプション] [アドレス帳]" << "";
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

// File names reach the commands as argv's bytes: two names that are not
// UTF-8 stay two files (a lossy decoding would make both one), a Shift-JIS
// name from Windows is read, and a message shows a name escaped.
void CommandLine::fileNamesAreBytes()
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    const std::string base = QFile::encodeName(folder).toStdString() + "/";
    const auto write = [&](const std::string& name, const QByteArray& bytes) {
        const int fd = ::open((base + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), ssize_t(bytes.size()));
        ::close(fd);
    };
    write("b\xFF.html", "<DL><p><DT><A HREF=\"http://one.example/\">One</A></DL>\n");
    write("b\xFE.html", "<DL><p><DT><A HREF=\"http://two.example/\">Two</A></DL>\n");

    Run r = runWithBytes({"--import", "b\xFF.html", "a\xFF.txt"}, folder);
    QCOMPARE(r.code, 0);
    QCOMPARE(QString::fromUtf8(r.out), QStringLiteral("1 件を取り込み、0 件を飛ばしました\n"));
    r = runWithBytes({"--import", "b\xFE.html", "a\xFE.txt"}, folder);
    QCOMPARE(r.code, 0);
    QCOMPARE(fileIn(folder, "a\xFF.txt"), QByteArray("One                      http://one.example/\r\n"));
    QCOMPARE(fileIn(folder, "a\xFE.txt"), QByteArray("Two                      http://two.example/\r\n"));
    QCOMPARE(fileIn(folder, "a\xEF\xBF\xBD.txt"), QByteArray("<missing>"));

    // 表.txt as Windows names it: the folder of the export is named 表.
    write("\x95\x5C.txt", fileIn(folder, "a\xFF.txt"));
    r = runWithBytes({"--export", "\x95\x5C.txt", "out.html"}, folder);
    QCOMPARE(r.code, 0);
    QVERIFY(fileIn(folder, "out.html").contains(QStringLiteral("<DT><H3>表</H3>").toUtf8()));

    r = runWithBytes({"--import", "n\xFF\x1B[2J.html", "a\xFF.txt"}, folder);
    QCOMPARE(r.code, 1);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(QString::fromUtf8(r.err),
             QStringLiteral("Navoki: n\\xFF\\x1B[2J.html: ﾌｧｲﾙが見つかりません (何も取り込みませんでした)\n"));

    // The history commands too: a second import keeps the book's old content
    // as version 1, listed under the escaped name and put back by --restore.
    r = runWithBytes({"--import", "b\xFE.html", "a\xFF.txt"}, folder);
    QCOMPARE(r.code, 0);
    r = runWithBytes({"--history", "a\xFF.txt"}, folder);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QByteArray());
    const QString listed = QString::fromUtf8(r.out);
    QVERIFY2(listed.startsWith(QStringLiteral("a\\xFF.txt の履歴 (新しい順")), qPrintable(listed));
    QVERIFY2(listed.endsWith(QStringLiteral("     1  取り込み\n")), qPrintable(listed));
    r = runWithBytes({"--restore", "a\xFF.txt"}, folder);
    QCOMPARE(r.code, 0);
    QCOMPARE(fileIn(folder, "a\xFF.txt"), QByteArray("One                      http://one.example/\r\n"));
    r = runWithBytes({"--restore", "a\xFF.txt", "9"}, folder);
    QCOMPARE(r.code, 1);
    QCOMPARE(QString::fromUtf8(r.err),
             QStringLiteral("Navoki: a\\xFF.txt: 履歴に 9 番の版はありません (何も復元しませんでした)\n"));
}

QTEST_GUILESS_MAIN(CommandLine)
#include "tst_command_line.moc"
