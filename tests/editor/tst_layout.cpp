/*
 * Compares the editor window with a table of expected controls: class, parent, geometry, text,
 * font and colours. The table feeds control() one data row per control, and its names also drive
 * the checks for extra controls, focus and resizing. The remaining tests look at properties the
 * table does not hold, such as tab order, the save button's pictures and the limits of the edit
 * fields. Each test builds its own pair of windows through makeEditor(), so focus or size changed
 * in one does not reach the next.
 */
#include "platform/forms.h"
#include "support/layout_checks.h"
#include "support/window_rig.h"

#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace testing_support;

// Both windows as the program builds them, the editor not shown: its
// layout is what the tests look at.
std::unique_ptr<WindowRig> makeEditor()
{
    // The font substitutions and the palette are set before the windows are constructed, so the
    // controls are created with both already in place.
    navoki::installFontSubstitutions();
    navoki::useLayoutPalette();
    return std::make_unique<WindowRig>(WindowRig::Options{.showEditor = WindowRig::Show::No});
}

const char* const gothic = "ＭＳ Ｐゴシック";
const char* const terminal = "Terminal";
const QColor windowText; // invalid: the layout palette's colour for the control's text role
const QColor none;       // invalid: no background of its own
const QColor maroon(128, 0, 0);
const QColor navy(0, 0, 128);
const QColor red(255, 0, 0);
const QColor blue(0, 0, 255);
const QColor black(0, 0, 0);
const QColor lime(0, 255, 0);
const QColor aqua(0, 255, 255);
const QColor white(255, 255, 255);

// One value per control, so bold and italic exclude each other here. control_data() splits it into
// two flags: Bold gives true and false, Regular gives false twice.
enum Style { Regular, Bold, Italic };

// One expected control. The strings are UTF-8 literals, and kind is the class name Qt's
// meta-object reports, including the namespace. The geometry is x, y, width and height relative to
// the parent: SpButtonPaste at 528, 32 inside GroupBox4 at 4, 8 lies at 532, 40 in the form.
struct Control {
    const char* name;
    const char* kind;
    const char* parent;
    QRect geometry;
    const char* text;
    const char* face;
    int pixels;
    Style style;
    QColor colour;
    QColor background;
};

// The table is built on the first call, which comes from a running test, so the colour constants
// above are already initialised by then. Later calls return the same vector, and references to its
// elements stay valid for the rest of the run.
const std::vector<Control>& controls()
{
    static const std::vector<Control> table{
        {"Label1", "QLabel", "TForm2", {4, 320, 64, 12}, "アドレス一覧", gothic, 12, Regular, windowText, none},
        {"Label9", "QLabel", "TForm2", {88, 320, 74, 12}, "対象ﾌｧｲﾙ名 ：", gothic, 12, Regular, windowText, none},
        // Two pixels taller than designed, so the fixed-pitch face's underscores are not cut off.
        {"LabelFName", "QLabel", "TForm2", {168, 320, 496, 14}, "", terminal, 13, Regular, windowText, white},
        {"Label11", "QLabel", "TForm2", {6, 336, 154, 12}, "<---------  項目  -------->", gothic, 12, Regular, windowText, aqua},
        {"Label12", "QLabel", "TForm2", {160, 336, 504, 12},
         "<---------------------------------- URL ------------------------------------------->",
         gothic, 12, Regular, windowText, lime},
        {"ListBox1", "navoki::RowListWidget", "TForm2", {4, 348, 676, 174}, "", terminal, 13, Regular, windowText, none},
        {"LabelMsg7", "QLabel", "TForm2", {4, 528, 46, 12}, "削除行 ：", gothic, 12, Regular, windowText, none},
        {"LabelDelFName", "QLabel", "TForm2", {56, 528, 160, 12}, "", gothic, 12, Regular, windowText, white},
        {"LabelMsg9", "QLabel", "TForm2", {354, 528, 46, 12}, "移動行 ：", gothic, 12, Regular, windowText, none},
        {"LabelMove1", "QLabel", "TForm2", {406, 528, 160, 12}, "", gothic, 12, Regular, windowText, white},
        {"LabelMsg13", "QLabel", "TForm2", {572, 528, 10, 12}, "を", gothic, 12, Regular, windowText, none},
        {"LabelMsg10", "QLabel", "TForm2", {354, 544, 46, 12}, "移動先 ：", gothic, 12, Regular, windowText, none},
        {"LabelMove2", "QLabel", "TForm2", {406, 544, 160, 12}, "", gothic, 12, Regular, windowText, white},
        {"LabelMsg14", "QLabel", "TForm2", {572, 544, 59, 12}, "の行に移動", gothic, 12, Regular, windowText, none},

        {"GroupBox4", "QGroupBox", "TForm2", {4, 8, 675, 177}, " アドレス（ＵＲＬ）をアドレス帳に登録保存 ",
         gothic, 15, Bold, maroon, none},
        {"Label10", "QLabel", "GroupBox4", {8, 16, 36, 12}, "【手順】", gothic, 12, Regular, black, none},
        {"Label13", "QLabel", "GroupBox4", {48, 16, 498, 12},
         "●事前にホームページのアドレス（ＵＲＬ）を選択（反転表示）して、「編集」→「コピー」をクリックする。",
         gothic, 12, Regular, red, none},
        {"Label14", "QLabel", "GroupBox4", {48, 32, 461, 12},
         "①「①貼り付け」ボタンをクリックする。（アドレスが「保存するアドレス」枠内に貼り付けられる）",
         gothic, 12, Regular, black, none},
        {"Label15", "QLabel", "GroupBox4", {48, 48, 203, 12}, "②「アドレスのタイトル」をキー入力する。",
         gothic, 12, Regular, black, none},
        {"Label16", "QLabel", "GroupBox4", {48, 64, 156, 12}, "③「保存」ボタンをクリックする。", gothic, 12, Regular, black, none},
        {"Label17", "QLabel", "GroupBox4", {216, 64, 240, 12}, "◆保存画面で、ファイル名を指定して保存する。",
         gothic, 12, Regular, blue, none},
        {"Label19", "QLabel", "GroupBox4", {8, 84, 114, 15}, "アドレスのタイトル", gothic, 15, Regular, windowText, none},
        {"EditTitle", "QLineEdit", "GroupBox4", {8, 100, 201, 26}, "", terminal, 19, Regular, windowText, none},
        {"Label21", "QLabel", "GroupBox4", {216, 98, 28, 12}, "← ②", gothic, 12, Regular, black, none},
        {"Label20", "QLabel", "GroupBox4", {224, 114, 349, 12},
         " ※タイトルの長さは、全角で１２文字以内（半角文字が混在しても可） ", gothic, 12, Regular, maroon, aqua},
        {"Label18", "QLabel", "GroupBox4", {8, 132, 108, 15}, "保存するアドレス", gothic, 15, Regular, windowText, none},
        {"EditURL", "QLineEdit", "GroupBox4", {8, 148, 657, 21}, "", terminal, 13, Regular, windowText, none},
        {"SpButtonPaste", "QToolButton", "GroupBox4", {528, 32, 76, 25}, "① 貼り付け", gothic, 12, Regular, navy, none},
        {"SpButtonSave", "QToolButton", "GroupBox4", {528, 72, 76, 25}, "③ 保存", gothic, 12, Regular, black, none},

        {"GroupBox1", "QGroupBox", "TForm2", {4, 192, 229, 115}, " 削除 ", gothic, 15, Bold, maroon, none},
        {"SpButtonDeleteStart", "QToolButton", "GroupBox1", {8, 18, 80, 25}, "① 削除開始", gothic, 12, Regular, red, none},
        {"SpButtonDeleteCancel", "QToolButton", "GroupBox1", {136, 18, 80, 25}, "キャンセル", gothic, 12, Regular, black, none},
        {"Label2", "QLabel", "GroupBox1", {14, 58, 118, 12}, "②削除行をクリックする", gothic, 12, Regular, black, none},
        {"SpButtonDeleteExec", "QToolButton", "GroupBox1", {8, 82, 80, 25}, "③ 削除実行", gothic, 12, Regular, black, none},

        {"GroupBox2", "QGroupBox", "TForm2", {244, 192, 283, 115}, " 並び替え ", gothic, 15, Bold, maroon, none},
        {"SpButtonMoveStart", "QToolButton", "GroupBox2", {16, 18, 80, 25}, "① 並替開始", gothic, 12, Regular, blue, none},
        {"SpButtonMoveCancel", "QToolButton", "GroupBox2", {192, 18, 80, 25}, "キャンセル", gothic, 12, Regular, black, none},
        {"Label3", "QLabel", "GroupBox2", {24, 50, 144, 12}, "② 移動する行をクリックする", gothic, 12, Regular, black, none},
        {"Label4", "QLabel", "GroupBox2", {24, 66, 252, 12}, "③ 移動先の行をクリックする（その行の前に移動）",
         gothic, 12, Regular, black, none},
        {"SpButtonMoveExec", "QToolButton", "GroupBox2", {16, 84, 80, 25}, "④ 並替実行", gothic, 12, Regular, black, none},

        {"GroupBox3", "QGroupBox", "TForm2", {538, 194, 140, 113}, " ソート（昇順） ", gothic, 12, Bold, maroon, none},
        {"SpButtonSortExec", "QToolButton", "GroupBox3", {10, 18, 120, 25}, "ソート実行", gothic, 12, Regular, black, none},
        {"Label7", "QLabel", "GroupBox3", {8, 50, 36, 12}, "【注意】", gothic, 12, Regular, red, none},
        {"Label5", "QLabel", "GroupBox3", {8, 66, 117, 12}, "ボタンをクリックすると、", gothic, 12, Regular, black, none},
        {"Label6", "QLabel", "GroupBox3", {8, 82, 109, 12}, "直ちに実行されます。", gothic, 12, Regular, black, none},
        {"Label8", "QLabel", "GroupBox3", {8, 98, 116, 12}, "◆復元はできません◆", gothic, 12, Italic, red, none},
    };
    return table;
}





// Taking the names from the table means that a control added there is automatically expected by
// the checks that work on names.
QSet<QString> layoutNames()
{
    QSet<QString> names;
    for (const Control& c : controls())
        names.insert(QString::fromUtf8(c.name));
    return names;
}

} // namespace

class EditorLayout : public QObject {
    Q_OBJECT

private slots:
    void control_data();
    void control();
    void noControlBeyondTheLayout();
    void window();
    void nothingStretchesWithTheWindow();
    void onlyTheListAndEditFieldsTakeFocus();
    void tabOrder();
    void saveButtonPictures();
    void rowList();
    void editFields();
};

void EditorLayout::control_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("face");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QColor>("background");
    // The control's name becomes the tag of the data row, and control() uses that tag to find the
    // widget. The names therefore have to match the widgets' object names exactly and be unique in
    // the table.
    for (const Control& c : controls())
        QTest::newRow(c.name) << QString::fromUtf8(c.kind) << QString::fromUtf8(c.parent) << c.geometry
                              << QString::fromUtf8(c.text) << QString::fromUtf8(c.face) << c.pixels
                              << (c.style == Bold) << (c.style == Italic) << c.colour << c.background;
}

// Runs once per table row. It finds the widget, then compares its class, parent, place, text and
// looks with the row's columns.
void EditorLayout::control()
{
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QString, face);
    QFETCH(int, pixels);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(QColor, colour);
    QFETCH(QColor, background);

    const auto windows = makeEditor();
    QDialog* form = windows->editor.get();
    // findChild() searches recursively, so controls inside the group boxes are found from the form
    // as well. The parent is checked separately below, since the geometry means nothing without
    // it.
    auto* w = form->findChild<QWidget*>(QString::fromUtf8(QTest::currentDataTag()));
    QVERIFY(w);
    // className() names the widget's own class and not a base, so ListBox1 has to be
    // navoki::RowListWidget; a plain QListWidget in its place would fail.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(textOf(w), text);
    QVERIFY(w->toolTip().isEmpty());

    checkLooks(w, face, pixels, bold, italic, colour, background);
    // An auto-raise button is drawn flat until the mouse is over it. The cast yields null for
    // labels, edit fields and boxes, which skip this check.
    if (auto* button = qobject_cast<QToolButton*>(w)) {
        QVERIFY(!button->autoRaise());
    }
}

void EditorLayout::noControlBeyondTheLayout()
{
    const auto windows = makeEditor();
    QDialog* form = windows->editor.get();
    const QSet<QString> names = layoutNames();
    QSet<QString> found;
    for (QWidget* w : layoutWidgets(form, layoutNames()))
        found.insert(w->objectName());
    // Set equality works in both directions: a name in the table that was not found fails the
    // test, and so does a found name that the table lacks.
    QCOMPARE(found, names);
}

// Checks the form itself, which has no row in the table. The client size follows from the outer
// size: 694 - 2 * 4 = 686 wide, and 586 - 2 * 4 - 19 = 559 high.
void EditorLayout::window()
{
    const auto windows = makeEditor();
    QDialog* form = windows->editor.get();
    QCOMPARE(form->objectName(), QStringLiteral("TForm2"));
    QCOMPARE(form->windowTitle(), QStringLiteral("編集部 [ 登録／削除／並び替え／ソート ]"));
    // An outer size of 694 x 586 less a 4-pixel sizeable frame and a 19-pixel caption.
    QCOMPARE(form->size(), QSize(686, 559));
    // QWIDGETSIZE_MAX is Qt's default maximum, so this holds as long as nobody limits the form's
    // size and the user can enlarge it.
    QCOMPARE(form->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QCOMPARE(form->font().family(), QString::fromUtf8(gothic));
    QCOMPARE(form->font().pixelSize(), 12);
    // Child widgets inherit the font of their parent unless they set their own, so a control that
    // sets no weight falls back to this bold one.
    QVERIFY(form->font().bold());
    QVERIFY(!form->windowIcon().isNull());
}

void EditorLayout::nothingStretchesWithTheWindow()
{
    const auto windows = makeEditor();
    QDialog* form = windows->editor.get();
    // A layout object would move the children whenever the form changes size. Neither the form nor
    // a group box may have one, as the positions are fixed numbers.
    QVERIFY(!form->layout());
    for (QGroupBox* box : form->findChildren<QGroupBox*>())
        QVERIFY2(!box->layout(), qPrintable(box->objectName()));
    // Qt delays the resize event of a hidden widget until it is shown. Showing the form first lets
    // any reaction to the new size happen before the geometries are compared.
    form->show();
    form->resize(900, 700);
    for (const Control& c : controls())
        QCOMPARE(form->findChild<QWidget*>(QString::fromUtf8(c.name))->geometry(), c.geometry);
}

void EditorLayout::onlyTheListAndEditFieldsTakeFocus()
{
    const auto windows = makeEditor();
    QDialog* form = windows->editor.get();
    QSet<QString> focusable;
    for (QWidget* w : layoutWidgets(form, layoutNames()))
        if (w->focusPolicy() != Qt::NoFocus)
            focusable.insert(w->objectName());
    // The extra parentheses keep the commas inside the braces from being read as separators of the
    // macro's arguments.
    QCOMPARE(focusable, (QSet<QString>{"ListBox1", "EditURL", "EditTitle"}));
    // This goes over the tool buttons by class and not by name. Because they refuse focus,
    // clicking one leaves the keyboard focus in the field or list where it was.
    for (QToolButton* button : form->findChildren<QToolButton*>())
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
}

void EditorLayout::tabOrder()
{
    const auto windows = makeEditor();
    QDialog* form = windows->editor.get();
    form->show();
    auto* list = form->findChild<QWidget*>(QStringLiteral("ListBox1"));
    list->setFocus();
    // The form's own focusWidget() is asked, not the application's, because it also answers while
    // the window is not the active one.
    QCOMPARE(form->focusWidget(), list);
    const QStringList order{"EditURL", "EditTitle", "ListBox1"};
    // Starting from the list, three Tab presses visit EditURL, EditTitle and the list again, which
    // shows that the chain closes. Each key goes to the widget that has focus at that moment, so a
    // wrong stop shows up at the step where it occurs.
    for (const QString& next : order) {
        QTest::keyClick(form->focusWidget(), Qt::Key_Tab);
        QCOMPARE(form->focusWidget()->objectName(), next);
    }
    // The focus is on ListBox1 now, so one step back has to land on EditTitle, the stop before it.
    QTest::keyClick(form->focusWidget(), Qt::Key_Backtab);
    QCOMPARE(form->focusWidget()->objectName(), QStringLiteral("EditTitle"));
}

void EditorLayout::saveButtonPictures()
{
    const auto windows = makeEditor();
    QDialog* form = windows->editor.get();
    auto* save = form->findChild<QToolButton*>(QStringLiteral("SpButtonSave"));
    QCOMPARE(save->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    QCOMPARE(save->iconSize(), QSize(16, 16));
    // The save button is the one button with a picture; an icon on another would take room from
    // its caption.
    for (QToolButton* other : form->findChildren<QToolButton*>())
        if (other != save)
            QVERIFY2(other->icon().isNull(), qPrintable(other->objectName()));

    const QImage enabled(QStringLiteral(":/forms/floppy.png"));
    const QImage disabled(QStringLiteral(":/forms/floppy_disabled.png"));
    for (const QImage& image : {enabled, disabled}) {
        QCOMPARE(image.size(), QSize(16, 16));
        // Both pictures are palette images of at most 16 colours. Their transparency comes from
        // the palette, and the bottom left pixel, at column 0 and row 15, has to be fully
        // transparent.
        QCOMPARE(image.format(), QImage::Format_Indexed8);
        QVERIFY(image.colorCount() <= 16);
        QCOMPARE(qAlpha(image.pixel(0, 15)), 0);
    }
    // The two pictures must differ, or the comparisons below would pass even with the icon's modes
    // swapped.
    QVERIFY(argb(enabled) != argb(disabled));
    // The button shows the colour disk while enabled and the outline while disabled.
    QCOMPARE(argb(save->icon().pixmap(QSize(16, 16), QIcon::Normal).toImage()), argb(enabled));
    // When an icon has no picture for the disabled mode, Qt derives one from the normal picture.
    // Equality with the file shows that the outline was really assigned.
    QCOMPARE(argb(save->icon().pixmap(QSize(16, 16), QIcon::Disabled).toImage()), argb(disabled));
}

void EditorLayout::rowList()
{
    const auto windows = makeEditor();
    QDialog* form = windows->editor.get();
    auto* list = form->findChild<QListWidget*>(QStringLiteral("ListBox1"));
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(list->uniformItemSizes());
    // A row's index is also the index of the line in the book, so the list widget must not reorder
    // its items by itself.
    QVERIFY(!list->isSortingEnabled());
    // No row is current when the window opens, so nothing counts as picked before the user clicks.
    QCOMPARE(list->currentRow(), -1);
}

void EditorLayout::editFields()
{
    const auto windows = makeEditor();
    QDialog* form = windows->editor.get();
    for (const char* name : {"EditTitle", "EditURL"}) {
        auto* edit = form->findChild<QLineEdit*>(QString::fromLatin1(name));
        // QVERIFY2 returns from the test when the pointer is null, so the lines below never
        // dereference it.
        QVERIFY2(edit, name);
        QVERIFY(!edit->isReadOnly());
        QVERIFY(edit->text().isEmpty());
    }
    // The title's limit is counted in bytes by a validator; the URL has none.
    QVERIFY(form->findChild<QLineEdit*>(QStringLiteral("EditTitle"))->validator());
    // QLineEdit cuts text at 32767 characters unless told otherwise, so this value shows that the
    // limit was raised as far as an int allows.
    QCOMPARE(form->findChild<QLineEdit*>(QStringLiteral("EditURL"))->maxLength(), std::numeric_limits<int>::max());
}

QTEST_MAIN(EditorLayout)
#include "tst_layout.moc"
