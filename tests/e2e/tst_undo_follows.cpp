// The real program after an undo that shortens the book by several lines:
// five bookmarks imported into a book of three from the terminal, the book
// opened, the import taken back with Ctrl+Z in the editor. The launcher's
// drop-down then lists exactly the book: its three lines and the blank row
// after them, and no row below. Screenshots go to screenshots/undo_follows/
// in the build folder.

#include "x_session.h"

#include <QProcess>
#include <QTest>

using namespace e2e;

namespace {

QByteArray entryLine(const QByteArray& title, const QByteArray& url)
{
    return title + QByteArray(24 - title.size(), ' ') + ' ' + url;
}

const QByteArray kBook = entryLine("First", "http://first.example/") + "\r\n" +
                         entryLine("Second", "http://second.example/") + "\r\n" +
                         entryLine("Third", "http://third.example/") + "\r\n";

QByteArray bookmarks()
{
    QByteArray html = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META HTTP-EQUIV=\"Content-Type\" "
                      "CONTENT=\"text/html; charset=UTF-8\">\n<DL><p>\n";
    for (int i = 4; i <= 8; ++i)
        html += "<DT><A HREF=\"http://imported" + QByteArray::number(i) + ".example/\">Imported " +
                QByteArray::number(i) + "</A>\n";
    return html + "</DL><p>\n";
}

const QString kSentinel = QStringLiteral("nothing confirmed");

}  // namespace

class UndoFollows : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void launcherListsExactlyTheBookAfterAnUndo();

private:
    // Picks row `downs` - 1 of the drop-down from no row with Down, confirms
    // it and copies the confirmed URL; the clipboard's text afterwards.
    std::optional<QString> confirmAfterDowns(int downs);
    bool shot(const QString& name) { return x_.screenshot(shots_ + QLatin1Char('/') + name + QStringLiteral(".png")); }

    XSession x_;
    std::unique_ptr<Navoki> navoki_;
    QString launcher_;
    QString book_;
    QString shots_;
};

void UndoFollows::initTestCase()
{
    QVERIFY2(x_.start(), qPrintable(x_.lastError()));
    shots_ = screenshotDir(QStringLiteral("undo_follows"));
    const QString work = x_.folder(QStringLiteral("work"));
    book_ = work + QStringLiteral("/book.txt");
    const QString html = work + QStringLiteral("/bookmarks.html");
    QVERIFY(writeFile(book_, kBook));
    QVERIFY(writeFile(html, bookmarks()));

    // The import runs as its own program, before the window opens; its step
    // is the book's last change, which the editor can take back.
    QProcess import;
    import.setProcessEnvironment(x_.environment());
    import.setWorkingDirectory(work);
    import.start(QStringLiteral(NAVOKI_EXE), {QStringLiteral("--import"), html, book_});
    QVERIFY(import.waitForFinished(kDeadlineMs));
    QVERIFY2(import.exitCode() == 0, import.readAllStandardError().constData());
    QCOMPARE(readFile(book_).value_or("").count('\n'), 8);

    navoki_ = std::make_unique<Navoki>(x_);
    QVERIFY2(navoki_->start(work, {book_}), "cannot start " NAVOKI_EXE);
    const auto id = navoki_->waitForLauncher();
    QVERIFY2(id, qPrintable(x_.lastError()));
    launcher_ = *id;
}

void UndoFollows::cleanup()
{
    if (!QTest::currentTestFailed())
        return;
    x_.dismissDialogs();
    shot(QStringLiteral("FAILED_%1").arg(QLatin1String(QTest::currentTestFunction())));
    qWarning("Navoki's output so far:\n%s", navoki_ ? navoki_->output().constData() : "");
}

std::optional<QString> UndoFollows::confirmAfterDowns(int downs)
{
    if (!x_.setClipboardText(kSentinel) || !x_.click(launcher::kChoiceFieldX, launcher::kChoiceFieldY) ||
        !x_.key(launcher_, QStringList(downs, QStringLiteral("Down"))) ||
        !x_.click(launcher::kConfirmX, launcher::kConfirmY) || !x_.key(launcher_, {QStringLiteral("ctrl+c")}))
        return std::nullopt;
    // Give a copy time to arrive; an empty confirm copies nothing.
    std::optional<QString> text;
    waitUntil([&] { return (text = x_.clipboardText()) && *text != kSentinel; }, 2000);
    x_.releaseClipboard();
    return text;
}

void UndoFollows::launcherListsExactlyTheBookAfterAnUndo()
{
    // Before: eight lines; the eighth is row 7.
    auto copied = confirmAfterDowns(8);
    QVERIFY2(copied, qPrintable(x_.lastError()));
    QCOMPARE(*copied, QStringLiteral("http://imported8.example/"));

    QVERIFY2(x_.click(launcher::kEditX, launcher::kEditY), qPrintable(x_.lastError()));
    const auto editor = x_.waitForWindow(editor::kTitleRegex, QStringLiteral("the editor window"));
    QVERIFY2(editor, qPrintable(x_.lastError()));
    QVERIFY2(x_.key(*editor, {QStringLiteral("ctrl+z")}), qPrintable(x_.lastError()));
    QVERIFY2(waitUntil([&] { return readFile(book_).value_or("") == kBook; }),
             qPrintable(printable(readFile(book_).value_or("<missing>"))));
    QVERIFY2(shot(QStringLiteral("01_undone")), qPrintable(x_.lastError()));
    QVERIFY2(x_.closeWindow(*editor), qPrintable(x_.lastError()));
    QVERIFY2(x_.waitForNoWindow(editor::kTitleRegex, QStringLiteral("the closed editor")), qPrintable(x_.lastError()));

    // Row 2 is the third line, row 3 the blank row, and there is no row 4:
    // Down past the end stays on the blank row, which confirms no URL.
    copied = confirmAfterDowns(3);
    QVERIFY2(copied, qPrintable(x_.lastError()));
    QCOMPARE(*copied, QStringLiteral("http://third.example/"));
    copied = confirmAfterDowns(8);
    QVERIFY2(shot(QStringLiteral("02_past_the_end")), qPrintable(x_.lastError()));
    QVERIFY2(copied, qPrintable(x_.lastError()));
    QCOMPARE(*copied, kSentinel);
}

QTEST_MAIN(UndoFollows)
#include "tst_undo_follows.moc"
