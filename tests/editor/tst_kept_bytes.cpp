// Bytes already in a book go back byte for byte: a delete, a move or a sort
// through the real windows rewrites lines holding code page 932's vendor and
// user-defined characters exactly as they stood. The rows keep the lines'
// bytes; nothing is decoded and encoded again on the way.

#include "editor/NavokiSubU.h"
#include "launcher/NavokiU.h"
#include "platform/forms.h"
#include "support/scripted_desktop.h"
#include "support/temp_files.h"
#include "ui_TForm1.h"
#include "ui_TForm2.h"

#include <QtTest>

#include <QListWidget>

#include <memory>

using namespace navoki;
using testing_support::readAll;

namespace {

QByteArray line(const QByteArray& title, const QByteArray& url)
{
    return title + QByteArray(24 - title.size(), ' ') + ' ' + url;
}

// One line each, in this order in the book.
const QByteArrayList kLines = {
    line("plain", "http://plain.example/"),
    // NEC row 13: ① ② Ⅰ № ㈱ ∩
    line("\x87\x40\x87\x41\x87\x54\x87\x82\x87\x8a\x87\x9b", "http://nec.example/"),
    // IBM extensions: ⅰ 纊 (trail byte 5C) ￤ 涖 and the last code, 黑 FC 4B; 纊 in the URL too.
    line("\xfa\x40\xfa\x5c\xfa\x55\xfb\x40\xfc\x4b", "http://ibm.example/\xfa\x5c"),
    // Their NEC-selected duplicates, which decode to the same characters as
    // the IBM codes (and EE F9 as 81 CA): 纊 ⅰ ￢ ＂ 德. Encoding them again
    // would give other bytes.
    line("\xed\x40\xee\xef\xee\xf9\xee\xfc\xed\x9e", "http://nec-selected.example/"),
    // The user-defined area (shown as private-use characters): its first and
    // last codes and one between.
    line("\xf0\x40\xf4\x9e\xf9\xfc", "http://user.example/\xf0\x40\xf9\xfc"),
};

// A book of kLines opened in the launcher, and the editor over it.
struct Session {
    QTemporaryDir dir;
    AppState state;
    testing_support::ScriptedDesktop desktop;
    std::unique_ptr<TForm1> launcher;
    std::unique_ptr<TForm2> editor;
    std::string book;

    Session()
    {
        book = testing_support::pathIn(dir, "book.txt");
        testing_support::writeAll(book, testing_support::bookBytes(kLines));
        launcher = std::make_unique<TForm1>(state, desktop);
        state.session.setStartDir(dir.path().toStdString());
        desktop.openAnswers.push_back(QString::fromStdString(book));
        launcher->SpButtonOpenClick();
        editor = std::make_unique<TForm2>(state, desktop, launcher.get());
        editor->show();
        (void)QTest::qWaitForWindowExposed(editor.get());
    }

    void click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }
    void clickRow(int row)
    {
        QListWidget* list = editor->ui()->ListBox1;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    }
    void yesThenClick(QWidget* button)
    {
        desktop.confirmAnswers.push_back(true);
        click(button);
    }
};

}  // namespace

class TestKeptBytes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { installFontSubstitutions(); }
    void rewrittenByteForByte_data();
    void rewrittenByteForByte();
};

void TestKeptBytes::rewrittenByteForByte_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QList<int>>("rows");  // picked rows: the deleted one, or the moved one and its target
    QTest::addColumn<QList<int>>("order");  // kLines' indices, as the book holds them afterwards

    QTest::newRow("delete the plain line") << "delete" << QList<int>{0} << QList<int>{1, 2, 3, 4};
    QTest::newRow("delete the IBM line") << "delete" << QList<int>{2} << QList<int>{0, 1, 3, 4};
    QTest::newRow("delete the user-defined line") << "delete" << QList<int>{4} << QList<int>{0, 1, 2, 3};
    QTest::newRow("move the user-defined line to the top") << "move" << QList<int>{4, 0} << QList<int>{4, 0, 1, 2, 3};
    QTest::newRow("move the NEC line down to the last row") << "move" << QList<int>{1, 4} << QList<int>{0, 2, 3, 4, 1};
    // Byte order: 70 < 87 < ED < F0 < FA.
    QTest::newRow("sort") << "sort" << QList<int>{} << QList<int>{0, 1, 3, 4, 2};
}

void TestKeptBytes::rewrittenByteForByte()
{
    QFETCH(QString, command);
    QFETCH(QList<int>, rows);
    QFETCH(QList<int>, order);
    Session s;
    Ui::TForm2& ui = *s.editor->ui();
    if (command == "delete") {
        s.click(ui.SpButtonDeleteStart);
        s.clickRow(rows[0]);
        s.yesThenClick(ui.SpButtonDeleteExec);
    } else if (command == "move") {
        s.click(ui.SpButtonMoveStart);
        s.clickRow(rows[0]);
        s.clickRow(rows[1]);
        s.yesThenClick(ui.SpButtonMoveExec);
    } else {
        s.yesThenClick(ui.SpButtonSortExec);
    }
    QVERIFY2(s.desktop.calls.filter("error:").isEmpty(), qPrintable(s.desktop.calls.join('\n')));

    QByteArrayList expected;
    for (int i : order)
        expected << kLines[i];
    QCOMPARE(readAll(s.book), testing_support::bookBytes(expected));
    // Both windows hold the same bytes, so the next rewrite keeps them too.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(QByteArray::fromStdString(s.editor->rows().read(int(i))), expected[i]);
        QCOMPARE(QByteArray::fromStdString(s.launcher->choiceList().read(int(i))), expected[i]);
    }
}

QTEST_MAIN(TestKeptBytes)
#include "tst_kept_bytes.moc"
