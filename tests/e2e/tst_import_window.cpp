// The real program in a real X window: Ctrl+I opens the import window, which
// lists a Firefox profile laid out in the session's home, and imports it into
// the open book. Screenshots go to screenshots/import_window/ in the build
// folder.

#include "support/browser_fixtures.h"
#include "x_session.h"

#include <QTest>

using namespace e2e;

// One test slot does the whole run and keeps the session as a local, so nothing carries over to
// other tests. It builds the browser profile and the book on disk first, then starts the program,
// drives it by keys alone and compares the book byte for byte.
class ImportWindowE2e : public QObject {
    Q_OBJECT

private slots:
    void importsAFixtureProfile();
};

void ImportWindowE2e::importsAFixtureProfile()
{
    XSession x;
    QVERIFY2(x.start(), qPrintable(x.lastError()));
    const QString shots = screenshotDir(QStringLiteral("import_window"));
    // HOME is read from the session's environment, not the test's own, so the profile lands in the
    // session's home.
    const QString home = x.environment().value(QStringLiteral("HOME"));
    const QString profile = home + QStringLiteral("/.mozilla/firefox/e2e.default-release");
    QVERIFY(QDir().mkpath(profile));
    {
        // The block ends the database object's life before the program starts.
        testing_support::PlacesDb db((profile + QStringLiteral("/places.sqlite")).toStdString());
        db.bookmark(testing_support::PlacesDb::kMenu, 0, QStringLiteral("First"), "https://first.example/");
        // The folder's id becomes the parent of the next bookmark, which tests nesting. The folder
        // itself adds no line to the expected book.
        const int folder = db.folder(testing_support::PlacesDb::kToolbar, 0, QStringLiteral("Folder"));
        db.bookmark(folder, 0, QStringLiteral("日本語"), "https://jp.example/");
    }
    // With IsRelative=1, Path is resolved from the folder of profiles.ini, so it must match the
    // directory made above.
    QVERIFY(writeFile(home + QStringLiteral("/.mozilla/firefox/profiles.ini"),
                      "[Profile0]\nName=default-release\nIsRelative=1\nPath=e2e.default-release\n"));
    const QString work = x.folder(QStringLiteral("work"));
    const QString book = work + QStringLiteral("/book.txt");
    const QByteArray old = "Old                      http://old.example/\r\n";
    QVERIFY(writeFile(book, old));

    Navoki navoki(x);
    QVERIFY2(navoki.start(work, {book}), "cannot start " NAVOKI_EXE);
    const auto launcherId = navoki.waitForLauncher();
    QVERIFY2(launcherId, qPrintable(x.lastError()));
    QVERIFY2(x.key(*launcherId, {QStringLiteral("ctrl+i")}), qPrintable(x.lastError()));
    const auto window = x.waitForWindow(QStringLiteral("^ブックマークの取り込み$"), QStringLiteral("the import window"));
    QVERIFY2(window, qPrintable(x.lastError() + QString::fromUtf8(navoki.output())));
    QVERIFY2(x.screenshotWindow(shots + QStringLiteral("/listed.png"), *window), qPrintable(x.lastError()));

    // The profile is the first row, chosen; "取り込む" is the default button.
    QVERIFY2(x.key(*window, {QStringLiteral("Return")}), qPrintable(x.lastError()));
    // Titles are padded to 24 bytes, then one space. 日本語 takes 6 bytes in Shift JIS, hence 18
    // spaces of padding.
    const QByteArray expected = old + "First                    https://first.example/\r\n" +
                                QByteArray("\x93\xFA\x96\x7B\x8C\xEA") + QByteArray(18, ' ') +
                                " https://jp.example/\r\n";
    // The result is kept and checked after the screenshot, so a failed import leaves a picture
    // too.
    const bool imported = waitUntil([&] { return readFile(book) == expected; });
    x.screenshotWindow(shots + QStringLiteral("/imported.png"), *window);
    QVERIFY2(imported, qPrintable(printable(readFile(book).value_or("<unreadable>")) + QLatin1Char('\n') +
                                  QString::fromUtf8(navoki.output())));
    // Nothing of the copy is left behind.
    QCOMPARE(QDir(x.environment().value(QStringLiteral("XDG_RUNTIME_DIR")))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    // How the program ends is not tested here, so no window is closed and no exit code read.
    navoki.kill();
}

QTEST_GUILESS_MAIN(ImportWindowE2e)
#include "tst_import_window.moc"
