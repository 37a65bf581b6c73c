/*
 * Runs the launcher's link check window against a local link server and looks at what it does to
 * the book on disk. A test builds a WindowRig with a book, has the check run to its end through
 * checked(), selects rows and clicks a button, then compares the file's bytes, the recorded
 * desktop calls and the versions in the book's history. The stop test and the test without a book
 * drive the window themselves, as they need it before or without a finished check. The server is
 * shared and has to be started before any line is built from its URLs, while the rig and its book
 * are new in each test.
 */
#include "launcher/check_window.h"
#include "store/book_history.h"

#include "support/link_server.h"
#include "support/window_rig.h"
#include "ui_CheckWindow.h"

#include <QtTest>

using namespace navoki;
using testing_support::LinkServer;
using testing_support::WindowRig;

namespace {

// Pads the title with spaces to 24 bytes and adds one more, so the URL starts at byte 25: "works"
// gets 19 spaces of padding and then the separator. A title longer than 24 bytes would be cut by
// the same resize.
QByteArray entry(const QByteArray& title, const QByteArray& url)
{
    QByteArray line = title;
    line.resize(24, ' ');
    return line + ' ' + url;
}

// The limits stay well under the 10 seconds checked() waits, and the pause is zero because the
// http lines of usual() go to one and the same server.
linkcheck::CheckOptions quickOptions()
{
    linkcheck::CheckOptions options;
    options.connectTimeout = std::chrono::milliseconds(1000);
    options.totalTimeout = std::chrono::milliseconds(3000);
    options.hostPause = std::chrono::milliseconds(0);
    options.retryAfterCap = std::chrono::milliseconds(50);
    return options;
}

}  // namespace

class TestCheckWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void checkFilterAndDelete();
    void replaceMovedLine();
    void lineChangedSinceTheCheck();
    void stopLeavesTheBookAlone();
    void webArchive();
    void noBookOpen();

private:
    // The launcher with `lines` as its book, its check window opened with
    // Ctrl+L and run to the end.
    CheckWindow* checked(WindowRig& rig);
    QByteArray book(const QByteArrayList& lines) const { return testing_support::bookBytes(lines); }
    // One line for each outcome, and the tests address the table's rows by this order: row 0
    // works, row 1 is gone, row 2 was redirected to /ok, row 3 is not checked. Inserting a line
    // here shifts those row numbers.
    QByteArrayList usual() const
    {
        return {entry("works", server_.url("/ok")), entry("gone", server_.url("/gone404")),
                entry("moved", server_.url("/chain1")), entry("other", "ftp://127.0.0.1/f")};
    }

    // Its URLs are built into the books, so usual() may be called from a test function but not
    // before initTestCase() has run.
    LinkServer server_;
};

// QtTest calls this ahead of the test functions and runs none of them if it fails, so they need
// not ask whether the server is up.
void TestCheckWindow::initTestCase()
{
    QVERIFY(server_.start({"127.0.0.1"}, false));
}

// Returns null if Ctrl+L made no window or the check did not end in time. The caller has to
// QVERIFY the pointer, since QVERIFY itself returns without a value and cannot be used in here.
CheckWindow* TestCheckWindow::checked(WindowRig& rig)
{
    rig.launcher->show();
    rig.launcher->activateWindow();
    (void)QTest::qWaitForWindowActive(rig.launcher.get());
    QTest::keyClick(rig.launcher.get(), Qt::Key_L, Qt::ControlModifier);
    CheckWindow* window = rig.launcher->checkWindow();
    if (!window)
        return nullptr;
    window->setCheckOptions(quickOptions());
    // The spy has to exist before the click: a signal sent earlier would not be counted.
    QSignalSpy ended(window, &CheckWindow::checkEnded);
    WindowRig::click(window->ui()->ButtonStart);
    if (!ended.wait(10000))
        return nullptr;
    return window;
}

void TestCheckWindow::checkFilterAndDelete()
{
    const QByteArray original = book(usual());
    WindowRig rig({.book = original, .editor = false});
    CheckWindow* window = checked(rig);
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QString("リンクの確認"));
    QTableWidget* table = window->ui()->TableResults;
    QCOMPARE(table->rowCount(), 4);
    // Column 0 holds the line number counted from 1, so row 1 reads "2". Column 4 of the moved
    // line holds the address where its redirects ended.
    QCOMPARE(table->item(1, 0)->text(), QString("2"));
    QCOMPARE(table->item(1, 1)->text(), QString("gone"));
    QCOMPARE(table->item(1, 3)->text(), QString("ページがありません (404)"));
    QCOMPARE(table->item(2, 4)->text(), QString::fromLatin1(server_.url("/ok")));
    QCOMPARE(window->ui()->ProgressCheck->value(), 4);

    // Only what does not work: the gone line, the moved one, the one not checked.
    window->ui()->ComboFilter->setCurrentIndex(1);
    // The filter hides rows and does not remove them, so row numbers go on matching the book's
    // lines while it is set.
    QList<int> shown;
    for (int i = 0; i < table->rowCount(); ++i)
        if (!table->isRowHidden(i))
            shown << i;
    QCOMPARE(shown, (QList<int>{1, 2, 3}));
    window->ui()->ComboFilter->setCurrentIndex(0);

    table->selectRow(1);
    // Deleting row 1 takes the line out of the file and the row out of the table, and the rows
    // after it are renumbered: "moved" goes from row 2 with number 3 to row 1 with number 2.
    WindowRig::click(window->ui()->ButtonDelete);
    QCOMPARE(testing_support::readAll(rig.book), book({usual()[0], usual()[2], usual()[3]}));
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->item(1, 0)->text(), QString("2"));  // the moved line moved up
    const std::vector<Version> versions = BookHistory(rig.book).versions();
    // The deletion is one version in the history, and one undo brings back the file byte for byte.
    QCOMPARE(versions.size(), std::size_t(1));
    QCOMPARE(int(versions.front().change.kind), int(ChangeKind::LinkDelete));
    QVERIFY(rig.state.session.undoStep());
    QVERIFY(rig.state.session.undo());
    QCOMPARE(testing_support::readAll(rig.book), original);
}

void TestCheckWindow::replaceMovedLine()
{
    const QByteArray original = book(usual());
    WindowRig rig({.book = original, .editor = false});
    CheckWindow* window = checked(rig);
    QVERIFY(window);
    QTableWidget* table = window->ui()->TableResults;
    // Selecting a line that did not move as well changes only the moved one.
    table->selectRow(2);
    // Select without Clear adds row 0 to the selection and keeps row 2 in it.
    table->selectionModel()->select(table->model()->index(0, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    WindowRig::click(window->ui()->ButtonReplace);
    QByteArrayList lines = usual();
    // Only the URL changes, from /chain1 to the /ok it led to; the title and the other three lines
    // keep their bytes.
    lines[2] = entry("moved", server_.url("/ok"));
    QCOMPARE(testing_support::readAll(rig.book), book(lines));
    QCOMPARE(table->item(2, 2)->text(), QString::fromLatin1(server_.url("/ok")));
    const std::vector<Version> versions = BookHistory(rig.book).versions();
    QCOMPARE(versions.size(), std::size_t(1));
    QCOMPARE(int(versions.front().change.kind), int(ChangeKind::LinkReplace));
    QVERIFY(rig.state.session.undo());
    QCOMPARE(testing_support::readAll(rig.book), original);

    // Nothing moved among those selected: nothing written, and why.
    table->clearSelection();
    table->selectRow(0);
    // Emptied so that the comparison below sees the calls of this click alone.
    rig.desktop.calls.clear();
    WindowRig::click(window->ui()->ButtonReplace);
    QCOMPARE(rig.desktop.calls, QStringList{"message:「移転しました」の行を選んで下さい"});
    QCOMPARE(testing_support::readAll(rig.book), original);
}

void TestCheckWindow::lineChangedSinceTheCheck()
{
    WindowRig rig({.book = book(usual()), .editor = false});
    CheckWindow* window = checked(rig);
    QVERIFY(window);
    // Another program changed line 2 after the check.
    QByteArrayList lines = usual();
    // The URL is the one that was checked and only the title differs, so comparing URLs would not
    // be enough to notice the change.
    lines[1] = entry("changed", server_.url("/gone404"));
    testing_support::writeAll(rig.book, book(lines));
    rig.desktop.calls.clear();
    window->ui()->TableResults->selectRow(1);
    WindowRig::click(window->ui()->ButtonDelete);
    QCOMPARE(rig.desktop.calls, QStringList{"message:確認の後で変更された行はそのままにしました: 2 行目"});
    // The other program's bytes stay as they are, and no version is recorded for a deletion that
    // did not happen.
    QCOMPARE(testing_support::readAll(rig.book), book(lines));
    QCOMPARE(BookHistory(rig.book).versions().size(), std::size_t(0));
}

// Ten slow lines fetched one at a time give the test room to press Stop between the first result
// and the last. The number in each URL keeps the ten lines different from one another.
void TestCheckWindow::stopLeavesTheBookAlone()
{
    QByteArrayList lines;
    for (int i = 0; i < 10; ++i)
        lines << entry("slow", server_.url("/slow?ms=200&n=" + QByteArray::number(i)));
    const QByteArray original = book(lines);
    WindowRig rig({.book = original, .editor = false});
    rig.launcher->openCheckWindow();
    CheckWindow* window = rig.launcher->checkWindow();
    linkcheck::CheckOptions options = quickOptions();
    options.maxTransfers = 1;
    window->setCheckOptions(options);
    QSignalSpy ended(window, &CheckWindow::checkEnded);
    WindowRig::click(window->ui()->ButtonStart);
    // The click itself starts the check: its state and the buttons are right before any event loop
    // has run.
    QVERIFY(window->checking());
    QVERIFY(window->ui()->ButtonStop->isEnabled());
    QVERIFY(!window->ui()->ButtonStart->isEnabled());
    // The launcher answers while the check runs.
    QTRY_VERIFY_WITH_TIMEOUT(window->ui()->TableResults->rowCount() >= 1, 5000);
    QVERIFY(window->checking());
    WindowRig::click(window->ui()->ButtonStop);
    // wait() counts only signals that come after it is called, so the check has to end in the
    // event loop and not inside the click on Stop.
    QVERIFY(ended.wait(5000));
    QVERIFY(!window->checking());
    const int found = window->ui()->TableResults->rowCount();
    // At least one row shows that results found before the stop are kept; fewer than ten shows
    // that the stop cut the check short.
    QVERIFY(found >= 1 && found < 10);
    QCOMPARE(window->listedResults().size(), std::size_t(found));
    QVERIFY(window->ui()->LabelStatus->text().startsWith("中止しました"));
    QCOMPARE(testing_support::readAll(rig.book), original);
    QCOMPARE(BookHistory(rig.book).versions().size(), std::size_t(0));
}

void TestCheckWindow::webArchive()
{
    WindowRig rig({.book = book(usual()), .editor = false});
    CheckWindow* window = checked(rig);
    QVERIFY(window);
    rig.desktop.calls.clear();
    window->ui()->TableResults->selectRow(1);
    WindowRig::click(window->ui()->ButtonArchive);
    // The address is the archive's prefix followed by the line's own URL, unencoded, and it is the
    // one desktop call the click makes.
    QCOMPARE(rig.desktop.calls, QStringList{"url:https://web.archive.org/web/" + server_.url("/gone404")});
}

// The window opens without a book. Start then gives a message and begins no check, so no quick
// options are needed.
void TestCheckWindow::noBookOpen()
{
    WindowRig rig({.editor = false});
    rig.launcher->openCheckWindow();
    CheckWindow* window = rig.launcher->checkWindow();
    QVERIFY(window);
    WindowRig::click(window->ui()->ButtonStart);
    QCOMPARE(rig.desktop.calls, QStringList{"message:ｱﾄﾞﾚｽ帳を開いてから確認して下さい"});
    QVERIFY(!window->checking());
}

// The .moc include below is needed because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestCheckWindow)
#include "tst_check_window.moc"
