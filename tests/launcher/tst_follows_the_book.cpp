// The launcher's drop-down after changes that may shorten the book at once
// (undo, redo, restore, a whole-book edit): it lists exactly the book's
// lines and a blank row after them, and a confirmed line the book no longer
// has is no longer confirmed.

#include "state/book_session.h"
#include "store/book_history.h"
#include "support/entry_lines.h"
#include "support/state_home.h"
#include "support/window_rig.h"

#include <QtTest>

using namespace navoki;
using namespace testing_support;

namespace {

// Eight lines: the book's first three and the five an import adds.
const QByteArrayList kLines = fillerLines(8);

std::vector<std::string> linesFrom(int first, int last)
{
    std::vector<std::string> out;
    for (int i = first; i < last; ++i)
        out.push_back(kLines[i].toStdString());
    return out;
}

struct Launcher : OwnStateHome, WindowRig {
    explicit Launcher(int lines) : WindowRig({.book = bookBytes(kLines.mid(0, lines)), .editor = false}) {}

    Ui::TForm1* ui() const { return launcher->ui(); }
    BookSession& session() { return state.session; }

    void importFive()
    {
        QCOMPARE(session().importLines(book, [](std::string_view) { return linesFrom(3, 8); }), std::size_t(5));
    }
    void editToThree()
    {
        QVERIFY(session().editBook(book, Change{ChangeKind::Merge, {}}, [](std::string_view) {
            return std::optional<std::string>(bookBytes(kLines.mid(0, 3)).toStdString());
        }));
    }
    void confirm(int row)
    {
        ui()->ComboBox1->setCurrentIndex(row);
        QTest::mouseClick(ui()->SpButtonSelect, Qt::LeftButton);
        QCOMPARE(state.ChosenUrl, SplitEntryLine(kLines[row].toStdString()).url);
    }

    // The drop-down's first rows: the book's lines.
    void checkLists(int lines)
    {
        ChoiceList& rows = launcher->choiceList();
        QVERIFY(rows.count() >= lines);
        for (int i = 0; i < lines; ++i)
            QCOMPARE(rows.read(i), kLines[i].toStdString());
    }
    // All of the drop-down's rows: the book's lines, then the one blank row.
    void checkListsExactly(int lines)
    {
        checkLists(lines);
        ChoiceList& rows = launcher->choiceList();
        QCOMPARE(rows.count(), lines + 1);
        QCOMPARE(rows.read(lines), std::string(" "));
        QCOMPARE(rows.chosenIndex(), -1);
    }
};

}  // namespace

class TestFollowsTheBook : public QObject {
    Q_OBJECT
private slots:
    void shorteningChange_data();
    void shorteningChange();
};

void TestFollowsTheBook::shorteningChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("confirmed");  // the row confirmed before the change
    QTest::addColumn<bool>("kept");      // whether the book still has that line after it

    for (const char* change : {"undo of an import", "redo of an edit", "restore", "edit"}) {
        QTest::addRow("%s, a line it drops confirmed", change) << change << 6 << false;
        QTest::addRow("%s, a line it keeps confirmed", change) << change << 1 << true;
    }
}

void TestFollowsTheBook::shorteningChange()
{
    QFETCH(QString, change);
    QFETCH(int, confirmed);
    QFETCH(bool, kept);

    // Every case has the eight-line book open, the confirmed line picked,
    // before the change that leaves three.
    Launcher l(change == "redo of an edit" || change == "edit" ? 8 : 3);
    if (change == "undo of an import" || change == "restore")
        l.importFive();
    if (change == "redo of an edit") {
        l.editToThree();
        QVERIFY(l.session().undo());
    }
    l.checkLists(8);
    l.confirm(confirmed);
    l.desktop.calls.clear();

    if (change == "undo of an import")
        QVERIFY(l.session().undo());
    else if (change == "redo of an edit")
        QVERIFY(l.session().redo());
    else if (change == "restore")
        l.session().restore(1);
    else
        l.editToThree();
    QCOMPARE(l.session().book().EntryCount, 3);

    l.checkListsExactly(3);
    const std::string url = SplitEntryLine(kLines[confirmed].toStdString()).url;
    QCOMPARE(l.state.ChosenUrl, kept ? url : std::string());
    QCOMPARE(l.ui()->SpButtonExec->isEnabled(), kept);
    QCOMPARE(l.ui()->Memo1->toPlainText(), QString());
    QCOMPARE(l.ui()->Memo2->toPlainText(), QString());
    QTest::mouseClick(l.ui()->SpButtonExec, Qt::LeftButton);
    QCOMPARE(l.desktop.calls, kept ? QStringList{"url:" + QString::fromStdString(url)} : QStringList());

    // "③ 確定" of a row makes access work again.
    l.confirm(2);
    QVERIFY(l.ui()->SpButtonExec->isEnabled());
}

QTEST_MAIN(TestFollowsTheBook)
#include "tst_follows_the_book.moc"
