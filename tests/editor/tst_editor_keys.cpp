// The editor's keyboard shortcuts on the real window: each key does what a
// click on its button does, a disabled button's key does nothing, the edit
// fields keep their own keys, the list picks its selected row with Return or
// Space, and every control has a name for assistive technology.

#include "platform/forms.h"
#include "platform/keyboard_access.h"
#include "store/entry_line.h"
#include "support/input_method.h"
#include "support/window_rig.h"

#include <QtTest>

#include <QAccessible>
#include <QClipboard>
#include <QGroupBox>

using namespace navoki;
using testing_support::commit;
using testing_support::compose;

namespace {

QByteArray entry(const char* title)
{
    // A copy, because the padding changes the string in place and the address below still needs
    // the bare title.
    std::string t = title;
    padTitleField(t);
    return QByteArray::fromStdString(BuildEntryLine(t, std::string("http://example.com/") + title));
}

// A launcher on a four-line book, and an editor window opened on it, active.
struct Session : testing_support::WindowRig {
    // The titles are out of order on purpose: row 0 is D, row 1 B, row 2 C and row 3 A, so a sort
    // has something to change. The row numbers in the test tables count on this order.
    Session()
        : WindowRig({.book = testing_support::bookBytes({entry("D"), entry("B"), entry("C"), entry("A")}),
                     .showEditor = Show::Active})
    {
    }

    Ui::TForm2& ui() { return *editor->ui(); }
    // Looks a control up by its object name. The result is null when no child has that name and
    // type, and the callers here mostly use it unchecked, so a renamed control must be renamed in
    // the tables too.
    template <typename T = QWidget>
    T* widget(const QString& name) { return editor->findChild<T*>(name); }

    // Runs the steps a test prepares with the mouse: "click:<button>",
    // "row:<n>", "select:<n>" (the row selected, not picked),
    // "type:<field>:<text>", "clip:<text>", "yes", "save".
    void prepare(const QStringList& steps)
    {
        for (const QString& step : steps) {
            const QString what = step.section(QLatin1Char(':'), 0, 0);
            const QString arg = step.section(QLatin1Char(':'), 1);
            if (what == QLatin1String("click"))
                click(widget(arg));
            else if (what == QLatin1String("row"))
                clickRow(arg.toInt());
            else if (what == QLatin1String("select"))
                ui().ListBox1->setCurrentRow(arg.toInt());
            else if (what == QLatin1String("type"))
                QTest::keyClicks(widget(arg.section(QLatin1Char(':'), 0, 0)), arg.section(QLatin1Char(':'), 1));
            else if (what == QLatin1String("clip"))
                QGuiApplication::clipboard()->setText(arg);
            else if (what == QLatin1String("yes"))
                desktop.confirmAnswers.push_back(true);
            else if (what == QLatin1String("save"))
                desktop.saveAnswers.push_back(QString::fromStdString(book));
        }
    }

    // Everything a command can change that a user or the book can see.
    QStringList snapshot()
    {
        // Each line starts with a label, so a failed comparison shows what differed. Focus, the
        // selected row and the clipboard are not recorded: a click and a key may leave those
        // different and still count as equal.
        QStringList s;
        // Hex keeps every byte of the book visible and comparable, whatever its encoding.
        s << "book:" + QString::fromLatin1(fileBytes().toHex());
        s << "calls:" + desktop.calls.join(QLatin1Char('|'));
        const EditorState& e = state.editor;
        // One digit per flag, in the order delete, move, waiting for source, waiting for target.
        // With all of them off the line reads "modes:0000".
        s << QStringLiteral("modes:%1%2%3%4").arg(e.DeleteMode).arg(e.MoveMode).arg(e.MoveWaitSource).arg(e.MoveWaitTarget);
        // The search covers all descendants. Two windows built the same way give them in the same
        // order, so snapshots from different sessions can be compared line by line.
        for (QWidget* w : editor->findChildren<QWidget*>()) {
            // Unnamed widgets and those Qt creates for itself, whose names start with "qt_", are
            // not controls of the form.
            if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")))
                continue;
            // Stays empty for anything but a label or an edit field, so a button adds only its
            // name and whether it is enabled.
            QString shown;
            if (auto* label = qobject_cast<QLabel*>(w))
                shown = label->text();
            else if (auto* edit = qobject_cast<QLineEdit*>(w))
                shown = edit->text();
            // The shown text goes in last: a percent sign followed by a digit in it would
            // otherwise be taken as a place marker by a later arg().
            s << QStringLiteral("%1:%2:%3").arg(w->objectName()).arg(w->isEnabled()).arg(shown);
        }
        // Five rows cover the four entries of the book and one more; a shorter list stops at its
        // own end.
        for (int i = 0; i < 5 && i < ui().ListBox1->count(); ++i)
            s << "row:" + ui().ListBox1->item(i)->text();
        for (const QString& text : launcherTexts())
            s << "choice:" + text;
        // Each run has a folder of its own.
        s.replaceInStrings(dir.path(), QStringLiteral("<dir>"));
        return s;
    }

    // Gives `name` the focus and presses the key there.
    void press(const QString& name, Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        // The window has to be active before this is called, or setFocus() does not give the
        // widget the keyboard focus and window shortcuts do not fire. The tests that press keys
        // wait for that first.
        QWidget* w = widget(name);
        w->setFocus();
        QTest::keyClick(w, key, modifiers);
    }
};

// Typed as Qt::KeyboardModifiers, not as the bare enum, because a value streamed into a test row
// must have exactly the type of its column. The rows without a modifier write
// Qt::KeyboardModifiers() for the same reason.
const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;

}  // namespace

// Qt Test runs each slot once for every row its "_data" partner adds. Each run builds its own
// Session, so no row depends on what another did to the book or the window.
class TestEditorKeys : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test, so the substitutions are in place before any window is
    // built.
    void initTestCase() { installFontSubstitutions(); }
    void keyDoesWhatTheButtonDoes_data();
    void keyDoesWhatTheButtonDoes();
    void disabledButtonsKeyDoesNothing_data();
    void disabledButtonsKeyDoesNothing();
    void listKeysPickTheSelectedRow_data();
    void listKeysPickTheSelectedRow();
    void fieldsKeepTheirKeys_data();
    void fieldsKeepTheirKeys();
    void noCommandWhileComposing_data();
    void noCommandWhileComposing();
    void accessibleNames_data();
    void accessibleNames();
};

void TestEditorKeys::keyDoesWhatTheButtonDoes_data()
{
    // The steps in "before" bring the window to a state where the button is enabled. "focus" is
    // the control that has the keyboard when the key is pressed; it varies between the list and
    // the edit fields, as the shortcuts must work from each.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("focus");

    QTest::newRow("paste") << QStringList{"clip:http://new.example/"} << "SpButtonPaste" << int(Qt::Key_V) << ctrlShift << "EditURL";
    // The "save" step queues the answer for the save question ahead of time, since the question
    // comes up only while the command runs.
    QTest::newRow("save") << QStringList{"clip:http://new.example/", "click:SpButtonPaste", "type:EditTitle:New", "save"}
                          << "SpButtonSave" << int(Qt::Key_S) << ctrl << "EditTitle";
    QTest::newRow("start delete") << QStringList{} << "SpButtonDeleteStart" << int(Qt::Key_R) << ctrl << "ListBox1";
    // Row 1 (B) is picked for deletion, and "yes" waits in the queue for the confirmation.
    QTest::newRow("delete") << QStringList{"click:SpButtonDeleteStart", "row:1", "yes"}
                            << "SpButtonDeleteExec" << int(Qt::Key_R) << ctrlShift << "ListBox1";
    // Esc serves both cancel buttons. Here the delete mode is on, so it has to act as that one's
    // button; the move has its own row below.
    QTest::newRow("cancel the delete") << QStringList{"click:SpButtonDeleteStart", "row:1"}
                                       << "SpButtonDeleteCancel" << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << "ListBox1";
    QTest::newRow("start move") << QStringList{} << "SpButtonMoveStart" << int(Qt::Key_M) << ctrl << "EditTitle";
    // The first click picks the source, row 0 (D), and the second the target, row 2 (C), so the
    // order of the two steps matters.
    QTest::newRow("move") << QStringList{"click:SpButtonMoveStart", "row:0", "row:2", "yes"}
                          << "SpButtonMoveExec" << int(Qt::Key_M) << ctrlShift << "ListBox1";
    QTest::newRow("cancel the move") << QStringList{"click:SpButtonMoveStart", "row:0"}
                                     << "SpButtonMoveCancel" << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << "EditURL";
    QTest::newRow("sort") << QStringList{"yes"} << "SpButtonSortExec" << int(Qt::Key_S) << ctrlShift << "ListBox1";
    // No "yes" is queued here. The click must still change the snapshot, or the check on the
    // button itself fails.
    QTest::newRow("sort, answered no") << QStringList{} << "SpButtonSortExec" << int(Qt::Key_S) << ctrlShift << "EditTitle";
}

void TestEditorKeys::keyDoesWhatTheButtonDoes()
{
    QFETCH(QStringList, before);
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, focus);

    // Once with the mouse, once with the key, each on a fresh book and window.
    QStringList byMouse, byKey, untouched;
    {
        // The inner block ends this session before the next one starts, so the two windows never
        // exist side by side.
        Session s;
        s.prepare(before);
        // Taken after the preparation, so the difference from byMouse is the work of the click
        // alone.
        untouched = s.snapshot();
        QTest::mouseClick(s.widget(button), Qt::LeftButton);
        byMouse = s.snapshot();
    }
    {
        Session s;
        QVERIFY(QTest::qWaitForWindowActive(s.editor.get()));
        s.prepare(before);
        s.press(focus, Qt::Key(key), modifiers);
        byKey = s.snapshot();
    }
    // Without this check, a button and a key that both do nothing would compare equal and the test
    // would pass.
    QVERIFY2(byMouse != untouched, "the button itself did nothing here");
    QCOMPARE(byKey, byMouse);
}

void TestEditorKeys::disabledButtonsKeyDoesNothing_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("disabled");

    QTest::newRow("save before a paste") << QStringList{} << int(Qt::Key_S) << ctrl << "SpButtonSave";
    // The delete mode is on but no row is picked, so the button that carries out the delete is
    // still disabled.
    QTest::newRow("delete before a pick") << QStringList{"click:SpButtonDeleteStart"} << int(Qt::Key_R) << ctrlShift << "SpButtonDeleteExec";
    // Only the source is picked; the move still lacks its target.
    QTest::newRow("move before a pick") << QStringList{"click:SpButtonMoveStart", "row:0"} << int(Qt::Key_M) << ctrlShift << "SpButtonMoveExec";
    QTest::newRow("cancel with nothing to cancel") << QStringList{} << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << "SpButtonMoveCancel";
}

void TestEditorKeys::disabledButtonsKeyDoesNothing()
{
    QFETCH(QStringList, before);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, disabled);
    Session s;
    QVERIFY(QTest::qWaitForWindowActive(s.editor.get()));
    s.prepare(before);
    // Checks the premise of the row. With the button enabled, the key would have a reason to act
    // and the comparison below would mean nothing.
    QVERIFY(!s.widget(disabled)->isEnabled());
    s.desktop.calls.clear();
    const QStringList untouched = s.snapshot();
    // The list gets the key, not an edit field, so no text editing can change the snapshot.
    s.press(QStringLiteral("ListBox1"), Qt::Key(key), modifiers);
    QCOMPARE(s.snapshot(), untouched);
    // Esc closes an ordinary Qt dialog. The snapshot would not show that, so it is checked
    // separately.
    QVERIFY(s.editor->isVisible());
}

void TestEditorKeys::listKeysPickTheSelectedRow_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("key");
    QTest::newRow("Return, deleting") << QStringList{"click:SpButtonDeleteStart"} << int(Qt::Key_Return);
    // Key_Enter is the key on the numeric keypad and Key_Return the main one. Qt reports them as
    // different keys, so both are tried.
    QTest::newRow("Enter, moving") << QStringList{"click:SpButtonMoveStart"} << int(Qt::Key_Enter);
    QTest::newRow("Space, moving") << QStringList{"click:SpButtonMoveStart"} << int(Qt::Key_Space);
    // No mode on: the reminder, as after a click.
    QTest::newRow("Return, no mode") << QStringList{} << int(Qt::Key_Return);
}

void TestEditorKeys::listKeysPickTheSelectedRow()
{
    QFETCH(QStringList, before);
    QFETCH(int, key);
    // Row 2 is C. It is neither the first nor the last row, so a key that picked the current row
    // wrongly at either end would show up.
    const int row = 2;

    QStringList byMouse, byKey;
    {
        Session s;
        s.prepare(before);
        s.clickRow(row);
        byMouse = s.snapshot();
    }
    {
        Session s;
        QVERIFY(QTest::qWaitForWindowActive(s.editor.get()));
        s.prepare(before);
        QListWidget* list = s.ui().ListBox1;
        list->setFocus();
        // The list starts with the first row current, not selected.
        for (int i = 0; i < row; ++i)
            QTest::keyClick(list, Qt::Key_Down);
        // From row 0, two presses of Down give 1 and then 2. This makes sure the key below acts on
        // the same row the mouse clicked.
        QCOMPARE(s.editor->rows().selectedIndex(), row);
        // The arrow keys alone pick nothing.
        QCOMPARE(s.desktop.calls, QStringList());
        // Both labels still empty means that moving the selection has not picked a row for the
        // delete or the move.
        QCOMPARE(s.ui().LabelDelFName->text(), QString());
        QCOMPARE(s.ui().LabelMove1->text(), QString());
        QTest::keyClick(list, Qt::Key(key));
        byKey = s.snapshot();
    }
    QCOMPARE(byKey, byMouse);
}

void TestEditorKeys::fieldsKeepTheirKeys_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("clipboard");
    // A sequence can hold several key presses, sent one after another: "Ctrl+A, X" selects
    // everything and then types x.
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("after");

    // The cursor is at the end after typing, so "cd" lands behind "ab". Ctrl+V has to stay the
    // field's own paste; the command is on Ctrl+Shift+V.
    QTest::newRow("Ctrl+V pastes into the title") << "EditTitle" << "ab" << "cd" << QKeySequence("Ctrl+V") << "abcd";
    QTest::newRow("Ctrl+A selects, typing replaces") << "EditURL" << "http://a/" << "" << QKeySequence("Ctrl+A, X") << "x";
    // The typed letters are undone as one step, so a single Ctrl+Z takes "ab" back to nothing.
    QTest::newRow("Ctrl+Z undoes") << "EditTitle" << "ab" << "" << QKeySequence("Ctrl+Z") << "";
    QTest::newRow("Ctrl+X cuts") << "EditURL" << "http://a/" << "" << QKeySequence("Ctrl+A, Ctrl+X") << "";
}

void TestEditorKeys::fieldsKeepTheirKeys()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, clipboard);
    QFETCH(QKeySequence, keys);
    QFETCH(QString, after);
    Session s;
    QVERIFY(QTest::qWaitForWindowActive(s.editor.get()));
    QGuiApplication::clipboard()->setText(clipboard);
    auto* edit = s.widget<QLineEdit>(field);
    edit->setFocus();
    QTest::keyClicks(edit, text);
    // Remembers the field not under test, to prove later that the keys left it alone.
    const QString otherField = field == QLatin1String("EditURL") ? s.ui().EditTitle->text() : s.ui().EditURL->text();
    QTest::keySequence(edit, keys);
    QCOMPARE(edit->text(), after);
    // No command ran: the paste button would have filled the URL field.
    QCOMPARE(field == QLatin1String("EditURL") ? s.ui().EditTitle->text() : s.ui().EditURL->text(), otherField);
    // This test prepares nothing with the mouse, so any call recorded here would come from the
    // keys.
    QCOMPARE(s.desktop.calls, QStringList());
    QVERIFY(!s.state.editor.DeleteMode && !s.state.editor.MoveMode);
}

void TestEditorKeys::noCommandWhileComposing_data()
{
    // "field" is where the text is being composed and "focus" is where the key is pressed. They
    // differ only in the two list rows at the end.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");

    // The steps make each command ready to run. That matters for the second press, which must have
    // an effect once the text is committed.
    QTest::newRow("Ctrl+Shift+V paste, in the URL field") << QStringList{"clip:http://new.example/"}
                                                          << "EditURL" << "EditURL" << int(Qt::Key_V) << ctrlShift;
    QTest::newRow("Ctrl+S save, in the title") << QStringList{"clip:http://new.example/", "click:SpButtonPaste", "type:EditTitle:New", "save"}
                                               << "EditTitle" << "EditTitle" << int(Qt::Key_S) << ctrl;
    QTest::newRow("Ctrl+R start delete, in the title") << QStringList{} << "EditTitle" << "EditTitle" << int(Qt::Key_R) << ctrl;
    QTest::newRow("Ctrl+Shift+R delete, in the URL field") << QStringList{"click:SpButtonDeleteStart", "row:1", "yes"}
                                                           << "EditURL" << "EditURL" << int(Qt::Key_R) << ctrlShift;
    QTest::newRow("Ctrl+M start move, in the URL field") << QStringList{} << "EditURL" << "EditURL" << int(Qt::Key_M) << ctrl;
    QTest::newRow("Ctrl+Shift+M move, in the title") << QStringList{"click:SpButtonMoveStart", "row:0", "row:2", "yes"}
                                                     << "EditTitle" << "EditTitle" << int(Qt::Key_M) << ctrlShift;
    QTest::newRow("Esc cancel, in the title") << QStringList{"click:SpButtonMoveStart", "row:0"}
                                              << "EditTitle" << "EditTitle" << int(Qt::Key_Escape) << Qt::KeyboardModifiers();
    QTest::newRow("Ctrl+Shift+S sort, in the title") << QStringList{"yes"} << "EditTitle" << "EditTitle" << int(Qt::Key_S) << ctrlShift;
    // The input method still holds the text when the list has the focus.
    QTest::newRow("Return in the list, in the title") << QStringList{"click:SpButtonDeleteStart", "select:2"}
                                                      << "EditTitle" << "ListBox1" << int(Qt::Key_Return) << Qt::KeyboardModifiers();
    // "select" and not "row": a click would already pick the row and leave the key nothing to do.
    QTest::newRow("Space in the list, in the URL field") << QStringList{"click:SpButtonMoveStart", "select:1"}
                                                         << "EditURL" << "ListBox1" << int(Qt::Key_Space) << Qt::KeyboardModifiers();
}

// While an input method holds uncommitted text, its keys are the input
// method's: no command acts on them. Once the text is committed, they work.
void TestEditorKeys::noCommandWhileComposing()
{
    QFETCH(QStringList, before);
    QFETCH(QString, field);
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    Session s;
    QVERIFY(QTest::qWaitForWindowActive(s.editor.get()));
    // Answers queued here must survive the first press, which runs no command, and are then there
    // for the second.
    s.prepare(before);
    s.desktop.calls.clear();
    QVERIFY(compose(s.widget(field), QStringLiteral("なぼき")));
    // Taken while the text is being composed, so the composition itself does not count as a
    // change.
    const QStringList untouched = s.snapshot();
    s.press(focus, Qt::Key(key), modifiers);
    QCOMPARE(s.snapshot(), untouched);
    QVERIFY(s.editor->isVisible());

    QVERIFY(commit(s.widget(field), QStringLiteral("ナボキ")));
    // Makes sure the composition is over for the whole window, so the second press tests the key
    // in its normal state.
    QVERIFY(!composing(s.editor.get()));
    const QStringList committed = s.snapshot();
    QVERIFY(committed != untouched);  // the text went into the field
    s.press(focus, Qt::Key(key), modifiers);
    // Only checks that something changed. Whether it is the right change is the business of
    // keyDoesWhatTheButtonDoes and listKeysPickTheSelectedRow.
    QVERIFY2(s.snapshot() != committed, "the key does nothing once the text is committed");
}

void TestEditorKeys::accessibleNames_data()
{
    // The row's tag is the object name of the control. The descriptions of the buttons end with
    // their shortcut in brackets, so a changed shortcut has to be changed here as well.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    QTest::newRow("SpButtonPaste") << "① 貼り付け" << "アドレス（ＵＲＬ）をアドレス帳に登録保存（Ctrl+Shift+V）";
    QTest::newRow("SpButtonSave") << "③ 保存" << "アドレス（ＵＲＬ）をアドレス帳に登録保存（Ctrl+S）";
    QTest::newRow("SpButtonDeleteStart") << "① 削除開始" << "削除（Ctrl+R）";
    QTest::newRow("SpButtonDeleteCancel") << "キャンセル" << "削除（Esc）";
    QTest::newRow("SpButtonDeleteExec") << "③ 削除実行" << "削除（Ctrl+Shift+R）";
    QTest::newRow("SpButtonMoveStart") << "① 並替開始" << "並び替え（Ctrl+M）";
    QTest::newRow("SpButtonMoveCancel") << "キャンセル" << "並び替え（Esc）";
    QTest::newRow("SpButtonMoveExec") << "④ 並替実行" << "並び替え（Ctrl+Shift+M）";
    QTest::newRow("SpButtonSortExec") << "ソート実行" << "ソート（昇順）（Ctrl+Shift+S）";
    QTest::newRow("EditTitle") << "アドレスのタイトル" << "※タイトルの長さは、全角で１２文字以内（半角文字が混在しても可）";
    QTest::newRow("EditURL") << "保存するアドレス" << "";
    QTest::newRow("ListBox1") << "アドレス一覧" << "行をｸﾘｯｸして選ぶ（Return, Space）";
    QTest::newRow("GroupBox4") << "アドレス（ＵＲＬ）をアドレス帳に登録保存" << "";
    QTest::newRow("GroupBox1") << "削除" << "";
    QTest::newRow("GroupBox2") << "並び替え" << "";
    QTest::newRow("GroupBox3") << "ソート（昇順）" << "";
}

void TestEditorKeys::accessibleNames()
{
    QFETCH(QString, name);
    QFETCH(QString, description);
    Session s;
    // The tag of the current row is the name to look up, so a mistyped tag gives null and fails at
    // the next check.
    QWidget* w = s.widget(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(w);
    // What assistive technology reads.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    QVERIFY(a);
    QCOMPARE(a->text(QAccessible::Name), name);
    QCOMPARE(a->text(QAccessible::Description), description);
}

// Supplies main() with the application object the windows need. The moc file is included because
// the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(TestEditorKeys)
#include "tst_editor_keys.moc"
