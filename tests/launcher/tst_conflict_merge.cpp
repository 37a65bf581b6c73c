// The launcher offers to merge the conflict copies of a book it opens: it
// names them and asks; the window "同期の競合" then shows what each merge
// will do before anything is written, and the merge is one change that the
// editor's undo takes back.

#include "launcher/conflict_window.h"
#include "support/conflict_books.h"
#include "support/state_home.h"
#include "support/window_rig.h"
#include "ui_ConflictWindow.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <deque>
#include <functional>

using namespace testing_support;
using navoki::ConflictWindow;

namespace {

// Acts on each ConflictWindow shown from now on, in turn, once it shows.
class WindowActions {
public:
    // Taken from the front, one for each window. A window that finds none left is rejected, so one
    // the test did not expect cannot hold it up for good.
    std::deque<std::function<void(ConflictWindow&)>> actions;
    // Counts the windows rejected for want of an action too.
    int shown = 0;

    // openBook() comes back only after the conflict window has closed, so a test cannot act on the
    // window in its own sequence. The timer fires inside the window's event loop and does it
    // there.
    WindowActions()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start();
    }

private:
    void look()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<ConflictWindow*>(w);
            if (!window || !window->isVisible() || window->property("seen").toBool())
                continue;
            // Marked before the action runs, so a window that stays open is not counted or acted
            // on again at the next tick.
            window->setProperty("seen", true);
            ++shown;
            if (actions.empty()) {
                window->reject();
                continue;
            }
            auto act = std::move(actions.front());
            // Off the queue before it runs, so nothing the action sets off can find it there a
            // second time.
            actions.pop_front();
            act(*window);
            // A check that failed inside left the window open.
            if (window->isVisible() && QTest::currentTestFailed())
                window->reject();
        }
    }

    QTimer timer_;
};

QStringList rowsOf(const QListWidget* list)
{
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows << list->item(i)->text();
    return rows;
}

void clickMerge(ConflictWindow& w)
{
    QTest::mouseClick(w.ui()->ButtonMerge, Qt::LeftButton);
}

// The title is one letter and 23 spaces, followed by a URL whose host is the same letter in lower
// case, so each letter stands for one distinct line.
QByteArray entry(char title)
{
    return QByteArray(1, title) + QByteArray(23, ' ') + " http://" + QByteArray(1, title).toLower() + ".example/";
}

// One line for each letter, in order: "AX" gives a book of two lines.
QByteArray entries(const char* titles)
{
    QByteArrayList lines;
    for (const char* t = titles; *t; ++t)
        lines << entry(*t);
    return joinLines(lines);
}

// The merge has three sides. Against the base ABCDEF the book added X at the end and the copy put
// Y in the place of B, so the merged book has both changes: AYCDEFX.
const QByteArray kBase = entries("ABCDEF");
const QByteArray kBook = entries("ABCDEFX");
const QByteArray kCopy = entries("AYCDEF");
const QByteArray kMerged = entries("AYCDEFX");

// A rig whose book has its base in the history and a conflict copy beside it.
struct ConflictRig {
    WindowRig rig{WindowRig::Options{.book = kBase, .editor = false}};
    std::string copy;

    explicit ConflictRig(const QByteArray& copyBytes = kCopy)
    {
        // After this the file holds kBook and the history also knows kBase. The base is what tells
        // a line the copy deleted from one the book added: without it, X missing from the copy
        // could mean either.
        bookWithHistory(rig.book, {kBase, kBook});
        copy = syncthingCopy(rig.dir, 1);
        writeAll(copy, copyBytes);
    }
    // Kept apart from the constructor because the answers and window actions have to be in place
    // first: the question comes up while the book is being opened.
    void open() { rig.launcher->openBook(rig.book); }
};

}  // namespace

class TestConflictMerge : public QObject {
    Q_OBJECT
private slots:
    void askedThenShownThenMerged();
    void noOrCancelWritesNothing_data();
    void noOrCancelWritesNothing();
    void guardAsksASecondTime();
    void copyChangedWhileShownIsShownAgain();
    void noCopiesNoQuestion();

private:
    OwnStateHome home_;
};

void TestConflictMerge::askedThenShownThenMerged()
{
    ConflictRig r;
    WindowActions windows;
    QStringList coming, going, title;
    // A QVERIFY that fails in here leaves just the lambda, before the merge is clicked. The texts
    // and rows are therefore carried out and compared after open(), where a failure ends the test.
    windows.actions.push_back([&](ConflictWindow& w) {
        title << w.windowTitle() << w.ui()->LabelCopy->text();
        coming = rowsOf(w.ui()->ListComing);
        going = rowsOf(w.ui()->ListGoing);
        QVERIFY(w.ui()->LabelWarning->isHidden());
        clickMerge(w);
    });
    r.rig.desktop.confirmAnswers = {true};
    r.open();

    // This is the complete list of calls: losing one line of seven does not bring up the second
    // question that guardAsksASecondTime() meets.
    QCOMPARE(r.rig.desktop.calls,
             QStringList{QStringLiteral("confirm:このｱﾄﾞﾚｽ帳には、同期ソフトが作った競合コピーがあります:\n"
                                        "book.sync-conflict-20240101-120000-ABCDEF7.txt\n今、ｱﾄﾞﾚｽ帳に統合しますか?")});
    QCOMPARE(windows.shown, 1);
    QCOMPARE(title.value(0), QStringLiteral("同期の競合"));
    QVERIFY2(title.value(1).endsWith(QStringLiteral("book.sync-conflict-20240101-120000-ABCDEF7.txt")),
             qPrintable(title.value(1)));
    // Only what the copy changes is listed. X, which the book added itself, is in neither list.
    QCOMPARE(coming, QStringList{QString::fromLatin1(entry('Y'))});
    QCOMPARE(going, QStringList{QString::fromLatin1(entry('B'))});

    QCOMPARE(r.rig.fileBytes(), kMerged);
    // The merged copy is deleted, so the next opening has nothing to ask about.
    QVERIFY(!QFile::exists(QString::fromStdString(r.copy)));
    QCOMPARE(r.rig.launcherRows(7), cutLines(kMerged));
    // One change: one undo puts the book back as it was.
    QVERIFY(r.rig.state.session.undo());
    QCOMPARE(r.rig.fileBytes(), kBook);
}

void TestConflictMerge::noOrCancelWritesNothing_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("No to the question") << false;
    QTest::newRow("Cancel in the window") << true;
}

void TestConflictMerge::noOrCancelWritesNothing()
{
    QFETCH(bool, yes);
    ConflictRig r;
    WindowActions windows;
    // With No to the question no window comes up and this action stays unused, which is why the
    // count below is 0 for that row.
    windows.actions.push_back([](ConflictWindow& w) { QTest::mouseClick(w.ui()->ButtonCancel, Qt::LeftButton); });
    r.rig.desktop.confirmAnswers = {yes};
    r.open();
    QCOMPARE(windows.shown, yes ? 1 : 0);
    QCOMPARE(r.rig.fileBytes(), kBook);
    // The copy has to survive, as it still holds the line Y that the book lacks.
    QCOMPARE(readAll(r.copy), kCopy);
    QCOMPARE(r.rig.launcherRows(7), cutLines(kBook));
}

void TestConflictMerge::guardAsksASecondTime()
{
    // The copy deleted five of the six lines the base had.
    ConflictRig r(entries("A"));
    WindowActions windows;
    bool warned = false;
    windows.actions.push_back([&](ConflictWindow& w) {
        // The book has seven lines, and the copy lacks B to F of the base, which makes five of
        // seven. X is not counted as lost, because the base never had it.
        warned = !w.ui()->LabelWarning->isHidden() &&
                 w.ui()->LabelWarning->text().contains(QStringLiteral("7 行のうち 5 行がなくなります"));
        // No to the second question: the window stays.
        r.rig.desktop.confirmAnswers = {false, true};
        // The opening question has used up its answer by now, so the first click gets false and
        // leaves the window open, and the second gets true and merges.
        clickMerge(w);
        QVERIFY(w.isVisible());
        clickMerge(w);
    });
    r.rig.desktop.confirmAnswers = {true};
    r.open();
    QVERIFY(warned);
    QCOMPARE(r.rig.desktop.calls.filter(QStringLiteral("本当に統合しますか?")).size(), 2);
    // A is left from the base and X from the book; the five deletions are carried out once they
    // have been confirmed.
    QCOMPARE(r.rig.fileBytes(), entries("AX"));
}

void TestConflictMerge::copyChangedWhileShownIsShownAgain()
{
    ConflictRig r;
    WindowActions windows;
    QStringList secondComing;
    // Rewrites the copy after its changes have been shown. The click must not merge bytes the user
    // has not seen, so it ends in a message and a second window.
    windows.actions.push_back([&](ConflictWindow& w) {
        writeAll(r.copy, entries("AYCDEFZ"));
        clickMerge(w);
    });
    windows.actions.push_back([&](ConflictWindow& w) {
        secondComing = rowsOf(w.ui()->ListComing);
        clickMerge(w);
    });
    r.rig.desktop.confirmAnswers = {true};
    r.open();
    // The "seen" mark keeps a window from counting twice, so 2 means that a new ConflictWindow was
    // made and not the first one refilled.
    QCOMPARE(windows.shown, 2);
    QVERIFY2(r.rig.desktop.calls.contains(
                 QStringLiteral("message:表示している間に競合コピーが変わりました。もう一度読み直して表示します")),
             qPrintable(r.rig.desktop.calls.join('|')));
    QCOMPARE(secondComing, (QStringList{QString::fromLatin1(entry('Y')), QString::fromLatin1(entry('Z'))}));
    // Both sides added a line after F: the book's X comes first, then the copy's Z.
    QCOMPARE(r.rig.fileBytes(), entries("AYCDEFXZ"));
    QVERIFY(!QFile::exists(QString::fromStdString(r.copy)));
}

void TestConflictMerge::noCopiesNoQuestion()
{
    WindowRig rig(WindowRig::Options{.book = kBook, .editor = false});
    // The bytes are those of a conflict copy, but the name is not one a sync program gives, and no
    // question is asked.
    writeAll(rig.path("book (1).txt"), kCopy);
    rig.launcher->openBook(rig.book);
    QCOMPARE(rig.desktop.calls, QStringList{});
}

QTEST_MAIN(TestConflictMerge)
#include "tst_conflict_merge.moc"
