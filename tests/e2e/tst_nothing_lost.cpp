// Sequences that used to lose, double or invent lines, tried in the real
// program as a user would: an open that fails, a sort on a full disk, and a
// book changed by another program while the editor shows it. Each step's
// screenshots land in screenshots/nothing_lost/ of the build folder.

#include "support/small_disk.h"
#include "x_session.h"

#include <QFile>
#include <QTest>

#include <sys/stat.h>

using namespace e2e;

namespace {

QByteArray numberedBook(int count, const QByteArray& padding = {})
{
    QByteArray out;
    for (int i = count; i >= 1; --i)
        out += "line " + QByteArray::number(i).rightJustified(3, '0') + padding + "\r\n";
    return out;
}

QList<QByteArray> linesOf(const QByteArray& book)
{
    QList<QByteArray> lines = book.split('\n');
    lines.removeLast();
    for (QByteArray& l : lines)
        l.chop(1);
    return lines;
}

QByteArray bookOf(const QList<QByteArray>& lines)
{
    QByteArray out;
    for (const QByteArray& l : lines)
        out += l + "\r\n";
    return out;
}

}  // namespace

class NothingLost : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void failedOpenLeavesTheOpenBook();
    void sortOnAFullDiskThenDelete();
    void bookChangedElsewhereIsReadAgain();

private:
    bool start();
    void stop();
    bool shot(const QString& name);
    bool openThroughDialog(const QString& path);
    // Waits for the error box (or any message box), shoots it and closes it.
    bool dismissMessage(const QString& step);
    bool answerYes(const QString& step);
    bool openEditor();
    bool deleteRow(int row, const QString& step);

    XSession x_;
    std::unique_ptr<Navoki> navoki_;
    QString launcher_;
    QString editor_;
    QString work_;
    QString shots_;
};

void NothingLost::initTestCase()
{
    QVERIFY2(x_.start(), qPrintable(x_.lastError()));
    shots_ = screenshotDir(QStringLiteral("nothing_lost"));
    work_ = x_.folder(QStringLiteral("work"));
}

void NothingLost::cleanup()
{
    if (QTest::currentTestFailed() && navoki_) {
        x_.screenshot(shots_ + QStringLiteral("/FAILED_%1.png").arg(QLatin1String(QTest::currentTestFunction())));
        qWarning("Navoki's output so far:\n%s", navoki_->output().constData());
    }
    x_.dismissDialogs();
    stop();
}

bool NothingLost::start()
{
    navoki_ = std::make_unique<Navoki>(x_);
    if (!navoki_->start(work_))
        return false;
    const auto id = navoki_->waitForLauncher();
    if (!id)
        return false;
    launcher_ = *id;
    editor_.clear();
    return true;
}

void NothingLost::stop()
{
    if (navoki_)
        navoki_->kill();
    navoki_.reset();
}

bool NothingLost::shot(const QString& name)
{
    return x_.screenshot(shots_ + QLatin1Char('/') + name + QStringLiteral(".png"));
}

bool NothingLost::openThroughDialog(const QString& path)
{
    if (!x_.click(launcher::kOpenX, launcher::kOpenY))
        return false;
    const auto dialog = x_.waitForWindow(launcher::kOpenDialogRegex, QStringLiteral("the open dialog"));
    return dialog && x_.type(*dialog, path) && x_.key(*dialog, {QStringLiteral("Return")}) &&
           x_.waitForNoWindow(launcher::kOpenDialogRegex, QStringLiteral("the open dialog"));
}

bool NothingLost::dismissMessage(const QString& step)
{
    const auto box = x_.waitForWindow(kMessageRegex, QStringLiteral("the message of ") + step);
    return box && shot(step) && x_.key(*box, {QStringLiteral("Return")}) &&
           x_.waitForNoWindow(kMessageRegex, QStringLiteral("the dismissed message"));
}

bool NothingLost::answerYes(const QString& step)
{
    const auto question = x_.waitForWindow(kConfirmDialogRegex, QStringLiteral("the confirmation of ") + step);
    return question && x_.key(*question, {QStringLiteral("Return")}) &&
           x_.waitForNoWindow(kConfirmDialogRegex, QStringLiteral("the answered confirmation"));
}

bool NothingLost::openEditor()
{
    if (!x_.click(launcher::kEditX, launcher::kEditY))
        return false;
    const auto id = x_.waitForWindow(editor::kTitleRegex, QStringLiteral("the editor window"));
    if (id)
        editor_ = *id;
    return bool(id);
}

bool NothingLost::deleteRow(int row, const QString& step)
{
    return x_.click(editor::kDeleteStartX, editor::kDeleteStartY) && x_.click(editor::kRowX, editor::rowY(row)) &&
           x_.click(editor::kDeleteExecX, editor::kDeleteExecY) && answerYes(step);
}

// An open that fails (a missing name typed in, a FIFO that would block an
// ordinary open) changes nothing: a delete afterwards rewrites the book
// that was open before, and nothing is written at the failed names.
void NothingLost::failedOpenLeavesTheOpenBook()
{
    const QString book = work_ + QStringLiteral("/first.txt");
    const QByteArray content = numberedBook(5);
    QVERIFY(writeFile(book, content));
    const QString missing = work_ + QStringLiteral("/missing.txt");
    const QString fifo = work_ + QStringLiteral("/pipe.txt");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    QVERIFY2(start(), qPrintable(x_.lastError()));
    QVERIFY2(openThroughDialog(book), qPrintable(x_.lastError()));
    QVERIFY2(openThroughDialog(missing), qPrintable(x_.lastError()));
    QVERIFY2(dismissMessage(QStringLiteral("01_missing_error")), qPrintable(x_.lastError()));
    QVERIFY2(openThroughDialog(fifo), qPrintable(x_.lastError()));
    QVERIFY2(dismissMessage(QStringLiteral("02_fifo_error")), qPrintable(x_.lastError()));

    QVERIFY2(openEditor(), qPrintable(x_.lastError()));
    QVERIFY2(shot(QStringLiteral("03_editor_after_failed_opens")), qPrintable(x_.lastError()));
    QVERIFY2(deleteRow(1, QStringLiteral("delete")), qPrintable(x_.lastError()));
    QVERIFY2(dismissMessage(QStringLiteral("04_deleted")), qPrintable(x_.lastError()));

    QList<QByteArray> lines = linesOf(content);
    lines.removeAt(1);
    QVERIFY2(waitUntil([&] { return readFile(book) == bookOf(lines); }),
             qPrintable(printable(readFile(book).value_or("<missing>"))));
    QVERIFY(!QFile::exists(missing));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

// A 150-line book sorted on a full disk, then a line deleted: the delete
// used to write the sorted rows with the old tail, losing 35 lines and
// doubling 34.
void NothingLost::sortOnAFullDiskThenDelete()
{
    testing_support::SmallDisk disk;
    if (!disk.mounted())
        QSKIP("cannot mount a small tmpfs here (needs root)");
    const QString book = disk.path() + QStringLiteral("/full.txt");
    const QString filler = disk.path() + QStringLiteral("/filler");
    const QByteArray content = numberedBook(150, " " + QByteArray(200, 'x'));
    QVERIFY(writeFile(book, content));
    QVERIFY(writeFile(filler, QByteArray(20 * 1024, 'f')));  // no room left for a second copy

    QVERIFY2(start(), qPrintable(x_.lastError()));
    QVERIFY2(openThroughDialog(book), qPrintable(x_.lastError()));
    QVERIFY2(openEditor(), qPrintable(x_.lastError()));
    QVERIFY2(x_.click(editor::kSortExecX, editor::kSortExecY), qPrintable(x_.lastError()));
    QVERIFY2(answerYes(QStringLiteral("sort")), qPrintable(x_.lastError()));
    QVERIFY2(dismissMessage(QStringLiteral("11_sort_disk_full")), qPrintable(x_.lastError()));
    QVERIFY2(shot(QStringLiteral("12_rows_after_failed_sort")), qPrintable(x_.lastError()));
    QCOMPARE(readFile(book).value_or("<missing>"), content);

    QVERIFY(QFile::remove(filler));
    QVERIFY2(deleteRow(0, QStringLiteral("delete")), qPrintable(x_.lastError()));
    QVERIFY2(dismissMessage(QStringLiteral("13_deleted")), qPrintable(x_.lastError()));
    QList<QByteArray> lines = linesOf(content);
    lines.removeAt(0);
    QVERIFY2(waitUntil([&] { return readFile(book) == bookOf(lines); }),
             qPrintable(QStringLiteral("%1 lines, expected %2")
                            .arg(linesOf(readFile(book).value_or(QByteArray())).size())
                            .arg(lines.size())));
}

// Another program appends a line while the editor shows the book: the
// delete writes nothing and says the book was read again; repeated, it
// deletes the line and keeps the other program's.
void NothingLost::bookChangedElsewhereIsReadAgain()
{
    const QString book = work_ + QStringLiteral("/shared.txt");
    const QByteArray content = numberedBook(6);
    QVERIFY(writeFile(book, content));

    QVERIFY2(start(), qPrintable(x_.lastError()));
    QVERIFY2(openThroughDialog(book), qPrintable(x_.lastError()));
    QVERIFY2(openEditor(), qPrintable(x_.lastError()));

    const QByteArray changed = content + "appended elsewhere\r\n";
    QVERIFY(writeFile(book, changed));
    QVERIFY2(deleteRow(0, QStringLiteral("first delete")), qPrintable(x_.lastError()));
    QVERIFY2(dismissMessage(QStringLiteral("21_changed_elsewhere")), qPrintable(x_.lastError()));
    QCOMPARE(readFile(book).value_or("<missing>"), changed);

    QVERIFY2(deleteRow(0, QStringLiteral("second delete")), qPrintable(x_.lastError()));
    QVERIFY2(dismissMessage(QStringLiteral("22_deleted")), qPrintable(x_.lastError()));
    QList<QByteArray> lines = linesOf(changed);
    lines.removeAt(0);
    QVERIFY2(waitUntil([&] { return readFile(book) == bookOf(lines); }),
             qPrintable(printable(readFile(book).value_or("<missing>"))));
}

QTEST_GUILESS_MAIN(NothingLost)
#include "tst_nothing_lost.moc"
