#include "bookmarks/bookmarks_support.h"
#include "support/temp_files.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace bookmarks_support;
using testing_support::bookBytes;
using testing_support::pathIn;
using testing_support::readAll;
using testing_support::writeAll;

namespace {

struct Process {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// The commands as a process of their own, with no display of any kind to
// reach and no platform plugin named.
Process runCli(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
        env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(BOOKMARKS_CLI), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

}  // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void importThenExport();
    void verboseImport();
    void failuresExitNonZero();
};

void TestCommandLine::importThenExport()
{
    QTemporaryDir dir;
    const QString book = QString::fromStdString(pathIn(dir, "links.txt"));
    const QString html = QString::fromStdString(pathIn(dir, "links.html"));

    const Process import = runCli({QStringLiteral("--import"), fixture("shift_jis.html"), book});
    QCOMPARE(import.err, QByteArray());
    QCOMPARE(QString::fromUtf8(import.out), QStringLiteral("3 件を取り込み、0 件を飛ばしました\n"));
    QCOMPARE(import.code, 0);
    QCOMPARE(readAll(book.toStdString()),
             bookBytes({entry(QStringLiteral("表計算ソフト"), "http://www.example.co.jp/~tanaka/index.html"),
                        entry(QStringLiteral("ﾊﾝｶｸｶﾅ ﾍﾟｰｼﾞ"), "http://www.example.ne.jp/"),
                        entry(QStringLiteral("①番目の会社 ～"), "http://www.example.or.jp/")}));

    const Process exported = runCli({QStringLiteral("--export"), book, html});
    QCOMPARE(exported.err, QByteArray());
    QCOMPARE(QString::fromUtf8(exported.out), QStringLiteral("3 件を書き出し、0 件を飛ばしました\n"));
    QCOMPARE(exported.code, 0);
    const QByteArray out = readAll(html.toStdString());
    QVERIFY(out.contains(QStringLiteral("<DT><H3>links</H3>").toUtf8()));
    QVERIFY(out.contains(QStringLiteral("<DT><A HREF=\"http://www.example.co.jp/~tanaka/index.html\">表計算ソフト</A>")
                             .toUtf8()));
}

void TestCommandLine::verboseImport()
{
    QTemporaryDir dir;
    const QString book = QString::fromStdString(pathIn(dir, "book.txt"));
    const Process p = runCli({QStringLiteral("--import"), fixture("chromium.html"), book, QStringLiteral("-v")});
    QCOMPARE(p.code, 0);
    QCOMPARE(p.err, QByteArray());
    QCOMPARE(QString::fromUtf8(p.out),
             QStringLiteral("12 行目: https://www.example.com/ を飛ばしました (このﾌｧｲﾙで2度目のｱﾄﾞﾚｽです)\n"
                            "22 行目: chrome://settings/ を飛ばしました (chrome: のｱﾄﾞﾚｽは取り込みません)\n"
                            "6 件を取り込み、2 件を飛ばしました\n"));
}

void TestCommandLine::failuresExitNonZero()
{
    QTemporaryDir dir;
    const QString book = QString::fromStdString(pathIn(dir, "book.txt"));
    const QString binary = QString::fromStdString(pathIn(dir, "picture.png"));
    writeAll(binary.toStdString(), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));

    const Process bad = runCli({QStringLiteral("--import"), binary, book});
    QCOMPARE(bad.code, 1);
    QCOMPARE(bad.out, QByteArray());
    QCOMPARE(bad.err, (QStringLiteral("Navoki: ") + binary +
                       QStringLiteral(": ﾊﾞｲﾅﾘ ﾌｧｲﾙです (HTML ではありません) (何も取り込みませんでした)\n"))
                          .toUtf8());
    QVERIFY(!QFile::exists(book));

    const Process missing = runCli({QStringLiteral("--export"), book, QString::fromStdString(pathIn(dir, "out.html"))});
    QCOMPARE(missing.code, 1);
    QCOMPARE(missing.out, QByteArray());
    QCOMPARE(missing.err,
             (QStringLiteral("Navoki: ") + book + QStringLiteral(": ﾌｧｲﾙが見つかりません (何も書き出しませんでした)\n")).toUtf8());
    QVERIFY(!QFile::exists(QString::fromStdString(pathIn(dir, "out.html"))));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
