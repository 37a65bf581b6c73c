// A book opened from outside the open dialog: named on the command line (as
// Navoki.cpp hands it over) or dropped on the launcher from a file manager.

#include "launcher/book_from_outside.h"
#include "platform/forms.h"
#include "support/drag_and_drop.h"
#include "support/window_rig.h"

#include <QtTest>

#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace navoki;
using testing_support::dragAndDrop;

namespace {

const QByteArray kLine1 = "Example                  https://example.org/";
const QByteArray kLine2 = "Zeta                     http://zeta.example.com/";

// The launcher alone, with the rig's folder for the books it is given.
struct Launcher : testing_support::WindowRig {
    Launcher() : WindowRig({.editor = false}) {}
    Ui::TForm1* ui() const { return launcher->ui(); }
    // A book of kLine1 and kLine2 named `name` in the folder.
    QString bookFile(const char* name) const
    {
        return QString::fromStdString(write(name, testing_support::bookBytes({kLine1, kLine2})));
    }
    // Opened as after the open dialog: the lines listed, the prompt shown,
    // confirm and access enabled, the dialog's next start on this book.
    void verifyOpened(const QString& book) const
    {
        QCOMPARE(state.session.book().BookFileName, book.toStdString());
        QCOMPARE(launcherTexts(), (QStringList{QString::fromLatin1(kLine1), QString::fromLatin1(kLine2)}));
        QCOMPARE(ui()->ComboBox1->currentText(), choicePromptText());
        QVERIFY(ui()->SpButtonSelect->isEnabled());
        QVERIFY(ui()->SpButtonExec->isEnabled());
        QCOMPARE(launcher->OpenDialog1.fileName, book);
    }
    // As at a normal start.
    void verifyUnchanged() const
    {
        QCOMPARE(ui()->ComboBox1->count(), 0);
        QCOMPARE(ui()->ComboBox1->currentText(), QString());
        QVERIFY(!ui()->SpButtonSelect->isEnabled());
        QVERIFY(!ui()->SpButtonExec->isEnabled());
    }
};

}  // namespace

class TestBooksFromOutside : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { installFontSubstitutions(); }
    void namedBook();
    void namedBookOfAnyEncoding_data();
    void namedBookOfAnyEncoding();
    void relativeName();
    void badName_data();
    void badName();
    void drop_data();
    void drop();
    void dropOfABadBook();
};

void TestBooksFromOutside::namedBook()
{
    Launcher l;
    const QString book = l.bookFile("book.txt");
    openBookFromOutside(*l.launcher, l.desktop, book.toStdString());
    QCOMPARE(l.desktop.calls, QStringList());
    l.verifyOpened(book);
}

void TestBooksFromOutside::namedBookOfAnyEncoding_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("neighbour");  // a file whose name the same lossy decoding would give
    // 表.txt as Windows names it, and two names that are not UTF-8 at all.
    QTest::newRow("Shift-JIS") << QByteArray("\x95\x5C.txt") << QByteArray("\x95\x5D.txt");
    QTest::newRow("invalid byte") << QByteArray("a\xFF.txt") << QByteArray("a\xFE.txt");
}

void TestBooksFromOutside::namedBookOfAnyEncoding()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, neighbour);
    for (const bool dropped : {false, true}) {
        Launcher l;
        const std::string folder = QFile::encodeName(l.dir.path()).toStdString();
        const std::string book = folder + "/" + name.toStdString();
        testing_support::writeAll(folder + "/" + neighbour.toStdString(), testing_support::bookBytes({kLine2}));
        const int fd = ::open(book.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        const QByteArray bytes = testing_support::bookBytes({kLine1, kLine2});
        QCOMPARE(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
        ::close(fd);
        if (dropped) {
            l.launcher->show();
            QVERIFY(QTest::qWaitForWindowExposed(l.launcher.get()));
            const QUrl url = QUrl::fromEncoded("file://" + QByteArray::fromStdString(book).toPercentEncoding("/"));
            QVERIFY(dragAndDrop(l.launcher.get(), {url}));
            QTRY_COMPARE(l.state.session.book().BookFileName, book);
        } else {
            openBookFromOutside(*l.launcher, l.desktop, book);
        }
        QCOMPARE(l.desktop.calls, QStringList());
        QCOMPARE(l.state.session.book().BookFileName, book);
        QCOMPARE(l.launcherTexts(), (QStringList{QString::fromLatin1(kLine1), QString::fromLatin1(kLine2)}));
    }
}

void TestBooksFromOutside::relativeName()
{
    Launcher l;
    const QString book = l.bookFile("rel.txt");
    const QString here = QDir::currentPath();
    QVERIFY(QDir::setCurrent(l.dir.path()));
    openBookFromOutside(*l.launcher, l.desktop, "rel.txt");
    QVERIFY(QDir::setCurrent(here));
    // The full path, as the dialog gives it.
    l.verifyOpened(book);
}

void TestBooksFromOutside::badName_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing file") << "missing" << "error:ﾌｧｲﾙが見つかりません.";
    QTest::newRow("folder") << "folder" << "error:ﾌｧｲﾙへのｱｸｾｽが拒否されました.";
    // Reading a FIFO would wait for a writer forever.
    QTest::newRow("FIFO") << "fifo" << "error:ﾌｧｲﾙへのｱｸｾｽが拒否されました.";
}

void TestBooksFromOutside::badName()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    Launcher l;
    const QString path = QString::fromStdString(l.path("bad.txt"));
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(path));
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    openBookFromOutside(*l.launcher, l.desktop, path.toStdString());
    QCOMPARE(l.desktop.calls, QStringList{error});
    l.verifyUnchanged();
    QCOMPARE(l.state.session.book().EntryCount, 0);

    // The launcher goes on as at a normal start: the dialog opens a good book.
    const QString good = l.bookFile("good.txt");
    l.desktop.openAnswers.push_back(good);
    QTest::mouseClick(l.ui()->SpButtonOpen, Qt::LeftButton);
    l.verifyOpened(good);
}

void TestBooksFromOutside::drop_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("files");  // names in the folder, or full URLs
    QTest::addColumn<int>("opened");         // index into files, -1 for none
    QTest::addColumn<bool>("taken");         // the drag is accepted, by the launcher or a field

    QTest::newRow("on the window") << "TForm1" << QStringList{"book.txt"} << 0 << true;
    QTest::newRow("on a label") << "LabelMsgOut1" << QStringList{"book.txt"} << 0 << true;
    QTest::newRow("on a button") << "SpButtonEdit" << QStringList{"book.txt"} << 0 << true;
    QTest::newRow("on the drop-down's text field") << "ComboBox1" << QStringList{"book.txt"} << 0 << true;
    QTest::newRow("on a memo") << "Memo2" << QStringList{"book.txt"} << 0 << true;
    QTest::newRow("upper-case .TXT") << "TForm1" << QStringList{"BOOK.TXT"} << 0 << true;
    QTest::newRow("the first .txt of several") << "TForm1" << QStringList{"notes.md", "book.txt", "other.txt"} << 1 << true;
    QTest::newRow("no .txt") << "TForm1" << QStringList{"picture.png"} << -1 << false;
    QTest::newRow("a web address") << "TForm1" << QStringList{"https://example.org/book.txt"} << -1 << false;
    // Other drops on a memo stay the memo's, as before.
    QTest::newRow("no .txt on a memo") << "Memo1" << QStringList{"picture.png"} << -1 << true;
}

void TestBooksFromOutside::drop()
{
    QFETCH(QString, target);
    QFETCH(QStringList, files);
    QFETCH(int, opened);
    QFETCH(bool, taken);
    Launcher l;
    l.launcher->show();
    QVERIFY(QTest::qWaitForWindowExposed(l.launcher.get()));

    QList<QUrl> urls;
    for (const QString& f : files) {
        if (f.contains(QLatin1String("://"))) {
            urls << QUrl(f);
            continue;
        }
        urls << QUrl::fromLocalFile(l.bookFile(f.toUtf8().constData()));
    }
    QWidget* widget = target == QLatin1String("TForm1") ? l.launcher.get() : l.launcher->findChild<QWidget*>(target);
    QVERIFY(widget);
    // Drops land on the innermost widget: a field's editor or a memo's viewport.
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        widget = combo->lineEdit();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(widget))
        widget = memo->viewport();
    const QString memoBefore = l.ui()->Memo2->toPlainText();

    QCOMPARE(dragAndDrop(widget, urls), taken);
    if (opened < 0) {
        QTest::qWait(0);
        l.verifyUnchanged();
        QCOMPARE(l.desktop.calls, QStringList());
        return;
    }
    QTRY_COMPARE(l.state.session.book().BookFileName, urls[opened].toLocalFile().toStdString());
    l.verifyOpened(urls[opened].toLocalFile());
    QCOMPARE(l.desktop.calls, QStringList());
    // The drop opened the book; it did not type the path into the field.
    QCOMPARE(l.ui()->Memo2->toPlainText(), memoBefore);
}

void TestBooksFromOutside::dropOfABadBook()
{
    Launcher l;
    l.launcher->show();
    QVERIFY(QTest::qWaitForWindowExposed(l.launcher.get()));
    const QString folder = QString::fromStdString(l.path("folder.txt"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(dragAndDrop(l.launcher.get(), {QUrl::fromLocalFile(folder)}));
    QTRY_COMPARE(l.desktop.calls, QStringList{"error:ﾌｧｲﾙへのｱｸｾｽが拒否されました."});
    l.verifyUnchanged();
}

QTEST_MAIN(TestBooksFromOutside)
#include "tst_books_from_outside.moc"
