// The launcher's keyboard shortcuts on the real window: each key does what a
// click on its button does, a disabled button's key does nothing, the text
// fields keep their own keys, and every control has a name for assistive
// technology.

#include "platform/forms.h"
#include "platform/keyboard_access.h"
#include "support/input_method.h"
#include "support/window_rig.h"

#include <QtTest>

#include <QAccessible>
#include <QClipboard>

using namespace navoki;
using testing_support::commit;
using testing_support::compose;

namespace {

// Both lines pad the title so that the two addresses start in the same column. One is https and
// the other http with a path, so the two rows cannot be mistaken for each other.
const QByteArray kLine0 = "Example                  https://example.org/";
const QByteArray kLine1 = "Zeta                     http://zeta.example.com/~z/";

// The launcher shown and active, with a book ready in its folder, not open.
struct Launcher : testing_support::WindowRig {
    // Row 0 of every editor window that an "editor" step found open, in order. It goes into the
    // snapshot, so opening the editor counts as an effect even though the window is closed again
    // at once.
    QStringList editorsSeen;

    // The rig is asked for a launcher only. The book is merely written to disk here; the session
    // has no book until a test runs the "open" step or presses the key for it.
    Launcher() : WindowRig({.editor = false, .showLauncher = Show::Active})
    {
        book = write("book.txt", testing_support::bookBytes({kLine0, kLine1}));
    }
    Ui::TForm1* ui() const { return launcher->ui(); }

    // Steps prepared with the mouse: "answer" (the open dialog will choose
    // the book), "open", "choose:<row>", "click:<button>", "editor" (the next
    // editor window is looked at and closed).
    void prepare(const QStringList& steps)
    {
        // Steps run strictly in list order, and the order matters: "answer" has to be queued
        // before the click that opens the dialog, which is why "open" expands to exactly that pair
        // through a nested call.
        for (const QString& step : steps) {
            // Text after the colon is the step's argument: "choose:1" gives "1" and selects index
            // 1, the second row, while "click:SpButtonSelect" gives the object name to look up.
            // The "editor" step only arms a zero timer. It has to be armed before the editor
            // opens, because a modal window holds up its caller and the timer then fires in the
            // modal event loop.
            if (step == QLatin1String("answer"))
                desktop.openAnswers.push_back(QString::fromStdString(book));
            else if (step == QLatin1String("open"))
                prepare({QStringLiteral("answer"), QStringLiteral("click:SpButtonOpen")});
            else if (step.startsWith(QLatin1String("choose:")))
                ui()->ComboBox1->setCurrentIndex(step.section(QLatin1Char(':'), 1).toInt());
            else if (step.startsWith(QLatin1String("click:")))
                click(launcher->findChild<QWidget*>(step.section(QLatin1Char(':'), 1)));
            else if (step == QLatin1String("editor"))
                QTimer::singleShot(0, launcher.get(), [this] {
                    // Without an editor as the active modal window the timer does nothing, and it
                    // is spent all the same. A later attempt to open the editor needs a new
                    // "editor" step.
                    if (auto* editor = qobject_cast<TForm2*>(QApplication::activeModalWidget())) {
                        editorsSeen << QString::fromStdString(editor->rows().read(0));
                        // Closing ends the modal loop, which lets the click or key press that
                        // opened the editor return to the test.
                        editor->close();
                    }
                });
        }
    }

    // Flattens what a command could change into labelled strings, so two runs can be compared with
    // one QCOMPARE and a mismatch names the part that differs. It covers desktop calls, session
    // state, the texts on the window and the enabled state of the buttons.
    QStringList snapshot()
    {
        QStringList s;
        s << "calls:" + desktop.calls.join(QLatin1Char('|'));
        s << "book:" + QString::fromStdString(state.session.book().BookFileName);
        s << "chosen:" + QString::fromStdString(state.ChosenUrl);
        for (const QString& text : launcherTexts())
            s << "row:" + text;
        s << "field:" + ui()->ComboBox1->currentText();
        s << "memo1:" + ui()->Memo1->toPlainText() << "memo2:" + ui()->Memo2->toPlainText();
        // Gives entries such as "SpButtonExec:0" for a disabled button and "SpButtonExec:1" for an
        // enabled one, so a command that only enables the next button is still seen.
        for (QToolButton* b : launcher->findChildren<QToolButton*>())
            s << QStringLiteral("%1:%2").arg(b->objectName()).arg(b->isEnabled());
        s << "editors:" + editorsSeen.join(QLatin1Char('|'));
        // Each run has a folder of its own.
        s.replaceInStrings(dir.path(), QStringLiteral("<dir>"));
        return s;
    }

    // Focus is moved first because the tests are about keys pressed while a particular field is in
    // use; that field could otherwise claim the key for itself.
    void press(const QString& focus, Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        QWidget* w = launcher->findChild<QWidget*>(focus);
        w->setFocus();
        QTest::keyClick(w, key, modifiers);
    }
};

const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;

}  // namespace

class TestLauncherKeys : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test, so the substitutions are in place before any window is
    // built.
    void initTestCase() { installFontSubstitutions(); }
    void keyDoesWhatTheButtonDoes_data();
    void keyDoesWhatTheButtonDoes();
    void disabledButtonsKeyDoesNothing_data();
    void disabledButtonsKeyDoesNothing();
    void keysWaitWhileTheEditorIsOpen();
    void fieldsKeepTheirKeys_data();
    void fieldsKeepTheirKeys();
    void noCommandWhileComposing_data();
    void noCommandWhileComposing();
    void accessibleNames_data();
    void accessibleNames();
};

// Each row names the preparation, the button, its key and the field that has the focus. The focus
// varies between the drop-down and the two memos, so the keys are shown to work from inside the
// text fields too.
void TestLauncherKeys::keyDoesWhatTheButtonDoes_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("focus");

    QTest::newRow("open") << QStringList{"answer"} << "SpButtonOpen" << int(Qt::Key_O) << ctrl << "ComboBox1";
    // No answer is queued, so the dialog has nothing to choose. The mouse run must still change
    // the snapshot for this case to pass.
    QTest::newRow("open, cancelled") << QStringList{} << "SpButtonOpen" << int(Qt::Key_O) << ctrl << "Memo1";
    QTest::newRow("confirm") << QStringList{"open", "choose:1"} << "SpButtonSelect" << int(Qt::Key_Return) << ctrl << "ComboBox1";
    // Enter on the keypad is a key code of its own and arrives with KeypadModifier added, so it
    // needs a row besides the one for Return.
    QTest::newRow("confirm, keypad Enter") << QStringList{"open", "choose:0"} << "SpButtonSelect" << int(Qt::Key_Enter)
                                           << (ctrl | Qt::KeypadModifier) << "ComboBox1";
    QTest::newRow("access") << QStringList{"open", "choose:1", "click:SpButtonSelect"} << "SpButtonExec"
                            << int(Qt::Key_Return) << ctrlShift << "Memo2";
    // "editor" stands last because its timer fires at the next turn of the event loop; a step
    // after it that ran the loop would use it up before the editor is open.
    QTest::newRow("editor") << QStringList{"open", "editor"} << "SpButtonEdit" << int(Qt::Key_F2)
                            << Qt::KeyboardModifiers() << "ComboBox1";
}

// Runs the same preparation in two separate launchers, one finished with a mouse click and one
// with the key, and requires equal snapshots. The mouse run supplies the expected result, so the
// table holds no expected values.
void TestLauncherKeys::keyDoesWhatTheButtonDoes()
{
    QFETCH(QStringList, before);
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, focus);

    QStringList byMouse, byKey, untouched;
    {
        // The block ends this launcher's life before the second one is built, so nothing from the
        // mouse run can carry over into the key run.
        Launcher l;
        l.prepare(before);
        untouched = l.snapshot();
        QTest::mouseClick(l.launcher->findChild<QWidget*>(button), Qt::LeftButton);
        byMouse = l.snapshot();
    }
    {
        Launcher l;
        // Keyboard shortcuts depend on the active window, so the key run has to wait for it. The
        // mouse click above is sent straight to the button and needs no such wait.
        QVERIFY(QTest::qWaitForWindowActive(l.launcher.get()));
        l.prepare(before);
        l.press(focus, Qt::Key(key), modifiers);
        byKey = l.snapshot();
    }
    // If the button had no effect, a dead key would match it and the comparison below would pass
    // for nothing.
    QVERIFY2(byMouse != untouched, "the button itself did nothing here");
    QCOMPARE(byKey, byMouse);
}

void TestLauncherKeys::disabledButtonsKeyDoesNothing_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("focus");
    QTest::newRow("confirm") << int(Qt::Key_Return) << ctrl << "ComboBox1";
    QTest::newRow("confirm, keypad Enter") << int(Qt::Key_Enter) << (ctrl | Qt::KeypadModifier) << "Memo1";
    QTest::newRow("access") << int(Qt::Key_Return) << ctrlShift << "Memo2";
}

void TestLauncherKeys::disabledButtonsKeyDoesNothing()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, focus);
    // At start, before any book is open, confirm and access are disabled.
    Launcher l;
    QVERIFY(QTest::qWaitForWindowActive(l.launcher.get()));
    // Text in the address memo alone must not make the access key work, and the press must leave
    // that text as it was.
    l.ui()->Memo2->setPlainText(QStringLiteral("typed"));
    const QStringList untouched = l.snapshot();
    l.press(focus, Qt::Key(key), modifiers);
    QCOMPARE(l.snapshot(), untouched);
    // The snapshots only show that the press added nothing; this also requires that no desktop
    // call was made since the start.
    QCOMPARE(l.desktop.calls, QStringList());
}

void TestLauncherKeys::keysWaitWhileTheEditorIsOpen()
{
    // The modal editor has the keys: the launcher's Ctrl+O does not open a dialog behind it.
    Launcher l;
    QVERIFY(QTest::qWaitForWindowActive(l.launcher.get()));
    l.prepare({"open"});
    // Opening the book went through the dialog. Clearing that record lets the final check count
    // only what happens from here on.
    l.desktop.calls.clear();
    // Stays false when no editor appears or it never becomes active, so the test cannot pass
    // without having pressed Ctrl+O in the editor.
    bool editorHadFocus = false;
    // Armed before F2 is pressed, since that press does not return until the modal editor is
    // closed. The lambda may capture locals by reference because they outlive that press.
    QTimer::singleShot(0, l.launcher.get(), [&] {
        auto* editor = qobject_cast<TForm2*>(QApplication::activeModalWidget());
        if (!editor)
            return;
        // Closes the editor on leaving the lambda, after the key click has been sent. Otherwise
        // the modal loop would go on and the F2 press below would never return.
        const auto close = qScopeGuard([editor] { editor->close(); });
        editorHadFocus = QTest::qWaitForWindowActive(editor);
        QTest::keyClick(editor->ui()->EditTitle, Qt::Key_O, ctrl);
    });
    l.press(QStringLiteral("ComboBox1"), Qt::Key_F2, {});
    QVERIFY(editorHadFocus);
    QCOMPARE(l.desktop.calls, QStringList());
}

void TestLauncherKeys::fieldsKeepTheirKeys_data()
{
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("clipboard");
    QTest::newRow("Ctrl+A, Ctrl+C copies") << "Memo2" << QKeySequence("Ctrl+A, Ctrl+C") << "http://a.jp/" << "http://a.jp/";
    QTest::newRow("Ctrl+A, Ctrl+X cuts") << "Memo1" << QKeySequence("Ctrl+A, Ctrl+X") << "" << "http://a.jp/";
    // End comes first because setPlainText leaves the cursor at the start; without it the break
    // would land before the address instead of after it.
    QTest::newRow("Return is a line break") << "Memo1" << QKeySequence("End, Return") << "http://a.jp/\n" << "";
}

void TestLauncherKeys::fieldsKeepTheirKeys()
{
    QFETCH(QString, memo);
    QFETCH(QKeySequence, keys);
    QFETCH(QString, after);
    QFETCH(QString, clipboard);
    Launcher l;
    QVERIFY(QTest::qWaitForWindowActive(l.launcher.get()));
    // The clipboard is shared by all rows, so text copied in an earlier one could otherwise
    // satisfy the check, or spoil the row that expects it empty.
    QGuiApplication::clipboard()->clear();
    auto* edit = l.launcher->findChild<QPlainTextEdit*>(memo);
    edit->setPlainText(QStringLiteral("http://a.jp/"));
    edit->setFocus();
    QTest::keySequence(edit, keys);
    QCOMPARE(edit->toPlainText(), after);
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
    QCOMPARE(l.desktop.calls, QStringList());
}

void TestLauncherKeys::noCommandWhileComposing_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // Steps again before the key works, for what the first press did not use.
    QTest::addColumn<QStringList>("again");

    QTest::newRow("Ctrl+O open, in the drop-down") << QStringList{"answer"} << "ComboBox1" << int(Qt::Key_O) << ctrl
                                                   << QStringList{};
    QTest::newRow("Ctrl+Return confirm, in the drop-down") << QStringList{"open", "choose:1"} << "ComboBox1"
                                                           << int(Qt::Key_Return) << ctrl << QStringList{};
    QTest::newRow("Ctrl+Enter confirm, in the title memo") << QStringList{"open", "choose:0"} << "Memo1"
                                                           << int(Qt::Key_Enter) << (ctrl | Qt::KeypadModifier) << QStringList{};
    QTest::newRow("Ctrl+Shift+Return access, in the URL memo") << QStringList{"open", "choose:1", "click:SpButtonSelect"}
                                                               << "Memo2" << int(Qt::Key_Return) << ctrlShift << QStringList{};
    // The timer from the first "editor" step runs out while the composing press opens nothing, so
    // it is armed again for the second press. The "answer" in the first row needs no repeat, as an
    // unopened dialog leaves it queued.
    QTest::newRow("F2 editor, in the title memo") << QStringList{"open", "editor"} << "Memo1" << int(Qt::Key_F2)
                                                  << Qt::KeyboardModifiers() << QStringList{"editor"};
}

// While an input method holds uncommitted text, its keys are the input
// method's: no command acts on them. Once the text is committed, they work.
void TestLauncherKeys::noCommandWhileComposing()
{
    QFETCH(QStringList, before);
    QFETCH(QString, field);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QStringList, again);
    Launcher l;
    QVERIFY(QTest::qWaitForWindowActive(l.launcher.get()));
    l.prepare(before);
    l.desktop.calls.clear();
    QWidget* w = l.launcher->findChild<QWidget*>(field);
    QVERIFY(compose(w, QStringLiteral("なぼき")));
    // Taken after composing has begun, so any change made by the uncommitted text itself is
    // already in the baseline.
    const QStringList untouched = l.snapshot();
    l.press(field, Qt::Key(key), modifiers);
    QTest::qWait(0);  // an editor, had one opened, would have been closed by now
    QCOMPARE(l.snapshot(), untouched);

    QVERIFY(commit(w, QStringLiteral("ナボキ")));
    QVERIFY(!composing(l.launcher.get()));
    // Committing changes the field's text, so a new baseline is needed; with the old one the last
    // check would pass even if the key did nothing.
    const QStringList committed = l.snapshot();
    l.prepare(again);
    l.press(field, Qt::Key(key), modifiers);
    QVERIFY2(l.snapshot() != committed, "the key does nothing once the text is committed");
}

// The row tag is the object name of the control. For the buttons, the expected description is the
// tool tip plus the key in brackets, such as （F2）, and the open button's name spells out the
// action where its face shows only ①.
void TestLauncherKeys::accessibleNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::newRow("SpButtonOpen") << "① ファイル（アドレス帳）を開く" << "ファイル（アドレス帳）を開く（Ctrl+O）";
    QTest::newRow("SpButtonSelect") << "③ 確定" << "ブラウザに貼り付けるアドレス（ＵＲＬ）を確定する（Ctrl+Return）";
    QTest::newRow("SpButtonExec") << "④ ｱｸｾｽ" << "ホームページにアクセスする（Ctrl+Shift+Return）";
    QTest::newRow("SpButtonEdit") << "編集部へ" << "アドレス帳の編集（削除・並び替え・ソート）をする（F2）";
    // The drop-down and the memos have no caption of their own, so their names repeat the labels
    // beside them. The description here is the text of instruction ② on the window.
    QTest::newRow("ComboBox1") << "アドレスの選択"
                               << "②「アドレスの選択」枠の右端の▼をクリックして、一覧の中からアクセスしたい行をクリック（反転表示）する。";
    QTest::newRow("Memo1") << "選択したホームページのタイトル" << "";
    QTest::newRow("Memo2") << "アクセスするアドレス" << "";
    QTest::newRow("Panel2") << "アドレス（ＵＲＬ）にアクセス" << "";
    QTest::newRow("Panel3") << "編集（登録・削除・並替・ソート）" << "";
    QTest::newRow("GroupBox2") << "アクセス" << "";
}

void TestLauncherKeys::accessibleNames()
{
    QFETCH(QString, name);
    QFETCH(QString, description);
    Launcher l;
    QWidget* w = l.launcher->findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(w);
    // Qt owns the returned interface, so it must not be deleted here.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    QVERIFY(a);
    QCOMPARE(a->text(QAccessible::Name), name);
    QCOMPARE(a->text(QAccessible::Description), description);
}

// Supplies main() with a QApplication, which the widgets need. The moc include below is required
// because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestLauncherKeys)
#include "tst_launcher_keys.moc"
