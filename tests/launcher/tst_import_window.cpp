// The import window: opened with Ctrl+I or by a drop of a bookmarks file on
// the launcher; lists the browsers' stores of a home laid out by the test.

#include "launcher/import_window.h"
#include "platform/forms.h"
#include "platform/sjis.h"
#include "support/browser_fixtures.h"
#include "support/drag_and_drop.h"
#include "support/window_rig.h"

#include "ui_ImportWindow.h"

#include <QtTest>

using namespace navoki;
using namespace testing_support;

namespace {

// This URL also stands in the sample stores, so an import into a book holding this line skips that
// entry as already known.
const QByteArray kOld = "Old                      http://old.example/";

// Pads the title to 24 bytes counted after encoding, not in characters: "波～ﾃｽﾄ" takes 2 + 2 + 3 =
// 7 bytes and gets 17 blanks. The title must fit in 24 bytes, or the URL no longer starts at
// offset 25.
QByteArray line(const QString& title, const QByteArray& url)
{
    QByteArray bytes = QByteArray::fromStdString(sjis::encode(title).bytes);
    return bytes + QByteArray(24 - bytes.size(), ' ') + ' ' + url;
}

// What the sample stores give a book holding kOld.
const QByteArrayList kImported = {line(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWX"), "https://long.example/"),
                                  line(QStringLiteral("波～ﾃｽﾄ"), "https://wave.example/"),
                                  line(QStringLiteral("files.example"), "ftp://files.example/")};

QStringList rowsOf(const ImportWindow* window)
{
    // Gathered into one list so that a single comparison checks the number, order and text of the
    // rows.
    QStringList rows;
    for (int i = 0; i < window->ui()->ListSources->count(); ++i)
        rows << window->ui()->ListSources->item(i)->text();
    return rows;
}

// window() gives null until the launcher has an import window among its children, so a test has to
// open one before using it.
struct Rig : WindowRig {
    BrowserHome home;
    Rig() : WindowRig({.book = bookBytes(QByteArrayList{kOld}), .editor = false, .showLauncher = Show::Exposed}) {}
    ImportWindow* window() const { return launcher->findChild<ImportWindow*>(); }
};

}  // namespace

class TestImportWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { installFontSubstitutions(); }
    void ctrlIImportsAProfileIntoTheOpenBook();
    void fileIntoABookChosenToSave();
    void refusedFileShowsWhy();
    void dropOfAStoreOffersIt();
};

void TestImportWindow::ctrlIImportsAProfileIntoTheOpenBook()
{
    Rig rig;
    QTest::keyClick(rig.launcher.get(), Qt::Key_I, Qt::ControlModifier);
    ImportWindow* window = rig.window();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("ブックマークの取り込み"));
    // Both stores announce five entries. That counts what they hold, not what an import will take,
    // as the result of three taken and two skipped shows.
    QCOMPARE(rowsOf(window), QStringList({"Firefox  default-release  5 件  (firefox:default-release)",
                                          "Chromium  仕事  5 件  (chromium:Profile 1)"}));
    QCOMPARE(window->ui()->ListSources->currentRow(), 0);
    QVERIFY(window->ui()->RadioOpenBook->isChecked());

    WindowRig::click(window->ui()->ButtonImport);
    QCOMPARE(rig.errors(), QStringList());
    QCOMPARE(window->ui()->LabelResult->text(), QStringLiteral("3 件を取り込み、2 件を飛ばしました"));
    // Imported lines go after the ones already in the book, in the order of the store.
    QCOMPARE(rig.fileBytes(), bookBytes(QByteArrayList{kOld} + kImported));
    // The launcher shows the book as the session now has it.
    QCOMPARE(rig.launcherRows(4), QByteArrayList{kOld} + kImported);

    // isVisibleTo() asks whether the memo itself is hidden within the window. The skipped entries
    // stay folded away until the button is pressed.
    QVERIFY(!window->ui()->MemoSkipped->isVisibleTo(window));
    QVERIFY(window->ui()->ButtonSkipped->isEnabled());
    WindowRig::click(window->ui()->ButtonSkipped);
    QVERIFY(window->ui()->MemoSkipped->isVisibleTo(window));
    // The numbers are positions in the store: entries 3 and 4 are skipped, so entries 1, 2 and 5
    // are the three lines of kImported.
    QCOMPARE(window->ui()->MemoSkipped->toPlainText(),
             QStringLiteral("3 件目: javascript:alert(1) を飛ばしました (javascript: のｱﾄﾞﾚｽは取り込みません)\n"
                            "4 件目: http://old.example/ を飛ばしました (ｱﾄﾞﾚｽ帳にあるｱﾄﾞﾚｽです)"));

    // A second Ctrl+I shows the same window again.
    window->close();
    QTest::keyClick(rig.launcher.get(), Qt::Key_I, Qt::ControlModifier);
    // The same pointer shows that closing hides the window without destroying it.
    QCOMPARE(rig.window(), window);
    QVERIFY(window->isVisible());
}

void TestImportWindow::fileIntoABookChosenToSave()
{
    Rig rig;
    const std::string file = rig.write("exported", sampleChromiumBookmarks());
    const std::string other = rig.path("other.txt");
    ImportWindow* window = openImportWindow(*rig.launcher, rig.state, rig.desktop);
    rig.desktop.openAnswers.push_back(QString::fromStdString(file));
    WindowRig::click(window->ui()->ButtonFromFile);
    QCOMPARE(window->ui()->ListSources->currentRow(), 0);
    QCOMPARE(window->ui()->ListSources->currentItem()->text(), QStringLiteral("ﾌｧｲﾙ: ") + QString::fromStdString(file));

    window->ui()->RadioOtherBook->setChecked(true);
    rig.desktop.saveAnswers.push_back(QString::fromStdString(other));
    WindowRig::click(window->ui()->ButtonImport);
    QCOMPARE(rig.desktop.takeCalls(),
             QStringList({"open:取り込むブックマークのﾌｧｲﾙ", "save:取り込むｱﾄﾞﾚｽ帳"}));
    QCOMPARE(window->ui()->LabelResult->text(), QStringLiteral("4 件を取り込み、1 件を飛ばしました"));
    QCOMPARE(readAll(other), bookBytes(QByteArrayList{kImported[0], kImported[1],
                                                      line(QStringLiteral("Known"), "http://old.example/"),
                                                      kImported[2]}));
    // The book that was open keeps its content on disk, while the session moves on to the book
    // just written.
    QCOMPARE(readAll(rig.book), bookBytes(QByteArrayList{kOld}));
    QCOMPARE(rig.state.session.book().BookFileName, other);

    // A cancelled save dialog imports nothing.
    WindowRig::click(window->ui()->ButtonImport);
    QCOMPARE(rig.desktop.takeCalls(), QStringList({"save:取り込むｱﾄﾞﾚｽ帳"}));
}

void TestImportWindow::refusedFileShowsWhy()
{
    Rig rig;
    // The length 16 is given because the literal holds a NUL byte, at which the constructor would
    // otherwise stop. The header is that of an SQLite file and the rest is filler, so the refusal
    // speaks of a damaged database.
    const std::string file = rig.write("places.sqlite", QByteArray("SQLite format 3\0", 16) + QByteArray(2000, 'x'));
    ImportWindow* window = openImportWindow(*rig.launcher, rig.state, rig.desktop);
    window->addFile(file);
    WindowRig::click(window->ui()->ButtonImport);
    QCOMPARE(rig.errors(), QStringList({"error:" + QString::fromStdString(file) +
                                        ": ﾃﾞｰﾀﾍﾞｰｽが壊れているか、途中で切れています (何も取り込みませんでした)"}));
    QCOMPARE(rig.fileBytes(), bookBytes(QByteArrayList{kOld}));
    QCOMPARE(window->ui()->LabelResult->text(), QString());
}

void TestImportWindow::dropOfAStoreOffersIt()
{
    Rig rig;
    // Known by its content, whatever its name.
    const QString store = rig.home.places;
    QVERIFY(!dragAndDrop(rig.launcher.get(), {QUrl::fromLocalFile(QString::fromStdString(rig.write("notes", "plain")))}));
    QVERIFY(dragAndDrop(rig.launcher.get(), {QUrl::fromLocalFile(store)}));
    // The window may open after the drop has returned, so it is polled for. The pointer is tested
    // first because it is null until then.
    QTRY_VERIFY_WITH_TIMEOUT(rig.window() && rig.window()->isVisible(), 2000);
    QCOMPARE(rig.window()->ui()->ListSources->currentItem()->text(), QStringLiteral("ﾌｧｲﾙ: ") + store);
    // Nothing is imported before the user asks.
    QCOMPARE(rig.fileBytes(), bookBytes(QByteArrayList{kOld}));
}

QTEST_MAIN(TestImportWindow)
#include "tst_import_window.moc"
