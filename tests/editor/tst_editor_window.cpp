#include "editor/NavokiSubU.h"
#include "launcher/NavokiU.h"
#include "platform/forms.h"
#include "support/scripted_desktop.h"
#include "support/temp_files.h"
#include "ui_TForm2.h"

#include <QtTest>

#include <memory>

using namespace navoki;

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
    AppState state;
    testing_support::ScriptedDesktop desktop;
    TForm1 launcher(state, desktop);
    QTemporaryDir dir;
    if (!book.isEmpty()) {
        std::vector<std::string> lines;
        for (int i = 0; i < count; ++i)
            lines.push_back("line " + std::to_string(i));
        book = dir.path() + QLatin1Char('/') + book;
        testing_support::writeAll(book.toStdString(), testing_support::bookBytes(lines));
        state.session.open(book.toStdString());
    }
    // Modes left armed by an earlier window are cleared; picked rows are not.
    state.editor.DeleteMode = state.editor.MoveMode = state.editor.MoveWaitSource = state.editor.MoveWaitTarget = true;
    state.editor.MoveSourceRow = 7;

    TForm2 editor(state, desktop, &launcher);
    Ui::TForm2* ui = editor.ui();
    QCOMPARE(editor.rows().count(), 100);
    for (int i = 0; i < 100; ++i)
        QCOMPARE(editor.rows().read(i), i < count ? "line " + std::to_string(i) : std::string());
    QCOMPARE(editor.rows().selectedIndex(), -1);
    QCOMPARE(ui->LabelFName->text(), book);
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
    AppState state;
    testing_support::ScriptedDesktop desktop;
    TForm1 launcher(state, desktop);
    TForm2 editor(state, desktop, &launcher);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QTest::keyClick(&editor, Qt::Key_Escape);
    QVERIFY(editor.isVisible());
}

QTEST_MAIN(TestEditorWindow)
#include "tst_editor_window.moc"
