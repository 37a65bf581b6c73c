/*
 * Checks the freshly built launcher window against a table of expected widgets, and then its
 * behaviour as a form: focus, tab order, pictures, drop-down and memos. The table feeds the
 * data-driven component test row by row, and its names also tell the other tests which widgets
 * belong to the layout. Each test builds a window of its own through makeLauncher(), so typing or
 * moving the focus in one cannot affect the next. A deliberate change to the form therefore has to
 * be made in the table as well.
 */
#include "platform/forms.h"
#include "support/layout_checks.h"
#include "support/window_rig.h"

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <vector>

namespace {

using namespace testing_support;

// The launcher window as the program builds it.
std::unique_ptr<WindowRig> makeLauncher()
{
    // Fonts and palette are set up before the rig is made, so the widgets are built with them
    // already in force.
    navoki::installFontSubstitutions();
    navoki::useLayoutPalette();
    return std::make_unique<WindowRig>(WindowRig::Options{.editor = false});
}

// Stored as UTF-8 and in full-width letters, so it must go through QString::fromUtf8; fromLatin1
// would garble the name and no font would match.
const char* const gothic = "ＭＳ Ｐゴシック";
const char* const terminal = "Terminal";
const QColor windowText; // invalid: the layout palette's colour for the component's text role
const QColor none;       // invalid: no background of its own
const QColor maroon(128, 0, 0);
const QColor red(255, 0, 0);
const QColor blue(0, 0, 255);
const QColor black(0, 0, 0);
const QColor lime(0, 255, 0);

// Turned into a bool for the test data by comparing with Bold.
enum Style { Regular, Bold };

// One expected widget. Rows are filled by position, so a new field or a change of order here has
// to be followed in every row of the table.
struct Component {
    // Serves as both the object name to look up and the tag of the test row, so it has to be
    // unique in the table.
    const char* name;
    const char* kind;
    const char* parent;
    // Relative to the parent widget, as x, y, width, height. SpButtonOpen at {162, 3, 80, 25} ends
    // at x 242, which leaves a gap of 6 before SpButtonSelect at 248.
    QRect geometry;
    const char* text;
    // Null when the widget has no tool tip; the test data turns that into an empty string.
    const char* hint;
    const char* face;
    // Height in pixels, not points, so the expected size does not depend on the screen's
    // resolution.
    int pixels;
    Style style;
    QColor colour;
    QColor background;
};

const std::vector<Component>& components()
{
    // Built once at the first call and kept until the program ends, so the returned reference
    // stays valid. The two panels meet without a gap: Panel2 covers x 0 to 425, and Panel3 starts
    // there and ends at 685 in a form 686 wide.
    static const std::vector<Component> table{
        {"Panel2", "QFrame", "TForm1", {0, 0, 425, 31}, "", nullptr, gothic, 12, Regular, windowText, none},
        {"Label2", "QLabel", "Panel2", {8, 10, 147, 12}, "アドレス（ＵＲＬ）にアクセス", nullptr, gothic, 12, Bold, maroon, none},
        {"SpButtonOpen", "QToolButton", "Panel2", {162, 3, 80, 25}, "①", "ファイル（アドレス帳）を開く",
         gothic, 12, Regular, windowText, none},
        {"SpButtonSelect", "QToolButton", "Panel2", {248, 3, 80, 25}, "③ 確定",
         "ブラウザに貼り付けるアドレス（ＵＲＬ）を確定する", gothic, 12, Regular, windowText, none},
        {"SpButtonExec", "QToolButton", "Panel2", {334, 3, 80, 25}, "④ ｱｸｾｽ", "ホームページにアクセスする",
         gothic, 12, Regular, windowText, none},
        {"Panel3", "QFrame", "TForm1", {425, 0, 260, 31}, "", nullptr, gothic, 12, Regular, windowText, none},
        {"Label7", "QLabel", "Panel3", {8, 10, 173, 12}, "編集（登録・削除・並替・ソート）", nullptr, gothic, 12, Bold, maroon, none},
        {"SpButtonEdit", "QToolButton", "Panel3", {186, 3, 66, 25}, "編集部へ",
         "アドレス帳の編集（削除・並び替え・ソート）をする", gothic, 12, Regular, windowText, none},
        {"GroupBox2", "QGroupBox", "TForm1", {4, 36, 677, 232}, " アクセス ", nullptr, gothic, 12, Bold, maroon, none},
        {"Label5", "QLabel", "GroupBox2", {10, 18, 36, 12}, "【手順】", nullptr, gothic, 12, Regular, black, none},
        {"LabelMsgOut1", "QLabel", "GroupBox2", {56, 16, 377, 12},
         "①「ファイルを開く」ボタンをクリックして、必要なファイル（アドレス帳）を開く。", nullptr,
         gothic, 12, Regular, windowText, none},
        {"LabelMsgOut2", "QLabel", "GroupBox2", {56, 32, 542, 12},
         "②「アドレスの選択」枠の右端の▼をクリックして、一覧の中からアクセスしたい行をクリック（反転表示）する。", nullptr,
         gothic, 12, Regular, windowText, none},
        {"LabelMsgOut3", "QLabel", "GroupBox2", {56, 48, 156, 12}, "③「確定」ボタンをクリックする。", nullptr,
         gothic, 12, Regular, black, none},
        {"LabelMsgOut4", "QLabel", "GroupBox2", {292, 48, 259, 12}, " ※訂正する時は、②～③または①～③を繰り返す ", nullptr,
         gothic, 12, Regular, black, lime},
        {"LabelMsgOut5", "QLabel", "GroupBox2", {56, 64, 161, 12}, "④「ｱｸｾｽ」ボタンをクリックする。", nullptr,
         gothic, 12, Regular, black, none},
        {"LabelMsgExec", "QLabel", "GroupBox2", {225, 64, 337, 12},
         " ◆「ｱｸｾｽ」ボタンをクリックするとホームページが開きます。 ", nullptr, gothic, 12, Bold, blue, none},
        {"LabelMsgSel", "QLabel", "GroupBox2", {8, 86, 96, 15}, "アドレスの選択", nullptr, gothic, 15, Regular, windowText, none},
        {"LabelMsgOut6", "QLabel", "GroupBox2", {632, 88, 28, 12}, "② ↓", nullptr, gothic, 12, Regular, black, none},
        {"ComboBox1", "QComboBox", "GroupBox2", {8, 104, 657, 21}, "", nullptr, terminal, 13, Regular, windowText, none},
        {"LabelMsgSelTitle", "QLabel", "GroupBox2", {8, 132, 202, 15}, "選択したホームページのタイトル", nullptr,
         gothic, 15, Regular, windowText, none},
        {"Memo1", "QPlainTextEdit", "GroupBox2", {8, 150, 201, 26}, "", nullptr, terminal, 19, Regular, black, none},
        {"LabelMsgSelURL", "QLabel", "GroupBox2", {8, 184, 131, 15}, "アクセスするアドレス", nullptr, gothic, 15, Regular, red, none},
        {"Memo2", "QPlainTextEdit", "GroupBox2", {8, 202, 635, 21}, "", nullptr, terminal, 13, Regular, black, none},
        {"Label3", "QLabel", "TForm1", {88, 276, 509, 12},
         "【参考】アドレス帳（＊.txt）は、このアプリケーション（Navoki.exe）のあるフォルダに保存されますから、", nullptr,
         gothic, 12, Regular, windowText, none},
        {"Label4", "QLabel", "TForm1", {124, 292, 433, 12},
         "Navoki.exeを別のフォルダに移動する時は、アドレス帳もいっしょに移動させて下さい。", nullptr,
         gothic, 12, Regular, windowText, none},
    };
    return table;
}




// Gathers the table's names as a set, so tests can compare widgets without regard to their order
// on the form.
QSet<QString> layoutNames()
{
    QSet<QString> names;
    for (const Component& c : components())
        names.insert(QString::fromUtf8(c.name));
    return names;
}

} // namespace

class LauncherLayout : public QObject {
    Q_OBJECT

private slots:
    void component_data();
    void component();
    void noComponentBeyondTheLayout();
    void window();
    void onlyTheTextFieldsTakeFocus();
    void tabOrder();
    void openButtonPicture();
    void programIcon();
    void dropDownList();
    void memos();
};

void LauncherLayout::component_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("face");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QColor>("background");
    // QTest copies the tag and the values into its own row, and the test later finds its widget by
    // that tag alone.
    for (const Component& c : components())
        QTest::newRow(c.name) << QString::fromUtf8(c.kind) << QString::fromUtf8(c.parent) << c.geometry
                              << QString::fromUtf8(c.text) << QString::fromUtf8(c.hint ? c.hint : "")
                              << QString::fromUtf8(c.face) << c.pixels << (c.style == Bold) << c.colour
                              << c.background;
}

// Runs once for each table row on a new window, looks the widget up by the row's tag and compares
// parent, place, text and looks.
void LauncherLayout::component()
{
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QString, hint);
    QFETCH(QString, face);
    QFETCH(int, pixels);
    QFETCH(bool, bold);
    QFETCH(QColor, colour);
    QFETCH(QColor, background);

    const auto windows = makeLauncher();
    QWidget* form = windows->launcher.get();
    auto* w = form->findChild<QWidget*>(QString::fromUtf8(QTest::currentDataTag()));
    QVERIFY(w);
    // Compares the exact class name, which is stricter than a cast: a subclass with its own
    // Q_OBJECT would fail here even though it could be used as the listed kind.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(textOf(w), text);
    QCOMPARE(w->toolTip(), hint);

    checkLooks(w, face, pixels, bold, false, colour, background);
    // QLabel and QPlainTextEdit derive from QFrame as well, so the cast alone would let them in.
    // The check on kind keeps the raised-panel rule to the plain frames.
    if (auto* panel = qobject_cast<QFrame*>(w); panel && kind == QLatin1String("QFrame")) {
        QCOMPARE(panel->frameShape(), QFrame::Panel);
        QCOMPARE(panel->frameShadow(), QFrame::Raised);
    }
    // Auto-raise would draw a button flat until the mouse is over it; these have to show their
    // edges at all times.
    if (auto* button = qobject_cast<QToolButton*>(w)) {
        QVERIFY(!button->autoRaise());
    }
}

void LauncherLayout::noComponentBeyondTheLayout()
{
    const auto windows = makeLauncher();
    QWidget* form = windows->launcher.get();
    const QSet<QString> names = layoutNames();
    QSet<QString> found;
    for (QWidget* w : layoutWidgets(form, layoutNames()))
        found.insert(w->objectName());
    // Set equality works in both directions, so a missing widget fails as well as an extra one.
    // The component test cannot notice an extra widget, because it looks only for names in the
    // table.
    QCOMPARE(found, names);
}

void LauncherLayout::window()
{
    const auto windows = makeLauncher();
    QWidget* form = windows->launcher.get();
    QCOMPARE(form->objectName(), QStringLiteral("TForm1"));
    QCOMPARE(form->windowTitle(), QStringLiteral(" Ｎａｖｏｋｉ （ﾎｰﾑﾍﾟｰｼﾞへの起動＆アドレス帳の編集）"));
    QCOMPARE(form->size(), QSize(686, 308));
    // Minimum and maximum equal to the size itself mean that the user cannot resize the window,
    // which the fixed rectangles in the table rely on.
    QCOMPARE(form->minimumSize(), QSize(686, 308));
    QCOMPARE(form->maximumSize(), QSize(686, 308));
    // family() returns the name that was asked for, not the substitute that is drawn, so this
    // holds on a machine without the font.
    QCOMPARE(form->font().family(), QString::fromUtf8(gothic));
    QCOMPARE(form->font().pixelSize(), 12);
    QVERIFY(!form->font().bold());
    QVERIFY(!form->windowIcon().isNull());
    // A layout manager would move and resize the children and override the rectangles in the
    // table.
    QVERIFY(!form->layout());
}

void LauncherLayout::onlyTheTextFieldsTakeFocus()
{
    const auto windows = makeLauncher();
    QWidget* form = windows->launcher.get();
    QSet<QString> focusable;
    for (QWidget* w : layoutWidgets(form, layoutNames()))
        if (w->focusPolicy() != Qt::NoFocus)
            focusable.insert(w->objectName());
    // The parentheses around the set keep the preprocessor from taking the commas inside the
    // braces as separators between macro arguments.
    QCOMPARE(focusable, (QSet<QString>{"ComboBox1", "Memo1", "Memo2"}));
    // Goes over every tool button on the form, whether the table names it or not. Without a focus
    // policy, clicking a button leaves the focus in the field where the user was working.
    for (QToolButton* button : form->findChildren<QToolButton*>())
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
}

void LauncherLayout::tabOrder()
{
    const auto windows = makeLauncher();
    QWidget* form = windows->launcher.get();
    // Tab skips hidden widgets, so the form has to be shown before the focus can travel.
    form->show();
    auto* start = form->findChild<QWidget*>(QStringLiteral("ComboBox1"));
    start->setFocus();
    // focusWidget() is the form's own record of its focus child, so the test does not have to wait
    // until the window is active.
    QCOMPARE(form->focusWidget(), start);
    // Tab in a memo moves on instead of typing a tab character.
    const QStringList order{"Memo1", "Memo2", "ComboBox1", "Memo1"};
    // Starting at ComboBox1, four presses go through both memos, back to the drop-down and on to
    // Memo1. That proves the chain closes, and it leaves Memo1 as the starting point for the step
    // back.
    for (const QString& next : order) {
        QTest::keyClick(form->focusWidget(), Qt::Key_Tab);
        QCOMPARE(form->focusWidget()->objectName(), next);
    }
    QTest::keyClick(form->focusWidget(), Qt::Key_Backtab);
    QCOMPARE(form->focusWidget()->objectName(), QStringLiteral("ComboBox1"));
    // A memo that had typed the tab character would hold text now, even if the focus had moved as
    // expected.
    for (auto* memo : form->findChildren<QPlainTextEdit*>())
        QVERIFY(memo->toPlainText().isEmpty());
}

void LauncherLayout::openButtonPicture()
{
    const auto windows = makeLauncher();
    QWidget* form = windows->launcher.get();
    auto* button = form->findChild<QToolButton*>(QStringLiteral("SpButtonOpen"));
    QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    QCOMPARE(button->iconSize(), QSize(20, 20));
    // The icon has to hold a picture of exactly the size shown, so that it is drawn without
    // scaling.
    QVERIFY(button->icon().availableSizes().contains(QSize(20, 20)));
    // Only the open button has a picture. The name is passed as the message, so a failure tells
    // which button broke the rule.
    for (const char* other : {"SpButtonSelect", "SpButtonExec", "SpButtonEdit"})
        QVERIFY2(form->findChild<QToolButton*>(QString::fromLatin1(other))->icon().isNull(), other);

    const QImage folder(QStringLiteral(":/forms/folder_open.png"));
    QCOMPARE(folder.size(), QSize(20, 20));
    QCOMPARE(folder.format(), QImage::Format_Indexed8);
    QVERIFY(folder.colorCount() <= 16);
    // Two sample pixels check that the picture kept its transparency and colours: the bottom left
    // corner is fully transparent, and a point inside the folder is pure yellow.
    QCOMPARE(qAlpha(folder.pixel(0, 19)), 0);
    QCOMPARE(QColor(folder.pixel(10, 13)), QColor(255, 255, 0));
    // Both sides go through argb() because an image taken from a pixmap need not keep the indexed
    // format of the file.
    QCOMPARE(argb(button->icon().pixmap(QSize(20, 20)).toImage()), argb(folder));
}

void LauncherLayout::programIcon()
{
    const QIcon icon = navoki::programIcon();
    // Looks for the exact size among those the icon holds, since an icon can hand out a scaled
    // picture for other sizes.
    QVERIFY(icon.availableSizes().contains(QSize(32, 32)));
    const QImage image(QStringLiteral(":/forms/navoki.png"));
    QCOMPARE(image.size(), QSize(32, 32));
    QCOMPARE(image.format(), QImage::Format_Indexed8);
    QVERIFY(image.colorCount() <= 16);
}

void LauncherLayout::dropDownList()
{
    const auto windows = makeLauncher();
    QWidget* form = windows->launcher.get();
    auto* combo = form->findChild<QComboBox*>(QStringLiteral("ComboBox1"));
    QVERIFY(combo->isEditable());
    QCOMPARE(combo->maxVisibleItems(), 8);
    // An editable QComboBox adds typed text as a new row on Return by default, so this policy has
    // to be set explicitly. The typing below tests its effect.
    QCOMPARE(combo->insertPolicy(), QComboBox::NoInsert);
    QCOMPARE(combo->count(), 0);
    QVERIFY(combo->lineEdit()->text().isEmpty());
    // A typed line stays text; it does not become a row.
    QTest::keyClicks(combo->lineEdit(), QStringLiteral("abc"));
    // Return is the key that would trigger the insertion, so the row count is checked only after
    // it.
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    QCOMPARE(combo->count(), 0);
}

void LauncherLayout::memos()
{
    const auto windows = makeLauncher();
    QWidget* form = windows->launcher.get();
    for (const char* name : {"Memo1", "Memo2"}) {
        auto* memo = form->findChild<QPlainTextEdit*>(QString::fromLatin1(name));
        QVERIFY2(memo, name);
        // With both scroll bars off, the whole of these one-line boxes is left for text; Memo2 is
        // only 21 pixels high.
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // Text longer than the box wraps to a further line instead of running out to the right,
        // and the cursor keys can still reach it.
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QVERIFY(!memo->isReadOnly());
        // The tab order test depends on this: without it, Tab would type a character and the focus
        // would stay in the memo.
        QVERIFY(memo->tabChangesFocus());
    }
}

QTEST_MAIN(LauncherLayout)
#include "tst_layout.moc"
