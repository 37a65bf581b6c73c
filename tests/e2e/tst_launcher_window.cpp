// The real program in a real X window: where the launcher and the editor
// stand, the launcher's fixed size, and closing both windows. Screenshots of
// both windows go to screenshots/launcher_window/ in the build folder.

#include "x_session.h"

#include <QRegularExpression>
#include <QTest>

using namespace e2e;

namespace {

// _MOTIF_WM_HINTS as xprop prints it: flags, functions, decorations, ...
bool offersMaximise(const QString& motifHints)
{
    // Example: "0x3, 0x2c, 0xa, 0x0, 0x0" gives both fields as set, and neither 0x2c nor 0xa holds
    // the all bit or its maximise bit, so the result is false.
    const QStringList fields = motifHints.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Too few fields means no usable hints, and nothing then forbids maximising, so the answer is
    // true.
    if (fields.size() < 3)
        return true;
    bool ok = false;
    // Base 0 reads both "0x3" and "3".
    const unsigned flags = fields[0].trimmed().toUInt(&ok, 0);
    const unsigned functions = fields[1].trimmed().toUInt(&ok, 0);
    const unsigned decorations = fields[2].trimmed().toUInt(&ok, 0);
    constexpr unsigned kFunctionsGiven = 1, kDecorationsGiven = 2;
    constexpr unsigned kAll = 1, kFunctionMaximise = 0x10, kDecorationMaximise = 0x40;
    // A field whose flag is unset says nothing and leaves the window manager its default, so it
    // counts as offering maximise. The all bit counts the same way, whatever other bits are set.
    const bool function = !(flags & kFunctionsGiven) || (functions & (kAll | kFunctionMaximise));
    const bool decoration = !(flags & kDecorationsGiven) || (decorations & (kAll | kDecorationMaximise));
    // Both the function and the decoration must be withheld for the result to be false.
    return function || decoration;
}

}  // namespace

// Qt Test runs the slots in declaration order, and here they share one running program.
// initTestCase finds the launcher, the modal test finds the editor, and the closing tests use up
// those windows, so the order must stay and nothing that needs the program can follow the last
// slot.
class LauncherWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void launcherShowsItsCaption();
    void launcherStandsAtOriginWithItsClientArea();
    void launcherCannotBeResizedOrMaximised();
    void editorOpensModallyAtOrigin();
    void closingTheEditorGivesTheLauncherBack();
    void closingTheLauncherEndsTheProgram();

private:
    XSession x_;
    // Declared after the session it is built on, so it is destroyed before it.
    std::unique_ptr<Navoki> navoki_;
    // Window ids are kept as decimal text, as the owner check below relies on.
    QString launcher_;
    QString editor_;
    QString shots_;
};

void LauncherWindow::initTestCase()
{
    QVERIFY2(x_.start(), qPrintable(x_.lastError()));
    shots_ = screenshotDir(QStringLiteral("launcher_window"));
    navoki_ = std::make_unique<Navoki>(x_);
    // No book is passed, so the launcher comes up empty-handed in the work folder.
    QVERIFY2(navoki_->start(x_.folder(QStringLiteral("work"))), "cannot start " NAVOKI_EXE);
    const auto id = navoki_->waitForLauncher();
    QVERIFY2(id, qPrintable(x_.lastError()));
    launcher_ = *id;
    QVERIFY2(x_.screenshotWindow(shots_ + QStringLiteral("/launcher.png"), launcher_), qPrintable(x_.lastError()));
}

// Runs after each test function but acts only on a failure, taking the picture before the next
// step changes the screen.
void LauncherWindow::cleanup()
{
    if (!QTest::currentTestFailed())
        return;
    x_.screenshot(shots_ + QStringLiteral("/FAILED_%1.png").arg(QLatin1String(QTest::currentTestFunction())));
    qWarning("Navoki's output so far:\n%s", navoki_ ? navoki_->output().constData() : "");
}

void LauncherWindow::launcherShowsItsCaption()
{
    const auto name = x_.windowName(launcher_);
    QVERIFY2(name, qPrintable(x_.lastError()));
    QCOMPARE(*name, launcher::kTitle);
}

void LauncherWindow::launcherStandsAtOriginWithItsClientArea()
{
    const auto g = x_.geometry(launcher_);
    QVERIFY2(g, qPrintable(x_.lastError()));
    QCOMPARE(g->x, 0);
    QCOMPARE(g->y, 0);
    // The same numbers appear as minimum and maximum size in the resize test, so a new launcher
    // size has to change both.
    QCOMPARE(g->width, 686);
    QCOMPARE(g->height, 308);
    // Without a window manager an unplaced window lands at 0, 0 as well, so
    // also check that the program placed it there itself.
    const auto hints = x_.sizeHints(launcher_);
    // The hints may be readable and still hold no position, so the two cases are checked apart.
    QVERIFY2(hints, qPrintable(x_.lastError()));
    QVERIFY2(hints->location, "the launcher was not placed by the program");
    QCOMPARE(*hints->location, std::pair(0, 0));
}

void LauncherWindow::launcherCannotBeResizedOrMaximised()
{
    // Without a window manager nothing enforces the hints, so check what the
    // window asks of one: the same minimum and maximum size, and no maximise.
    const auto hints = x_.sizeHints(launcher_);
    QVERIFY2(hints, qPrintable(x_.lastError()));
    QVERIFY2(hints->minimum, "the launcher gives no minimum size");
    QVERIFY2(hints->maximum, "the launcher gives no maximum size");
    QCOMPARE(*hints->minimum, std::pair(686, 308));
    QCOMPARE(*hints->maximum, std::pair(686, 308));

    const auto motif = x_.property(launcher_, QStringLiteral("_MOTIF_WM_HINTS"));
    QVERIFY2(motif, qPrintable(x_.lastError()));
    QVERIFY2(!offersMaximise(*motif), qPrintable(QStringLiteral("_MOTIF_WM_HINTS offer maximise: ") + *motif));
}

void LauncherWindow::editorOpensModallyAtOrigin()
{
    // The click names a screen point and no window, so it relies on the launcher standing at the
    // origin.
    QVERIFY2(x_.click(launcher::kEditX, launcher::kEditY), qPrintable(x_.lastError()));
    const auto id = x_.waitForWindow(editor::kTitleRegex, QStringLiteral("the editor window"));
    QVERIFY2(id, qPrintable(x_.lastError()));
    // Stored before the checks below, so that if one of them fails the next test can still close
    // this editor.
    editor_ = *id;
    QVERIFY2(x_.screenshotWindow(shots_ + QStringLiteral("/editor.png"), editor_), qPrintable(x_.lastError()));
    QVERIFY2(x_.screenshot(shots_ + QStringLiteral("/screen_with_editor.png")), qPrintable(x_.lastError()));

    const auto name = x_.windowName(editor_);
    QVERIFY2(name, qPrintable(x_.lastError()));
    QCOMPARE(*name, editor::kTitle);

    const auto g = x_.geometry(editor_);
    QVERIFY2(g, qPrintable(x_.lastError()));
    QCOMPARE(g->x, 0);
    QCOMPARE(g->y, 0);

    const auto state = x_.property(editor_, QStringLiteral("_NET_WM_STATE"));
    // A failed read and a state without the modal atom both fail here; the message shows the state
    // or the session's error.
    QVERIFY2(state && state->contains(QStringLiteral("_NET_WM_STATE_MODAL")),
             qPrintable(QStringLiteral("the editor is not modal: ") + state.value_or(x_.lastError())));
    const auto owner = x_.property(editor_, QStringLiteral("WM_TRANSIENT_FOR"));
    QVERIFY2(owner, qPrintable(x_.lastError()));
    // xprop prints the owner as "window id # 0x200007", so the part after '#' is read as hex, here
    // 2097159, and compared with the launcher's decimal id. Without a '#' the value is 0 and the
    // check fails.
    QCOMPARE(owner->section(QLatin1Char('#'), 1).trimmed().toULongLong(nullptr, 16), launcher_.toULongLong());

    // Its hints place it at 0, 0 too, and its border is sizeable.
    const auto hints = x_.sizeHints(editor_);
    QVERIFY2(hints, qPrintable(x_.lastError()));
    QVERIFY2(hints->location, "the editor's hints give no position");
    QCOMPARE(*hints->location, std::pair(0, 0));
    // Only a maximum equal to the minimum means a fixed size; having no maximum passes.
    QVERIFY2(!hints->maximum || hints->maximum != hints->minimum, "the editor has a fixed size");
}

void LauncherWindow::closingTheEditorGivesTheLauncherBack()
{
    // This fails rather than skips when no editor was found.
    QVERIFY2(!editor_.isEmpty(), "needs the editor of the previous test");
    QVERIFY2(x_.closeWindow(editor_), qPrintable(x_.lastError()));
    // The first editor must be gone before the next wait, since the same title pattern would
    // otherwise match it and pass as the second.
    QVERIFY2(x_.waitForNoWindow(editor::kTitleRegex, QStringLiteral("the closed editor")), qPrintable(x_.lastError()));

    // The launcher takes input again: its edit button opens a new editor.
    QVERIFY2(x_.click(launcher::kEditX, launcher::kEditY), qPrintable(x_.lastError()));
    const auto second = x_.waitForWindow(editor::kTitleRegex, QStringLiteral("a second editor window"));
    QVERIFY2(second, qPrintable(x_.lastError()));
    // The second editor is closed too, as a modal window left open would stand in the way of
    // closing the launcher in the next test.
    QVERIFY2(x_.closeWindow(*second), qPrintable(x_.lastError()));
    QVERIFY2(x_.waitForNoWindow(editor::kTitleRegex, QStringLiteral("the second editor")), qPrintable(x_.lastError()));
}

void LauncherWindow::closingTheLauncherEndsTheProgram()
{
    QVERIFY2(x_.closeWindow(launcher_), qPrintable(x_.lastError()));
    // Starts at -1 so that a code never filled in cannot pass for 0.
    int exitCode = -1;
    QVERIFY2(navoki_->waitForExit(&exitCode), "the program still runs after its launcher window was closed");
    QCOMPARE(exitCode, 0);
}

// The guiless main makes only a QCoreApplication, so the test process needs no display of its own.
QTEST_GUILESS_MAIN(LauncherWindow)
#include "tst_launcher_window.moc"
