// Qt's own dialogs in Japanese: the open and save dialogs as the program
// builds and shows them, and the standard button of the message boxes.

#include "platform/desktop.h"
#include "platform/qt_texts.h"
#include "support/window_rig.h"

#include <QtTest>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QTreeView>

#include <functional>

using namespace navoki;

namespace {

// Runs `show` (which opens a modal dialog and waits) and hands the dialog to
// `inspect` while it is up; the dialog is then cancelled.
void whileShown(const std::function<void()>& show, const std::function<void(QDialog*)>& inspect)
{
    // Only records that a dialog came up. It is set before the checks run, so a failing check in
    // `inspect` is reported by itself and not as a missing dialog.
    bool inspected = false;
    // Queued before `show()`, because that call blocks in the dialog's own event loop until the
    // dialog closes. The zero timer fires inside that loop, when the dialog is already the active
    // modal widget.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        inspected = true;
        // Cancelled however the inspection ends, so a failed check cannot hang the test.
        const auto cancel = qScopeGuard([dialog] { dialog->reject(); });
        // A failed QVERIFY returns from this lambda only. The guard still rejects the dialog, so
        // `show()` comes back.
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        inspect(dialog);
    });
    show();
    QVERIFY2(inspected, "no dialog was shown");
}

// Gives a label's text, or for other widgets the tooltip, since the dialog's tool buttons are
// checked by that. An unknown name yields "<no backButton>" or the like, so the failed comparison
// says which widget is absent.
QString text(QWidget* dialog, const char* name)
{
    QWidget* w = dialog->findChild<QWidget*>(QString::fromLatin1(name));
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    return w ? w->toolTip() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

// A text is cut off when its widget is narrower than the text needs.
QStringList cutOffTexts(QWidget* dialog)
{
    QStringList cut;
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        QString shown;
        if (auto* label = qobject_cast<QLabel*>(w))
            shown = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            shown = button->text();
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            shown = combo->currentText();
        // The size hint is the width the style wants for the whole text: a label 40 wide with a
        // hint of 52 is listed as "40 < 52". Widgets without text are passed over.
        if (!shown.isEmpty() && w->width() < w->sizeHint().width())
            cut << QStringLiteral("%1 \"%2\": %3 < %4").arg(w->objectName(), shown).arg(w->width()).arg(w->sizeHint().width());
    }
    // The detail view's size, type and date columns.
    auto* files = dialog->findChild<QTreeView*>();
    // An empty list counts as a failure too. Otherwise the column check could pass before the
    // folder has been read; the caller repeats the call until a row is there.
    if (!files || !files->isVisible() || files->model()->rowCount(files->rootIndex()) == 0)
        return cut << QStringLiteral("no file listed in the detail view");
    // QTreeView makes `sizeHintForColumn` protected, while it is public in the base class. The
    // call is virtual, so the tree view's own version still runs.
    const QAbstractItemView* view = files;
    // Starts at 1 because column 0 holds the file name, whose length is up to the user's files.
    for (int column = 1; column < files->header()->count(); ++column)
        if (files->header()->sectionSize(column) < view->sizeHintForColumn(column))
            cut << QStringLiteral("column %1: %2 < %3").arg(column).arg(files->header()->sectionSize(column)).arg(view->sizeHintForColumn(column));
    return cut;
}

}  // namespace

// QtTest runs `initTestCase` first, and both tests rely on the style and translation it sets for
// the whole application.
class TestQtTexts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fileDialogs_data();
    void fileDialogs();
    void messageBoxesKeepTheirButton();
};

void TestQtTexts::initTestCase()
{
    QApplication::setStyle(QStringLiteral("Windows"));
    // A failure here makes QtTest skip the tests, which would otherwise report every Japanese text
    // as wrong.
    QVERIFY2(installQtTranslation(), "qtbase_ja is not installed (scripts/setup.sh installs qt6-translations-l10n)");
}

void TestQtTexts::fileDialogs_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("accept");
    // The `&` marks the shortcut letter and is part of the button's text, so it belongs in the
    // expected value.
    QTest::newRow("open") << false << "ファイルを開く" << "開く(&O)";
    QTest::newRow("save") << true << "アドレスの保存" << "保存(&S)";
}

void TestQtTexts::fileDialogs()
{
    QFETCH(bool, save);
    QFETCH(QString, title);
    QFETCH(QString, accept);

    // The settings the two windows give their dialogs.
    testing_support::WindowRig windows({.showEditor = testing_support::WindowRig::Show::No});
    QFile book(windows.dir.filePath(QStringLiteral("book.txt")));
    // Three bytes: x, CR and LF, written without line-end conversion. The file gives the detail
    // view a row to measure.
    QVERIFY(book.open(QIODevice::WriteOnly) && book.write("x\r\n") == 3);
    book.close();
    // A copy, so the window's own settings keep their initial folder.
    FileDialogSettings settings = save ? windows.editor->SaveDialog1 : windows.launcher->OpenDialog1;
    settings.initialDir = windows.dir.path();

    QtDesktop desktop;
    // Starts with a value so that the final check proves something: only a call that ran and
    // returned no choice after the cancel leaves it empty.
    std::optional<QString> chosen = QStringLiteral("<not run>");
    whileShown([&] { chosen = save ? desktop.chooseSaveFile(nullptr, settings) : desktop.chooseOpenFile(nullptr, settings); },
               [&](QDialog* dialog) {
                   QVERIFY(qobject_cast<QFileDialog*>(dialog));
                   QCOMPARE(dialog->windowTitle(), title);
                   auto* buttons = dialog->findChild<QDialogButtonBox*>();
                   QVERIFY(buttons);
                   QStringList buttonTexts;
                   for (QAbstractButton* b : buttons->buttons())
                       buttonTexts << b->text();
                   // Compared in order: the accepting button first, then cancel.
                   QCOMPARE(buttonTexts, (QStringList{accept, "キャンセル"}));
                   QCOMPARE(text(dialog, "fileNameLabel"), QString("ファイル名(&N):"));
                   QCOMPARE(text(dialog, "fileTypeLabel"), QString("ファイルの種類:"));
                   QCOMPARE(text(dialog, "lookInLabel"), QString("アドレス:"));
                   QCOMPARE(text(dialog, "backButton"), QString("戻る"));
                   QCOMPARE(text(dialog, "forwardButton"), QString("進む"));
                   QCOMPARE(text(dialog, "toParentButton"), QString("親ディレクトリ"));
                   QCOMPARE(text(dialog, "newFolderButton"), QString("新しいフォルダの作成"));
                   QCOMPARE(text(dialog, "listModeButton"), QString("一覧表示"));
                   QCOMPARE(text(dialog, "detailModeButton"), QString("詳細表示"));
                   auto* model = dialog->findChild<QFileSystemModel*>();
                   QVERIFY(model);
                   QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QString("名前"));
                   // The file list fills in the background.
                   QTRY_VERIFY2(cutOffTexts(dialog).isEmpty(), qPrintable(cutOffTexts(dialog).join(QStringLiteral("; "))));
               });
    QVERIFY(!chosen);
}

void TestQtTexts::messageBoxesKeepTheirButton()
{
    QtDesktop desktop;
    for (const bool error : {false, true}) {
        whileShown([&] { error ? desktop.showError(nullptr, QStringLiteral("x.")) : desktop.message(nullptr, QStringLiteral("x")); },
                   [](QDialog* dialog) {
                       auto* box = qobject_cast<QMessageBox*>(dialog);
                       QVERIFY(box);
                       // Checked before `constFirst()`, which needs a list that is not empty; a
                       // mismatch leaves the lambda here.
                       QCOMPARE(box->buttons().size(), 1);
                       QCOMPARE(box->buttons().constFirst()->text(), QString("OK"));
                   });
    }
    // The question keeps the program's own answers.
    whileShown([&] { QVERIFY(!desktop.confirm(nullptr, QStringLiteral("更新しますか？"))); },
               [](QDialog* dialog) {
                   QStringList texts;
                   for (QAbstractButton* b : qobject_cast<QMessageBox*>(dialog)->buttons())
                       texts << b->text();
                   // Sorted so the buttons' layout order does not matter. Sorting goes by
                   // character code, which puts hiragana は (U+306F) before half-width ｷ (U+FF77).
                   texts.sort();
                   QCOMPARE(texts, (QStringList{"はい(&Y)", "ｷｬﾝｾﾙ"}));
               });
}

QTEST_MAIN(TestQtTexts)
#include "tst_qt_texts.moc"
