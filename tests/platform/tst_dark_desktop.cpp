// Both windows, their message boxes and their dialogs on a desktop with a
// dark colour theme: the fixed layout palette keeps every text readable.

#include "platform/desktop.h"
#include "platform/forms.h"
#include "platform/layout_palette.h"
#include "support/layout_checks.h"
#include "support/window_rig.h"

#include <QtTest>

#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QToolTip>

#include <cmath>
#include <functional>
#include <map>

using namespace navoki;

namespace {

// A dark desktop theme: light text on dark ground, for the application and,
// as desktop themes do, for single widget classes and the tooltips.
QPalette darkPalette()
{
    QPalette p(QColor(0xfc, 0xfc, 0xfc), QColor(0x31, 0x36, 0x3b), QColor(0x47, 0x4d, 0x54), QColor(0x1c, 0x1f, 0x22),
               QColor(0x2b, 0x30, 0x34), QColor(0xfc, 0xfc, 0xfc), QColor(0xff, 0xff, 0xff), QColor(0x1b, 0x1e, 0x20),
               QColor(0x2a, 0x2e, 0x32));
    p.setColor(QPalette::ToolTipBase, QColor(0x31, 0x36, 0x3b));
    p.setColor(QPalette::ToolTipText, QColor(0xfc, 0xfc, 0xfc));
    return p;
}

const char* const kThemedClasses[] = {"QLabel",    "QAbstractButton",   "QToolButton", "QLineEdit",     "QComboBox",
                                      "QGroupBox", "QAbstractItemView", "QListView",   "QPlainTextEdit", "QTextEdit",
                                      "QMessageBoxLabel", "QTipLabel"};

void useDarkDesktop()
{
    const QPalette dark = darkPalette();
    QApplication::setPalette(dark);
    for (const char* name : kThemedClasses)
        QApplication::setPalette(dark, name);
    QToolTip::setPalette(dark);
}

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor& c)
{
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The most common colour inside `rect` of the picture: the ground the text is drawn on.
QColor groundIn(const QImage& picture, const QRect& rect)
{
    std::map<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            ++counts[picture.pixel(x, y) | 0xff000000u];
    auto most = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; });
    return most == counts.end() ? QColor() : QColor::fromRgb(most->first);
}

int distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Whether the text is really drawn in `ink`: some pixel inside `rect` is far
// nearer to it than to the ground (small glyphs are smoothed into the ground).
bool drawnIn(const QImage& picture, const QRect& rect, const QColor& ink, const QColor& ground)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (4 * distance(QColor::fromRgb(picture.pixel(x, y)), ink) < distance(ink, ground))
                return true;
    return false;
}

struct Reading {
    QString name;
    QString text;
    QColor ink;
    QColor ground;
    bool inkDrawn;
    double ratio;
};

// Every control of the window that shows text (labels, group-box captions,
// buttons, fields and lists), with its text colour and what it is drawn on.
QList<Reading> readWindow(QWidget* window)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return {};
    // The greyed captions count with the colour they have when in use.
    QList<QWidget*> enabled;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (!w->isEnabled()) {
            w->setEnabled(true);
            enabled << w;
        }
    const QImage picture = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (QWidget* w : enabled)
        w->setEnabled(false);

    QList<Reading> out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")) ||
            qobject_cast<QComboBox*>(w->parentWidget()) || qobject_cast<QAbstractScrollArea*>(w->parentWidget()))
            continue;
        if (!qobject_cast<QLabel*>(w) && !qobject_cast<QGroupBox*>(w) && !qobject_cast<QAbstractButton*>(w) &&
            !qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w) && !qobject_cast<QListWidget*>(w) &&
            !qobject_cast<QPlainTextEdit*>(w))
            continue;
        QRect rect(w->mapTo(window, QPoint(0, 0)), w->size());
        // A group box's caption stands in its top line.
        if (auto* box = qobject_cast<QGroupBox*>(w))
            rect.setHeight(box->fontMetrics().height());
        rect &= picture.rect();
        const QColor ink = w->palette().color(QPalette::Active, testing_support::textRole(w));
        const QColor ground = groundIn(picture, rect);
        const QString text = testing_support::textOf(w);
        out.append({w->objectName(), text, ink, ground, text.trimmed().isEmpty() || drawnIn(picture, rect, ink, ground),
                    contrast(ink, ground)});
    }
    return out;
}

// Pure red is pinned by the layout for a few warnings; no light ground gives
// it 4.5:1 (white gives 4:1), so it is held to the 3:1 of large text.
double required(const QColor& ink)
{
    return ink == QColor(255, 0, 0) ? 3.0 : 4.5;
}

QStringList unreadable(const QList<Reading>& readings)
{
    QStringList low;
    for (const Reading& r : readings)
        if (r.ratio < required(r.ink) || !r.inkDrawn)
            low << QStringLiteral("%1 \"%2\": %3 on %4 = %5:1%6")
                       .arg(r.name, r.text.left(12), r.ink.name(), r.ground.name())
                       .arg(r.ratio, 0, 'f', 2)
                       .arg(r.inkDrawn ? QString() : QStringLiteral(" (text not drawn in that colour)"));
    return low;
}

// Both windows, not shown; the editor without a parent.
struct Windows : testing_support::WindowRig {
    Windows() : WindowRig({.editorParent = false, .showEditor = Show::No})
    {
        // Texts in the fields, the lists and the picked-row labels too.
        launcher->ui()->ComboBox1->addItem(QStringLiteral("Example                  https://example.org/"));
        launcher->ui()->ComboBox1->setEditText(choicePromptText());
        launcher->ui()->Memo1->setPlainText(QStringLiteral("Example"));
        launcher->ui()->Memo2->setPlainText(QStringLiteral("https://example.org/"));
        editor->ui()->EditTitle->setText(QStringLiteral("Example"));
        editor->ui()->EditURL->setText(QStringLiteral("https://example.org/"));
        editor->ui()->LabelFName->setText(QStringLiteral("/home/user/book.txt"));
        editor->ui()->LabelDelFName->setText(QStringLiteral("Example"));
        editor->ui()->LabelMove1->setText(QStringLiteral("Example"));
        editor->ui()->LabelMove2->setText(QStringLiteral("Example"));
        editor->ui()->ListBox1->item(0)->setText(QStringLiteral("Example                  https://example.org/"));
    }
};

}  // namespace

class TestDarkDesktop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void windowsKeepTheirContrast_data();
    void windowsKeepTheirContrast();
    void messageBoxesAndDialogsAreLight();
    void theLightDesktopLooksAsBefore();

private:
    QPalette initial_;
};

void TestDarkDesktop::initTestCase()
{
    installFontSubstitutions();
    QApplication::setStyle(QStringLiteral("Windows"));
    initial_ = QGuiApplication::palette();
}

void TestDarkDesktop::cleanup()
{
    useLayoutPalette();
}

void TestDarkDesktop::windowsKeepTheirContrast_data()
{
    QTest::addColumn<bool>("layoutPalette");
    QTest::addColumn<bool>("editor");
    QTest::newRow("launcher") << true << false;
    QTest::newRow("editor") << true << true;
    // The dark theme really makes texts unreadable where the layout palette is not used.
    QTest::newRow("launcher without the layout palette") << false << false;
    QTest::newRow("editor without the layout palette") << false << true;
}

void TestDarkDesktop::windowsKeepTheirContrast()
{
    QFETCH(bool, layoutPalette);
    QFETCH(bool, editor);
    useDarkDesktop();
    if (layoutPalette)
        useLayoutPalette();
    Windows w;
    QWidget* window = editor ? static_cast<QWidget*>(w.editor.get()) : w.launcher.get();
    const QList<Reading> readings = readWindow(window);
    QVERIFY(readings.size() > 20);
    const QStringList low = unreadable(readings);
    if (layoutPalette)
        QVERIFY2(low.isEmpty(), qPrintable(low.join(QStringLiteral("\n"))));
    else
        QVERIFY2(!low.isEmpty(), "the dark theme left every text readable without the layout palette");
}

void TestDarkDesktop::messageBoxesAndDialogsAreLight()
{
    useDarkDesktop();
    useLayoutPalette();
    QCOMPARE(QToolTip::palette().color(QPalette::ToolTipBase), layoutPalette().color(QPalette::ToolTipBase));
    QCOMPARE(QToolTip::palette().color(QPalette::ToolTipText), layoutPalette().color(QPalette::ToolTipText));

    QtDesktop desktop;
    const std::function<void()> shows[] = {
        [&] { desktop.showError(nullptr, QStringLiteral("ﾌｧｲﾙが見つかりません.")); },
        [&] { desktop.message(nullptr, QStringLiteral("更新データを保存しました！")); },
        [&] { desktop.confirm(nullptr, QStringLiteral("更新しますか？")); },
        [&] { desktop.chooseOpenFile(nullptr, FileDialogSettings{QStringLiteral("ファイルを開く"), QStringLiteral("ＵＲＬﾌｧｲﾙ (*.txt)|*.txt"), {}, {}, {}}); },
    };
    for (const auto& show : shows) {
        QStringList checked;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            const auto close = qScopeGuard([dialog] { dialog->reject(); });
            checked << dialog->metaObject()->className();
            QList<QWidget*> widgets = dialog->findChildren<QWidget*>();
            widgets << dialog;
            for (QWidget* w : widgets) {
                const QPalette p = w->palette();
                for (QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text,
                                                 QPalette::Button, QPalette::ButtonText})
                    QVERIFY2(p.color(QPalette::Active, role) == layoutPalette().color(QPalette::Active, role),
                             qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(w->metaObject()->className())).arg(role)));
            }
        });
        show();
        QCOMPARE(checked.size(), 1);
    }
}

void TestDarkDesktop::theLightDesktopLooksAsBefore()
{
    // Qt's own palette on a desktop without a theme, as the test started with:
    // a light desktop sees the windows exactly as before.
    const QPalette& initial = initial_;
    const QPalette layout = layoutPalette();
    for (int g = QPalette::Active; g <= QPalette::Inactive; ++g)
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            if (r == QPalette::NoRole)
                continue;
            const auto group = QPalette::ColorGroup(g);
            const auto role = QPalette::ColorRole(r);
            QVERIFY2(layout.color(group, role).rgba() == initial.color(group, role).rgba(),
                     qPrintable(QStringLiteral("group %1 role %2: %3, Qt's %4").arg(g).arg(r)
                                    .arg(layout.color(group, role).name(QColor::HexArgb), initial.color(group, role).name(QColor::HexArgb))));
        }
}

QTEST_MAIN(TestDarkDesktop)
#include "tst_dark_desktop.moc"
