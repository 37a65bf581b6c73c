/*
 * Builds the editor window over a prepared state and checks what it shows and which modes it
 * resets, then checks that Escape leaves it open. The data rows differ in how many lines the
 * opened book has, from none to a full table. Order matters in formCreate: the book is opened and
 * the state is altered first, and the window is built afterwards, so the checks see what its
 * creation does to existing state.
 */
#include "platform/forms.h"
#include "support/window_rig.h"

#include <QtTest>

using namespace navoki;
using testing_support::WindowRig;

class TestEditorWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { installFontSubstitutions(); }
    void formCreate_data();
    void formCreate();
    void escapeDoesNotClose();
};

void TestEditorWindow::formCreate_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("book");
    QTest::newRow("no book open") << 0 << QString();
    QTest::newRow("three lines") << 3 << QString("three.txt");
    QTest::newRow("a full table") << 100 << QString("full.txt");
}

void TestEditorWindow::formCreate()
{
    QFETCH(int, count);
    QFETCH(QString, book);
    // The rig starts without an editor, so the state can be filled before makeEditor() constructs
    // the window under test.
    WindowRig s({.editor = false, .showEditor = WindowRig::Show::No});
    AppState& state = s.state;
    if (!book.isEmpty()) {
        std::vector<std::string> lines;
        for (int i = 0; i < count; ++i)
            lines.push_back("line " + std::to_string(i));
        const std::string path = s.write(qPrintable(book), testing_support::bookBytes(lines));
        s.open(path);
        // From here on book holds the full path, because LabelFName is compared with that and not
        // with the bare file name. Without a book it stays empty, and so must the label.
        book = QString::fromStdString(path);
    }
    // Modes left armed by an earlier window are cleared; picked rows are not.
    state.editor.DeleteMode = state.editor.MoveMode = state.editor.MoveWaitSource = state.editor.MoveWaitTarget = true;
    state.editor.MoveSourceRow = 7;

    s.makeEditor();
    TForm2& editor = *s.editor;
    Ui::TForm2* ui = editor.ui();
    QCOMPARE(editor.rows().count(), 100);
    for (int i = 0; i < 100; ++i)
        QCOMPARE(editor.rows().read(i), i < count ? "line " + std::to_string(i) : std::string());
    QCOMPARE(editor.rows().selectedIndex(), -1);
    QCOMPARE(ui->LabelFName->text(), book);
    // The casts give the braced list one element type, which the range-for needs to deduce it.
    for (QWidget* w : {static_cast<QWidget*>(ui->SpButtonSave), static_cast<QWidget*>(ui->SpButtonDeleteExec),
                       static_cast<QWidget*>(ui->SpButtonDeleteCancel), static_cast<QWidget*>(ui->SpButtonMoveExec),
                       static_cast<QWidget*>(ui->SpButtonMoveCancel), static_cast<QWidget*>(ui->LabelMsg7),
                       static_cast<QWidget*>(ui->LabelMsg9), static_cast<QWidget*>(ui->LabelMsg10),
                       static_cast<QWidget*>(ui->LabelMsg13), static_cast<QWidget*>(ui->LabelMsg14)})
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    for (QWidget* w : {static_cast<QWidget*>(ui->SpButtonPaste), static_cast<QWidget*>(ui->SpButtonDeleteStart),
                       static_cast<QWidget*>(ui->SpButtonMoveStart), static_cast<QWidget*>(ui->SpButtonSortExec)})
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(!state.editor.DeleteMode && !state.editor.MoveMode);
    QVERIFY(!state.editor.MoveWaitSource && !state.editor.MoveWaitTarget);
    QCOMPARE(state.editor.MoveSourceRow, 7);
    QVERIFY(editor.isModal());
    QVERIFY(!(editor.windowFlags() & Qt::WindowMaximizeButtonHint));
}

void TestEditorWindow::escapeDoesNotClose()
{
    WindowRig s({.showEditor = WindowRig::Show::No});
    TForm2& editor = *s.editor;
    // QDialog by default answers Escape with reject(), which hides the dialog, so visibility after
    // the key press is the thing to test.
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QTest::keyClick(&editor, Qt::Key_Escape);
    QVERIFY(editor.isVisible());
}

QTEST_MAIN(TestEditorWindow)
#include "tst_editor_window.moc"
