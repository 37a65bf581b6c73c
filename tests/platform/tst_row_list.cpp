/*
 * Exercises the list classes that keep each row as a byte string while the Qt widget shows its
 * decoded text, then the error guard, the application title and the encoding of addresses to open.
 * Table-driven tests fetch their values from the slot with the same name plus _data, which Qt Test
 * runs first. Widgets, wrappers and the scripted desktop are local to each run, so no state passes
 * from one row or test to the next. The wrappers take a pointer to a widget on the stack, declared
 * before them so that it outlives them.
 */
#include "platform/desktop.h"
#include "platform/guard.h"
#include "platform/row_list.h"
#include "store/io_error.h"
#include "support/scripted_desktop.h"

#include <QComboBox>
#include <QtTest>

using namespace navoki;

namespace {

// Reads through RowList and not the widget, so the comparison sees the stored bytes. They are
// taken as UTF-8, which suits the ASCII rows of operations().
QStringList texts(const RowList& rows)
{
    QStringList out;
    for (int i = 0; i < rows.count(); ++i)
        out << QString::fromStdString(rows.read(i));
    return out;
}

}  // namespace

class TestRowList : public QObject {
    Q_OBJECT
private slots:
    void operations_data();
    void operations();
    void rowsKeepTheirBytes();
    void writeKeepsSelection();
    void mouseButtons();
    void choiceList();
    void guardShowsErrors_data();
    void guardShowsErrors();
    void applicationTitleFollowsProgramName();
    void urlForOpening_data();
    void urlForOpening();
};

// Each case starts from the rows A B C D E F and runs one operation.
void TestRowList::operations_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("a");
    // Only move uses this; the other operations carry a filler 0.
    QTest::addColumn<int>("b");
    QTest::addColumn<QString>("after");
    // The exception's text, or empty when the operation must not throw.
    QTest::addColumn<QString>("error");

    // The target counts in the list once the row is out: C leaves ABDEF, and position 5 is then
    // its end, giving ABDEFC.
    QTest::newRow("move 2 to 5") << "move" << 2 << 5 << "ABDEFC" << "";
    QTest::newRow("move 5 to 2") << "move" << 5 << 2 << "ABFCDE" << "";
    QTest::newRow("move onto itself") << "move" << 3 << 3 << "ABCDEF" << "";
    QTest::newRow("move to the end") << "move" << 0 << 5 << "BCDEFA" << "";
    // A missing source row is refused before anything is taken out, so all six rows stay. The
    // number in the message is the index asked for.
    QTest::newRow("move from a missing row") << "move" << 6 << 1 << "ABCDEF"
                                             << "ﾘｽﾄのｲﾝﾃﾞｯｸｽが範囲を超えています (6)";
    // The row is taken out before the target is tried: without B five rows remain, 6 lies past
    // their end, and the insertion fails with B already gone.
    QTest::newRow("move past the shortened end") << "move" << 1 << 6 << "ACDEF" << "行を挿入できません";
    QTest::newRow("delete 1") << "delete" << 1 << 0 << "ACDEF" << "";
    // Removing a row outside the list is silent, while reading or writing one throws.
    QTest::newRow("delete missing row: nothing") << "delete" << 6 << 0 << "ABCDEF" << "";
    QTest::newRow("delete -1: nothing") << "delete" << -1 << 0 << "ABCDEF" << "";
    QTest::newRow("write 2") << "write" << 2 << 0 << "ABxDEF" << "";
    QTest::newRow("write 6 fails") << "write" << 6 << 0 << "ABCDEF" << "ﾘｽﾄのｲﾝﾃﾞｯｸｽが範囲を超えています (6)";
    QTest::newRow("read -1 fails") << "read" << -1 << 0 << "ABCDEF" << "ﾘｽﾄのｲﾝﾃﾞｯｸｽが範囲を超えています (-1)";
}

void TestRowList::operations()
{
    QFETCH(QString, op);
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(QString, after);
    QFETCH(QString, error);

    QListWidget widget;
    RowList rows(&widget);
    // The rows must exist before they are written, since write throws at an index equal to the
    // count and does not append.
    rows.setRowCount(6);
    for (int i = 0; i < 6; ++i)
        rows.write(i, std::string(1, char('A' + i)));

    QString got;
    try {
        if (op == "move")
            rows.move(a, b);
        else if (op == "delete")
            rows.remove(a);
        else if (op == "write")
            rows.write(a, "x");
        else
            (void)rows.read(a);
    } catch (const std::exception& e) {
        got = QString::fromUtf8(e.what());
    }
    // Both checks run whether or not the operation threw, so a failing one is also held to the
    // rows it leaves behind.
    QCOMPARE(got, error);
    QCOMPARE(texts(rows).join(QString()), after);
}

void TestRowList::rowsKeepTheirBytes()
{
    QListWidget widget;
    RowList rows(&widget);
    rows.setRowCount(100);
    // A lead byte with an unassigned trail byte, a byte that is no Shift-JIS,
    // a NUL.
    const std::string odd = std::string("abc\x88", 4) + std::string("\x80\xff\0z", 4);
    // The explicit lengths in `odd` keep its NUL, where a plain literal would end the string.
    // Moving the row then shows that the bytes travel with it.
    rows.write(99, odd);
    rows.move(99, 0);
    QCOMPARE(rows.read(0), odd);
    // The eight bytes show as seven characters: 88 80 becomes one U+FFFD and FF another. The text
    // alone could not give the bytes back, so read must not rely on it.
    QCOMPARE(widget.item(0)->text(), QString("abc\uFFFD\uFFFD") + QChar(0) + "z");
    QCOMPARE(rows.count(), 100);

    // The bound follows the current count: 100 is refused with 100 rows, and 99, valid a moment
    // ago, is refused once a row is removed.
    QVERIFY_THROWS_EXCEPTION(ListIndexError, rows.write(100, "x"));
    rows.remove(0);
    QCOMPARE(rows.count(), 99);
    QVERIFY_THROWS_EXCEPTION(ListIndexError, rows.write(99, "x"));
}

void TestRowList::writeKeepsSelection()
{
    QListWidget widget;
    RowList rows(&widget);
    rows.setRowCount(10);
    QCOMPARE(rows.selectedIndex(), -1);
    widget.setCurrentRow(5);
    // The loop also rewrites the selected row 5, so a write that disturbs the current item would
    // show up here.
    for (int i = 0; i < 10; ++i)
        rows.write(i, "row");
    QCOMPARE(rows.selectedIndex(), 5);
}

void TestRowList::mouseButtons()
{
    RowListWidget widget;
    RowList rows(&widget);
    rows.setItemHeight(13);
    rows.setRowCount(20);
    widget.resize(300, 200);
    widget.show();
    // The clicks need a laid-out window. At 13 pixels a row, row 7 spans about 91 to 104, inside
    // the height of 200, so no scrolling is needed.
    QVERIFY(QTest::qWaitForWindowExposed(&widget));

    // The selection is read inside the handler, so each pair records what was selected when the
    // signal came, not after the click had ended.
    QList<QPair<Qt::MouseButton, int>> seen;
    QObject::connect(&widget, &RowListWidget::mouseDown,
                     [&](Qt::MouseButton b) { seen.append({b, rows.selectedIndex()}); });

    // visualItemRect gives viewport coordinates, which is why the clicks go to the viewport and
    // not to the widget.
    const QPoint row3 = widget.visualItemRect(widget.item(3)).center();
    const QPoint row7 = widget.visualItemRect(widget.item(7)).center();
    QCOMPARE(widget.visualItemRect(widget.item(3)).height(), 13);

    // A right press with nothing selected leaves nothing selected.
    QTest::mouseClick(widget.viewport(), Qt::RightButton, {}, row3);
    // A left press selects first, then the handler runs.
    QTest::mouseClick(widget.viewport(), Qt::LeftButton, {}, row3);
    // A right press elsewhere keeps the selection where it was.
    QTest::mouseClick(widget.viewport(), Qt::RightButton, {}, row7);
    QTest::mouseClick(widget.viewport(), Qt::MiddleButton, {}, row7);

    const QList<QPair<Qt::MouseButton, int>> expected{
        {Qt::RightButton, -1}, {Qt::LeftButton, 3}, {Qt::RightButton, 3}, {Qt::MiddleButton, 3}};
    QCOMPARE(seen, expected);
}

void TestRowList::choiceList()
{
    QComboBox combo;
    // Only an editable combo box can show text that is not one of its entries, as "prompt" is
    // below.
    combo.setEditable(true);
    ChoiceList list(&combo);
    list.write(0, "zero");
    list.write(1, "one");
    QCOMPARE(list.count(), 2);
    list.write(0, "ZERO");  // replaces
    list.write(2, "two");   // adds at the end
    QCOMPARE(list.count(), 3);
    // An index equal to the count appends, as 2 did with two entries. With three entries 4 would
    // leave a gap, so it throws.
    QVERIFY_THROWS_EXCEPTION(ListIndexError, list.write(4, "gap"));
    QCOMPARE(list.read(0), std::string("ZERO"));

    // An entry is chosen first, so that setFieldText has a choice to clear; the text fills the
    // field without becoming an entry.
    combo.setCurrentIndex(1);
    list.setFieldText("prompt");
    QCOMPARE(list.chosenIndex(), -1);
    QCOMPARE(combo.currentText(), QString("prompt"));
    QCOMPARE(list.count(), 3);

    // 83 41 is one katakana and 88 a lead byte with nothing after it: the entry shows U+FFFD
    // there, yet read returns all three bytes.
    const std::string bytes("\x83\x41\x88", 3);
    list.write(1, bytes);
    QCOMPARE(list.read(1), bytes);
    QCOMPARE(combo.itemText(1), QString("ア\uFFFD"));
}

void TestRowList::guardShowsErrors_data()
{
    // Selects the exception thrown by the switch in guardShowsErrors(); 4 throws nothing.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown");
    // The full stop depends on the message and not on the type: this row and the next both throw
    // IoError.
    QTest::newRow("file not found gets a full stop") << 0 << "error:ﾌｧｲﾙが見つかりません.";
    QTest::newRow("general form has none") << 1 << "error:I/O ｴﾗｰ (112)";
    QTest::newRow("list index error has none") << 2 << "error:ﾘｽﾄのｲﾝﾃﾞｯｸｽが範囲を超えています (-1)";
    QTest::newRow("insertion error gets one") << 3 << "error:行を挿入できません.";
    QTest::newRow("no error, nothing shown") << 4 << "";
}

void TestRowList::guardShowsErrors()
{
    QFETCH(int, kind);
    QFETCH(QString, shown);
    testing_support::ScriptedDesktop desktop;
    bool after = false;
    // The guard must keep the exception from leaving, or the test itself would fail. A throw skips
    // the rest of the action, so `after` becomes true only for kind 4.
    runGuarded(desktop, nullptr, [&] {
        switch (kind) {
        case 0: throw IoError(2);
        case 1: throw IoError(112);
        case 2: throw ListIndexError(-1);
        case 3: throw ListInsertError();
        default: break;
        }
        after = true;
    });
    // All calls are joined, so a second message would fail the comparison too.
    QCOMPARE(desktop.calls.join(QString()), shown);
    QCOMPARE(after, kind == 4);
}

// The expected title is tied to the executable's name, so renaming the test target breaks this
// test.
void TestRowList::applicationTitleFollowsProgramName()
{
    // This program is "test_platform_row_list": the name up to its first full
    // stop, the letters after the first in lower case.
    QCOMPARE(applicationTitle(), QString("test_platform_row_list"));
}

void TestRowList::urlForOpening_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("no scheme: a web address") << "www.example.com" << QByteArray("http://www.example.com");
    QTest::newRow("tilde kept") << "http://example.jp/~user/" << QByteArray("http://example.jp/~user/");
    QTest::newRow("Japanese path as UTF-8")
        << "http://example.jp/検索" << QByteArray("http://example.jp/%E6%A4%9C%E7%B4%A2");
    QTest::newRow("https with query") << "https://a.jp/?q=1&r=~" << QByteArray("https://a.jp/?q=1&r=~");
}

void TestRowList::urlForOpening()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);
    // The qualified name is needed because the slot of the same name hides the function here.
    // toEncoded() makes percent-encoding visible: 検 must appear as %E6%A4%9C.
    QCOMPARE(navoki::urlForOpening(text).toEncoded(), encoded);
}

// Creates a QApplication, which widgets require.
QTEST_MAIN(TestRowList)
#include "tst_row_list.moc"
