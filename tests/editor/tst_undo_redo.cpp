// Undo and redo on the real windows: the keys wherever the focus is, the
// title and URL fields keeping these keys for their own text, the list's
// menu naming the change, a beep when there is nothing to take back, both
// windows showing the book after each step, a book changed by another
// program refused and read again, a history that cannot be written refusing
// the change with nothing written, and no key acting while an input method
// composes.

#include "platform/desktop.h"
#include "store/book_history.h"
#include "store/entry_line.h"
#include "store/io_error.h"
#include "support/entry_lines.h"
#include "support/history_checks.h"
#include "support/input_method.h"
#include "support/small_disk.h"
#include "support/state_home.h"
#include "support/window_rig.h"

#include <QtTest>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QRegularExpression>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace navoki;
using namespace testing_support;

namespace {

// "Ｂ行 かきく" and "Ｃ行 さしす" in Shift-JIS.
const QByteArray kTitleB("\x82\x61\x8d\x73 \x82\xa9\x82\xab\x82\xad");
const QByteArray kTitleC("\x82\x62\x8d\x73 \x82\xb3\x82\xb5\x82\xb7");

const QByteArray kBook = bookBytes(QByteArrayList{entryLineOf(kTitleC, "http://c.example/"), entryLineOf("A line", "http://a.example/"),
                                                  entryLineOf(kTitleB, "http://b.example/"), entryLineOf("D line", "http://d.example/")});
const QByteArray kOutside = "X outside\r\n";  // what another program appends

const QString kChangedElsewhere =
    QStringLiteral("ｱﾄﾞﾚｽ帳が他のﾌﾟﾛｸﾞﾗﾑで変更されていたので、読み込み直しました。もう一度操作して下さい！");

constexpr uid_t kNobody = 65534;

// The program's state in a folder of the test's own, or on a small disk.
struct StateFolder {
    QTemporaryDir stateDir;
    std::optional<SmallDisk> disk;
    std::optional<StateHomeAt> home;

    explicit StateFolder(bool small = false)
    {
        if (small)
            disk.emplace("256k");
        home.emplace(statePath());
    }
    QString statePath() const { return disk ? disk->path() : stateDir.path(); }
};

// Both windows on the four-line book, the editor active, the history in a
// state folder of the test's own.
struct Windows : StateFolder, WindowRig {
    explicit Windows(bool smallState = false)
        : StateFolder(smallState), WindowRig({.book = kBook, .showEditor = Show::Active})
    {
    }

    Ui::TForm2& ui() { return *editor->ui(); }
    QWidget* widget(const QString& name) { return editor->findChild<QWidget*>(name); }

    // A change through the editor's buttons.
    void change(const QString& change)
    {
        if (change == "register") {
            paste("http://new.example/");
            ui().EditTitle->setText("New");
            save(book);
        } else if (change == "delete") {
            deleteRow(2);
        } else if (change == "move") {
            moveRow(0, 2);
        } else {
            sort();
        }
    }
    // The same; what it told the user is dropped.
    void make(const QString& what)
    {
        change(what);
        desktop.calls.clear();
    }

    // `keys` with the focus on the widget named `focus`.
    void press(const QString& focus, const QKeySequence& keys)
    {
        QWidget* w = widget(focus);
        w->setFocus();
        QTest::keySequence(w, keys);
    }

    // The list's menu as a menu event of `reason` opens it; null when
    // none opened.
    QMenu* openMenu(QContextMenuEvent::Reason reason = QContextMenuEvent::Keyboard)
    {
        QWidget* viewport = ui().ListBox1->viewport();
        const QPoint at = viewport->rect().center();
        QContextMenuEvent event(reason, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    // Each of the menu's entries, its text and whether it can be chosen.
    static QStringList entries(const QMenu* menu)
    {
        QStringList out;
        for (const QAction* a : menu->actions())
            out << a->text() + (a->isEnabled() ? "" : " (off)");
        return out;
    }

    // Rows past the book's lines show nothing of it.
    void checkRowsPastBookEmpty() const
    {
        for (int i = state.session.book().EntryCount; i < editor->rows().count(); ++i)
            QVERIFY2(editor->rows().read(i).empty(), qPrintable(QString::number(i)));
    }

    // Every widget's place and size.
    QStringList layout()
    {
        QStringList out;
        for (const QWidget* w : editor->findChildren<QWidget*>()) {
            if (!w->objectName().isEmpty() && !w->isWindow()) {
                const QRect r = w->geometry();
                out << QStringLiteral("%1 %2,%3 %4x%5 %6").arg(w->objectName()).arg(r.x()).arg(r.y()).arg(r.width())
                           .arg(r.height()).arg(w->isVisible());
            }
        }
        out << QStringLiteral("window %1x%2").arg(editor->width()).arg(editor->height());
        return out;
    }

    void appendOutside()
    {
        QFile f(QString::fromStdString(book));
        QVERIFY(f.open(QIODevice::Append));
        QCOMPARE(f.write(kOutside), kOutside.size());
    }
};

// `notFolder`: the file where a folder of the history should be, which the
// message names.
QString historyError(const std::string& book, int number, const QString& notFolder = {})
{
    const QString why = notFolder.isEmpty() ? QString::fromStdString(IoError::textFor(number))
                                            : notFolder + " はﾌｫﾙﾀﾞではありません";
    return "error:" + withFullStop("履歴のﾌｫﾙﾀﾞ " + QString::fromStdString(BookHistory(book).folder()) +
                                   " に書き込めません (" + why + ")");
}

}  // namespace

class TestUndoRedo : public QObject {
    Q_OBJECT
private slots:
    // The delete makes the start folder current; a test's folder is gone afterwards.
    void cleanup() { QDir::setCurrent(QDir::tempPath()); }
    void keysTakeBackTheLastChange_data();
    void keysTakeBackTheLastChange();
    void fieldsKeepTheirOwnUndo_data();
    void fieldsKeepTheirOwnUndo();
    void menuNamesTheChange_data();
    void menuNamesTheChange();
    void menuOpensFromTheKeyboardOnly_data();
    void menuOpensFromTheKeyboardOnly();
    void beepWhenNothingToTakeBack_data();
    void beepWhenNothingToTakeBack();
    void changeOfAnEarlierRunUndone();
    void changedElsewhereRefusedAndReadAgain_data();
    void changedElsewhereRefusedAndReadAgain();
    void historyThatCannotBeWritten_data();
    void historyThatCannotBeWritten();
    void keysWaitForTheInputMethod_data();
    void keysWaitForTheInputMethod();
};

void TestUndoRedo::keysTakeBackTheLastChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QKeySequence>("redo");

    const std::pair<const char*, QString> changes[] = {
        {"register", "登録「New」"}, {"delete", "削除「Ｂ行 かきく」"}, {"move", "並び替え「Ｃ行 さしす」"}, {"sort", "ソート"}};
    for (const auto& [change, named] : changes) {
        QTest::addRow("%s, in the list, Ctrl+Shift+Z", change)
            << change << named << "ListBox1" << QKeySequence("Ctrl+Shift+Z");
        QTest::addRow("%s, on a button, Ctrl+Y", change) << change << named << "SpButtonSortExec" << QKeySequence("Ctrl+Y");
    }
}

// Ctrl+Z puts the book back as it was before the change, the redo key makes
// the change again, and each of them keeps what it replaced; both windows
// show the book after every step.
void TestUndoRedo::keysTakeBackTheLastChange()
{
    QFETCH(QString, change);
    QFETCH(QString, named);
    QFETCH(QString, focus);
    QFETCH(QKeySequence, redo);
    Windows w;
    QVERIFY(QTest::qWaitForWindowActive(w.editor.get()));
    const QStringList layout = w.layout();
    w.make(change);
    const QByteArray changed = w.fileBytes();
    QVERIFY(changed != kBook);
    QCOMPARE(w.editor->note(), QString());

    w.press(focus, QKeySequence("Ctrl+Z"));
    QCOMPARE(w.desktop.calls, QStringList());
    QCOMPARE(w.fileBytes(), kBook);
    w.checkAgreesWithFile();
    w.checkRowsPastBookEmpty();
    QCOMPARE(versionContents(w.book).value(0), changed);
    // The window says what it took back, and its layout stays as it is.
    QCOMPARE(w.editor->note(), "元に戻しました：" + named);
    QCOMPARE(w.layout(), layout);

    w.press(focus, redo);
    QCOMPARE(w.desktop.calls, QStringList());
    QCOMPARE(w.fileBytes(), changed);
    w.checkAgreesWithFile();
    QCOMPARE(versionContents(w.book).value(0), kBook);
    QCOMPARE(w.editor->note(), "やり直しました：" + named);

    // The redo is a change like the others: Ctrl+Z takes it back.
    w.press(focus, QKeySequence("Ctrl+Z"));
    QCOMPARE(w.fileBytes(), kBook);
    w.checkAgreesWithFile();
    w.checkRowsPastBookEmpty();
}

void TestUndoRedo::fieldsKeepTheirOwnUndo_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("after");

    QTest::newRow("Ctrl+Z in the title") << "EditTitle" << QKeySequence("Ctrl+Z") << "";
    QTest::newRow("Ctrl+Z in the URL field") << "EditURL" << QKeySequence("Ctrl+Z") << "";
    QTest::newRow("Ctrl+Shift+Z in the title") << "EditTitle" << QKeySequence("Ctrl+Z, Ctrl+Shift+Z") << "ab";
    QTest::newRow("Ctrl+Shift+Z in the URL field") << "EditURL" << QKeySequence("Ctrl+Z, Ctrl+Shift+Z") << "ab";
    QTest::newRow("Ctrl+Y in the title") << "EditTitle" << QKeySequence("Ctrl+Z, Ctrl+Y") << "ab";
    QTest::newRow("Ctrl+Y in the URL field") << "EditURL" << QKeySequence("Ctrl+Z, Ctrl+Y") << "ab";
}

// In the title and URL fields the keys edit the field's text; the book,
// which has both an undo and a redo to offer, is untouched.
void TestUndoRedo::fieldsKeepTheirOwnUndo()
{
    QFETCH(QString, field);
    QFETCH(QKeySequence, keys);
    QFETCH(QString, after);
    Windows w;
    QVERIFY(QTest::qWaitForWindowActive(w.editor.get()));
    w.make("delete");
    w.make("move");
    w.press("ListBox1", QKeySequence("Ctrl+Z"));
    QVERIFY(w.state.session.undoStep() && w.state.session.redoStep());
    const QByteArray before = w.fileBytes();

    auto* edit = qobject_cast<QLineEdit*>(w.widget(field));
    edit->setFocus();
    QTest::keyClicks(edit, "ab");
    QTest::keySequence(edit, keys);
    QCOMPARE(edit->text(), after);
    QCOMPARE(w.desktop.calls, QStringList());
    QCOMPARE(w.fileBytes(), before);
    w.checkAgreesWithFile();
}

void TestUndoRedo::menuNamesTheChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("named");

    QTest::newRow("register") << "register" << "登録「New」";
    QTest::newRow("delete") << "delete" << "削除「Ｂ行 かきく」";
    QTest::newRow("move") << "move" << "並び替え「Ｃ行 さしす」";
    QTest::newRow("sort") << "sort" << "ソート";
}

// The menu offers what can be taken back or made again, naming the change,
// and greys what cannot; choosing an entry does what the key does, and the
// window's layout stays as it is.
void TestUndoRedo::menuNamesTheChange()
{
    QFETCH(QString, change);
    QFETCH(QString, named);
    Windows w;
    QVERIFY(QTest::qWaitForWindowActive(w.editor.get()));
    const QStringList layout = w.layout();

    QMenu* menu = w.openMenu();
    QVERIFY(menu);
    QCOMPARE(Windows::entries(menu), (QStringList{"元に戻す\tCtrl+Z (off)", "やり直し\tCtrl+Y (off)"}));
    menu->close();

    w.make(change);
    const QByteArray changed = w.fileBytes();
    menu = w.openMenu();
    QVERIFY(menu);
    QCOMPARE(Windows::entries(menu), (QStringList{"元に戻す：" + named + "\tCtrl+Z", "やり直し\tCtrl+Y (off)"}));
    QCOMPARE(w.layout(), layout);
    menu->actions().at(0)->trigger();
    menu->close();
    QCOMPARE(w.desktop.calls, QStringList());
    QCOMPARE(w.fileBytes(), kBook);
    w.checkAgreesWithFile();
    w.checkRowsPastBookEmpty();

    menu = w.openMenu();
    QVERIFY(menu);
    QCOMPARE(Windows::entries(menu), (QStringList{"元に戻す\tCtrl+Z (off)", "やり直し：" + named + "\tCtrl+Y"}));
    menu->actions().at(1)->trigger();
    menu->close();
    QCOMPARE(w.desktop.calls, QStringList());
    QCOMPARE(w.fileBytes(), changed);
    w.checkAgreesWithFile();

    menu = w.openMenu();
    QVERIFY(menu);
    QCOMPARE(Windows::entries(menu), (QStringList{"元に戻す：" + named + "\tCtrl+Z", "やり直し\tCtrl+Y (off)"}));
    menu->close();
    QCOMPARE(w.layout(), layout);
}

void TestUndoRedo::menuOpensFromTheKeyboardOnly_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("open");
    QTest::addColumn<bool>("opens");

    const std::pair<const char*, const char*> modes[] = {
        {"no mode", ""}, {"deleting", "SpButtonDeleteStart"}, {"moving", "SpButtonMoveStart"}};
    for (const auto& [name, mode] : modes) {
        QTest::addRow("Menu key, %s", name) << mode << "Menu" << true;
        QTest::addRow("Shift+F10, %s", name) << mode << "Shift+F10" << true;
        QTest::addRow("keyboard menu event, %s", name) << mode << "keyboard event" << true;
        QTest::addRow("mouse menu event, %s", name) << mode << "mouse event" << false;
    }
}

// The Menu key and Shift+F10 open the list's menu whatever is under way; the
// menu event a right click brings opens nothing (the click itself is the
// editor's table of clicks).
void TestUndoRedo::menuOpensFromTheKeyboardOnly()
{
    QFETCH(QString, mode);
    QFETCH(QString, open);
    QFETCH(bool, opens);
    Windows w;
    QVERIFY(QTest::qWaitForWindowActive(w.editor.get()));
    w.make("delete");
    if (!mode.isEmpty())
        Windows::click(w.widget(mode));
    QMenu* menu = nullptr;
    if (open == "Menu" || open == "Shift+F10") {
        QWidget* list = w.ui().ListBox1;
        list->setFocus();
        if (open == "Menu")
            QTest::keyClick(list, Qt::Key_Menu);
        else
            QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    } else {
        menu = w.openMenu(open == "mouse event" ? QContextMenuEvent::Mouse : QContextMenuEvent::Keyboard);
    }
    QCOMPARE(menu != nullptr, opens);
    if (menu) {
        QCOMPARE(Windows::entries(menu), (QStringList{"元に戻す：削除「Ｂ行 かきく」\tCtrl+Z", "やり直し\tCtrl+Y (off)"}));
        menu->close();
    }
    QCOMPARE(w.desktop.calls, QStringList());
}

void TestUndoRedo::beepWhenNothingToTakeBack_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QKeySequence>("key");

    QTest::newRow("Ctrl+Z, no change yet") << QStringList{} << QKeySequence("Ctrl+Z");
    QTest::newRow("Ctrl+Y, no change yet") << QStringList{} << QKeySequence("Ctrl+Y");
    QTest::newRow("Ctrl+Shift+Z after a change") << QStringList{"delete"} << QKeySequence("Ctrl+Shift+Z");
    QTest::newRow("Ctrl+Z after the only change was undone") << QStringList{"delete", "undo"} << QKeySequence("Ctrl+Z");
}

void TestUndoRedo::beepWhenNothingToTakeBack()
{
    QFETCH(QStringList, before);
    QFETCH(QKeySequence, key);
    Windows w;
    QVERIFY(QTest::qWaitForWindowActive(w.editor.get()));
    for (const QString& step : before) {
        if (step == "undo")
            w.press("ListBox1", QKeySequence("Ctrl+Z"));
        else
            w.make(step);
    }
    w.desktop.calls.clear();
    const QByteArray book = w.fileBytes();
    const QList<QByteArray> versions = versionContents(w.book);

    w.press("ListBox1", key);
    QCOMPARE(w.desktop.calls, QStringList{"beep"});
    QCOMPARE(w.fileBytes(), book);
    QCOMPARE(versionContents(w.book), versions);
    w.checkAgreesWithFile();
}

// A change made in an earlier run is undone once the book is opened again,
// as long as the book is what that change left.
void TestUndoRedo::changeOfAnEarlierRunUndone()
{
    Windows w;
    QVERIFY(QTest::qWaitForWindowActive(w.editor.get()));
    {
        BookSession earlier;
        earlier.setStartDir(w.dir.path().toStdString());
        earlier.open(w.book);
        earlier.deleteRow(2);
    }
    const QByteArray changed = w.fileBytes();
    QVERIFY(changed != kBook);
    w.open(w.book);
    w.desktop.calls.clear();
    w.checkAgreesWithFile();

    QMenu* menu = w.openMenu();
    QVERIFY(menu);
    QCOMPARE(Windows::entries(menu), (QStringList{"元に戻す：削除「Ｂ行 かきく」\tCtrl+Z", "やり直し\tCtrl+Y (off)"}));
    menu->close();
    w.press("ListBox1", QKeySequence("Ctrl+Z"));
    QCOMPARE(w.desktop.calls, QStringList());
    QCOMPARE(w.fileBytes(), kBook);
    w.checkAgreesWithFile();
}

void TestUndoRedo::changedElsewhereRefusedAndReadAgain_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("undoFirst");
    QTest::addColumn<QKeySequence>("key");

    QTest::newRow("undo of a delete") << "delete" << false << QKeySequence("Ctrl+Z");
    QTest::newRow("undo of a sort") << "sort" << false << QKeySequence("Ctrl+Z");
    QTest::newRow("redo of a register") << "register" << true << QKeySequence("Ctrl+Y");
    QTest::newRow("redo of a move") << "move" << true << QKeySequence("Ctrl+Shift+Z");
}

// An undo or redo of a book another program has changed since writes
// nothing: both windows read the book again and the user is told why. The
// steps do not fit that book, so the next key only beeps.
void TestUndoRedo::changedElsewhereRefusedAndReadAgain()
{
    QFETCH(QString, change);
    QFETCH(bool, undoFirst);
    QFETCH(QKeySequence, key);
    Windows w;
    QVERIFY(QTest::qWaitForWindowActive(w.editor.get()));
    w.make(change);
    if (undoFirst)
        w.press("ListBox1", QKeySequence("Ctrl+Z"));
    w.desktop.calls.clear();
    w.appendOutside();
    const QByteArray outside = w.fileBytes();

    w.press("ListBox1", key);
    QCOMPARE(w.desktop.calls, (QStringList{"beep", "message:" + kChangedElsewhere}));
    QCOMPARE(w.fileBytes(), outside);
    w.checkAgreesWithFile();
    QCOMPARE(w.editorRow(w.state.session.book().EntryCount - 1), kOutside.chopped(2));

    w.desktop.calls.clear();
    w.press("ListBox1", key);
    QCOMPARE(w.desktop.calls, QStringList{"beep"});
    QCOMPARE(w.fileBytes(), outside);
}

enum class Blocked { FileInItsPlace, ReadOnly, FullDisk };
Q_DECLARE_METATYPE(Blocked)

void TestUndoRedo::historyThatCannotBeWritten_data()
{
    QTest::addColumn<Blocked>("blocked");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("error");

    QTest::newRow("delete, a file in the history's place") << Blocked::FileInItsPlace << "delete" << 3;
    QTest::newRow("sort, a file in the history's place") << Blocked::FileInItsPlace << "sort" << 3;
    QTest::newRow("register, a read-only history") << Blocked::ReadOnly << "register" << 5;
    QTest::newRow("undo, a read-only history") << Blocked::ReadOnly << "undo" << 5;
    QTest::newRow("move, a full disk for the history") << Blocked::FullDisk << "move" << 112;
    QTest::newRow("redo, a full disk for the history") << Blocked::FullDisk << "redo" << 112;
}

// A change whose version cannot be kept is not made: the message names the
// history's folder, the book and both windows stay as they were, and nothing
// is left next to the book.
void TestUndoRedo::historyThatCannotBeWritten()
{
    QFETCH(Blocked, blocked);
    QFETCH(QString, action);
    QFETCH(int, error);
    Windows w(blocked == Blocked::FullDisk);
    if (blocked == Blocked::FullDisk && !w.disk->mounted())
        QSKIP("needs root to mount a tmpfs");
    QVERIFY(QTest::qWaitForWindowActive(w.editor.get()));
    // A history with an undo and a redo to offer.
    w.make("delete");
    w.make("move");
    w.press("ListBox1", QKeySequence("Ctrl+Z"));
    w.desktop.calls.clear();
    const std::string history = BookHistory(w.book).folder();
    const QString navoki = w.statePath() + "/navoki";

    const bool asOther = blocked == Blocked::ReadOnly && ::geteuid() == 0;
    if (asOther) {
        // Root writes any folder: the action runs as another user, whose
        // book and folders these are.
        for (const QString& p : {w.dir.path(), QString::fromStdString(w.book), w.statePath(), navoki,
                                 navoki + "/history", QString::fromStdString(history)})
            QCOMPARE(::chown(QFile::encodeName(p).constData(), kNobody, kNobody), 0);
        const QStringList names = entriesOf(QString::fromStdString(history));
        for (const QString& name : names)
            QCOMPARE(::chown(QFile::encodeName(QString::fromStdString(history) + "/" + name).constData(), kNobody,
                             kNobody), 0);
    }
    switch (blocked) {
    case Blocked::FileInItsPlace:
        QVERIFY(QDir().rename(navoki + "/history", navoki + "/history.aside"));
        writeAll((navoki + "/history").toStdString(), "not a folder");
        break;
    case Blocked::ReadOnly: QCOMPARE(::chmod(history.c_str(), 0500), 0); break;
    case Blocked::FullDisk: QVERIFY(fillDisk(w.statePath())); break;
    }
    const QByteArray before = w.fileBytes();
    struct stat old {};
    QCOMPARE(::stat(w.book.c_str(), &old), 0);
    const QByteArrayList rows = w.editorRows(w.editor->rows().count());
    const QByteArrayList launcherRows = w.launcherRows();

    const auto act = [&] {
        if (action == "undo")
            w.press("ListBox1", QKeySequence("Ctrl+Z"));
        else if (action == "redo")
            w.press("ListBox1", QKeySequence("Ctrl+Y"));
        else
            w.change(action);
    };
    if (asOther)
        QVERIFY(asUnprivilegedUser(act));
    else
        act();
    // A change's own dialog or question comes first; then the one error, nothing else.
    QCOMPARE(w.desktop.calls.filter(QRegularExpression("^(?!confirm:|save:)")),
             QStringList{historyError(w.book, error,
                                      blocked == Blocked::FileInItsPlace ? navoki + "/history" : QString())});

    struct stat now {};
    QCOMPARE(::stat(w.book.c_str(), &now), 0);
    QCOMPARE(now.st_ino, old.st_ino);
    QCOMPARE(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
    QCOMPARE(w.fileBytes(), before);
    QCOMPARE(w.editorRows(w.editor->rows().count()), rows);
    QCOMPARE(w.launcherRows(), launcherRows);
    w.checkAgreesWithFile();
    // No work file of the sort, no copy, no temporary file.
    QCOMPARE(entriesOf(w.dir.path()), QStringList{"book.txt"});

    // Once the history can be written again, the same key or command works.
    switch (blocked) {
    case Blocked::FileInItsPlace:
        QVERIFY(QFile::remove(navoki + "/history"));
        QVERIFY(QDir().rename(navoki + "/history.aside", navoki + "/history"));
        break;
    case Blocked::ReadOnly: QCOMPARE(::chmod(history.c_str(), 0700), 0); break;
    case Blocked::FullDisk: QVERIFY(QFile::remove(w.statePath() + "/filler")); break;
    }
    w.desktop.calls.clear();
    if (asOther)
        QVERIFY(asUnprivilegedUser(act));
    else
        act();
    QVERIFY(w.fileBytes() != before);
    QCOMPARE(versionContents(w.book).value(0), before);
    w.checkAgreesWithFile();
}

void TestUndoRedo::keysWaitForTheInputMethod_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("undoFirst");
    QTest::addColumn<QKeySequence>("key");

    QTest::newRow("Ctrl+Z, composing in the title") << "EditTitle" << false << QKeySequence("Ctrl+Z");
    QTest::newRow("Ctrl+Shift+Z, composing in the URL field") << "EditURL" << true << QKeySequence("Ctrl+Shift+Z");
    QTest::newRow("Ctrl+Y, composing in the title") << "EditTitle" << true << QKeySequence("Ctrl+Y");
}

// While an input method holds uncommitted text, the keys are its own, even
// with the focus in the list: the book is untouched. Once the text is
// committed they work.
void TestUndoRedo::keysWaitForTheInputMethod()
{
    QFETCH(QString, field);
    QFETCH(bool, undoFirst);
    QFETCH(QKeySequence, key);
    Windows w;
    QVERIFY(QTest::qWaitForWindowActive(w.editor.get()));
    w.make("delete");
    if (undoFirst)
        w.press("ListBox1", QKeySequence("Ctrl+Z"));
    w.desktop.calls.clear();
    const QByteArray before = w.fileBytes();

    QVERIFY(compose(w.widget(field), QStringLiteral("かな")));
    w.press("ListBox1", key);
    QCOMPARE(w.desktop.calls, QStringList());
    QCOMPARE(w.fileBytes(), before);

    QVERIFY(commit(w.widget(field), QStringLiteral("仮名")));
    w.press("ListBox1", key);
    QCOMPARE(w.desktop.calls, QStringList());
    QVERIFY(w.fileBytes() != before);
    w.checkAgreesWithFile();
}

QTEST_MAIN(TestUndoRedo)
#include "tst_undo_redo.moc"
