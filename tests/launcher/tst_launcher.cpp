#include "platform/forms.h"
#include "platform/sjis.h"
#include "store/book_file.h"
#include "store/book_writer.h"
#include "store/io_error.h"
#include "store/book_history.h"
#include "support/book_writes.h"
#include "support/window_rig.h"

#include <QClipboard>
#include <QScrollBar>
#include <QtTest>

#include <filesystem>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace navoki;

namespace {

QByteArray book(const QByteArrayList& lines)
{
    return testing_support::bookBytes(lines);
}

// The title is already in Shift-JIS here, so its size is its width in the line. "t" gets 23 blanks
// to fill the 24-byte title field, then one more blank, and the URL starts at offset 25.
QByteArray entry(const QByteArray& title, const QByteArray& url)
{
    return title + QByteArray(24 - title.size(), ' ') + ' ' + url;
}

// The launcher alone, with the rig's folder for its books.
struct Launcher : testing_support::WindowRig {
    // With Start::Process, which startUp() uses, the session's StartDir has to equal the working
    // folder of the process.
    explicit Launcher(Start start = Start::Folder) : WindowRig({.editor = false, .start = start}) {}
    Ui::TForm1* ui() const { return launcher->ui(); }

    // Setting the index alone confirms nothing; the click does. A disabled button ignores the
    // click, so a book must have been opened first.
    void choose(int row)
    {
        ui()->ComboBox1->setCurrentIndex(row);
        QTest::mouseClick(ui()->SpButtonSelect, Qt::LeftButton);
    }
};

}  // namespace

// Each test builds its own Launcher, so no book or confirmed URL carries over between tests. A
// slot ending in _data fills a table, and the slot of the same name without the ending runs once
// for each row of it.
class TestLauncher : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void startUp();
    void openListsTheBook();
    void olderLongerBookRowsAreKept();
    void openEmptyAndLongBooks();
    void failedOpenChangesNothing_data();
    void failedOpenChangesNothing();
    void cancelledOpenChangesNothing();
    void confirm_data();
    void confirm();
    void confirmWithNoRowChosen();
    void longLinesShowCutButStayWhole();
    void confirmedUrlCopiesWhole_data();
    void confirmedUrlCopiesWhole();
    void openTellsOfARecoveryCopy();
    void accessOpensTheConfirmedUrl();
    void reDispDataWritesTheBlankRow();
    void editOpensANewModalEditorEachTime();
};

void TestLauncher::initTestCase()
{
    installFontSubstitutions();
}

void TestLauncher::startUp()
{
    // Read before the launcher exists, so that a launcher changing the working folder would be
    // noticed.
    const auto cwd = std::filesystem::current_path().string();
    Launcher l(Launcher::Start::Process);
    QCOMPARE(l.launcher->pos(), QPoint(0, 0));
    QCOMPARE(l.state.session.book().StartDir, cwd);
    QVERIFY(!l.ui()->SpButtonSelect->isEnabled());
    QVERIFY(!l.ui()->SpButtonExec->isEnabled());
    QVERIFY(l.ui()->SpButtonOpen->isEnabled());
    QVERIFY(l.ui()->SpButtonEdit->isEnabled());
    QCOMPARE(l.ui()->ComboBox1->count(), 0);
    QCOMPARE(l.ui()->ComboBox1->currentText(), QString());
    QCOMPARE(l.launcher->windowTitle(), QString(" Ｎａｖｏｋｉ （ﾎｰﾑﾍﾟｰｼﾞへの起動＆アドレス帳の編集）"));
    QVERIFY(!(l.launcher->windowFlags() & Qt::WindowMaximizeButtonHint));

    // Disabled buttons do nothing before a book is loaded.
    QTest::mouseClick(l.ui()->SpButtonSelect, Qt::LeftButton);
    QTest::mouseClick(l.ui()->SpButtonExec, Qt::LeftButton);
    QVERIFY(l.desktop.calls.isEmpty());
}

void TestLauncher::openListsTheBook()
{
    Launcher l;
    // The six bytes are the title ヤフー in Shift-JIS, so entry() adds 18 blanks. "second" is shorter
    // than the title field and has no URL, yet it is listed as it stands.
    const std::string path = l.write("book.txt", book({entry("\x83\x84\x83\x74\x81\x5b", "http://a.jp/"), "second"}));
    l.open(path);

    QCOMPARE(l.desktop.calls, QStringList{"open:ファイルを開く"});
    QCOMPARE(l.desktop.lastOpen.filter, QString("ＵＲＬﾌｧｲﾙ (*.txt)|*.txt"));
    QCOMPARE(l.desktop.lastOpen.initialDir, QString::fromStdString(l.state.session.book().StartDir));
    QCOMPARE(l.desktop.lastOpen.fileName, QString());
    QCOMPARE(l.state.session.book().BookFileName, path);
    QCOMPARE(l.state.session.book().EntryCount, 2);
    QCOMPARE(l.launcherTexts(), (QStringList{"ヤフー" + QString(18, ' ') + " http://a.jp/", "second"}));
    QCOMPARE(l.ui()->ComboBox1->currentText(), choicePromptText());
    // 29 hyphens, a blank, the sentence, a blank, 29 hyphens: 106 bytes in Shift-JIS.
    QCOMPARE(sjis::encodedLength(choicePromptText()), std::optional<std::size_t>(106));
    // The prompt is text in the field and not a row, so right after an open nothing is chosen.
    QCOMPARE(l.ui()->ComboBox1->currentIndex(), -1);
    QVERIFY(l.ui()->SpButtonSelect->isEnabled());
    QVERIFY(l.ui()->SpButtonExec->isEnabled());

    // The dialog starts with the name chosen last.
    l.open(path);
    QCOMPARE(l.desktop.lastOpen.fileName, QString::fromStdString(path));
}

// Opening a shorter book overwrites the first rows and leaves the rest: five rows followed by a
// three-line book give a, b, c and the old fourth and fifth. EntryCount, not the number of rows,
// tells how many lines the book has.
void TestLauncher::olderLongerBookRowsAreKept()
{
    Launcher l;
    l.open(l.write("five.txt", book({"1", "2", "3", "4", entry("four", "http://old.jp/~u/")})));
    l.open(l.write("three.txt", book({"a", "b", "c"})));
    QCOMPARE(l.launcherTexts(), (QStringList{"a", "b", "c", "4", entry("four", "http://old.jp/~u/")}));
    QCOMPARE(l.state.session.book().EntryCount, 3);

    // Row 4 still holds the old line, and confirming it gives that line's URL.
    l.choose(4);
    QCOMPARE(l.state.ChosenUrl, std::string("http://old.jp/~u/"));
    QTest::mouseClick(l.ui()->SpButtonExec, Qt::LeftButton);
    QCOMPARE(l.desktop.calls.last(), QString("url:http://old.jp/~u/"));
}

void TestLauncher::openEmptyAndLongBooks()
{
    Launcher l;
    l.open(l.write("two.txt", book({"x", "y"})));
    l.open(l.write("empty.txt", QByteArray()));
    QCOMPARE(l.state.session.book().EntryCount, 0);
    // An empty book overwrites no row, so both rows of the book before remain although EntryCount
    // is 0.
    QCOMPARE(l.launcherTexts(), (QStringList{"x", "y"}));
    QCOMPARE(l.ui()->ComboBox1->currentText(), choicePromptText());

    QByteArrayList many;
    for (int i = 1; i <= 150; ++i)
        many << "line " + QByteArray::number(i);
    l.open(l.write("long.txt", book(many)));
    QCOMPARE(l.ui()->ComboBox1->count(), 100);
    QCOMPARE(l.launcherTexts().last(), QString("line 100"));
}

void TestLauncher::failedOpenChangesNothing_data()
{
    // "kind" decides what failedOpenChangesNothing() puts at the path before opening it, and
    // "error" is the text the error box must show.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");

    QTest::newRow("a missing file typed in") << "missing" << QStringLiteral("ﾌｧｲﾙが見つかりません.");
    QTest::newRow("a folder") << "folder" << QStringLiteral("ﾌｧｲﾙへのｱｸｾｽが拒否されました.");
    QTest::newRow("a FIFO, which would block") << "fifo" << QStringLiteral("ﾌｧｲﾙへのｱｸｾｽが拒否されました.");
    QTest::newRow("a file nobody may read") << "unreadable" << QStringLiteral("ﾌｧｲﾙへのｱｸｾｽが拒否されました.");
}

void TestLauncher::failedOpenChangesNothing()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    Launcher l;
    const std::string first = l.write("book.txt", book({entry("t", "http://t.jp/"), entry("u", "http://u.jp/")}));
    l.open(first);
    // Confirming a row first gives the memos and ChosenUrl a value that the failed open could
    // wrongly clear.
    l.choose(0);
    l.desktop.calls.clear();

    const std::string bad = l.path("bad.txt");
    // "missing" matches no branch, so nothing exists at the path in that case.
    if (kind == "folder")
        QVERIFY(QDir(l.dir.path()).mkdir("bad.txt"));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(bad.c_str(), 0600), 0);
    else if (kind == "unreadable")
        testing_support::writeAll(bad, book({entry("x", "http://x.jp/")}));
    // Mode 0600 shuts out other users but not root, so the open has to run without privileges. The
    // folder is made 0755 so that such a user gets as far as the file and is refused there. Where
    // privileges cannot be dropped the case is skipped.
    if (kind == "unreadable") {
        QCOMPARE(::chmod(qPrintable(l.dir.path()), 0755), 0);
        QCOMPARE(::chmod(bad.c_str(), 0600), 0);
        if (!testing_support::asUnprivilegedUser([&] { l.open(bad); }))
            QSKIP("cannot drop privileges here");
    } else {
        l.open(bad);
    }

    QCOMPARE(l.desktop.calls, (QStringList{"open:ファイルを開く", "error:" + error}));
    // As if the open had been cancelled: the book open before is still the
    // current one, with its lines, its count and what the windows show.
    QCOMPARE(l.state.session.book().BookFileName, first);
    QCOMPARE(l.state.session.book().EntryCount, 2);
    QCOMPARE(l.state.session.book().EntryLines[1], entry("u", "http://u.jp/").toStdString());
    // Checked beside BookFileName because the name chosen and the book loaded are separate fields,
    // and a failed open must move neither.
    QCOMPARE(l.state.session.book().loadedBook, first);
    QCOMPARE(l.launcherTexts(), (QStringList{QString::fromLatin1(entry("t", "http://t.jp/")),
                                    QString::fromLatin1(entry("u", "http://u.jp/"))}));
    QCOMPARE(l.ui()->Memo2->toPlainText(), QString("http://t.jp/"));
    QCOMPARE(l.state.ChosenUrl, std::string("http://t.jp/"));
}

void TestLauncher::cancelledOpenChangesNothing()
{
    Launcher l;
    const std::string path = l.write("book.txt", book({entry("t", "http://t.jp/")}));
    l.open(path);
    l.choose(0);
    const QString memo1 = l.ui()->Memo1->toPlainText();
    l.desktop.calls.clear();

    // An empty answer stands for a cancelled dialog. The button is clicked directly because the
    // rig's open() wants a path to answer with.
    l.desktop.openAnswers.push_back(std::nullopt);
    QTest::mouseClick(l.ui()->SpButtonOpen, Qt::LeftButton);
    QCOMPARE(l.desktop.calls, QStringList{"open:ファイルを開く"});
    QCOMPARE(l.state.session.book().BookFileName, path);
    QCOMPARE(l.ui()->Memo1->toPlainText(), memo1);
    QCOMPARE(l.state.ChosenUrl, std::string("http://t.jp/"));
    QCOMPARE(l.launcherTexts().size(), 1);
    // The confirmed row stays chosen, whereas an open that succeeds puts the index back to -1.
    QCOMPARE(l.ui()->ComboBox1->currentIndex(), 0);
}

void TestLauncher::confirm_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("memo1");
    QTest::addColumn<QByteArray>("url");

    // 24 bytes of title field, the separating blank and 5 bytes of URL make 30. The memo shows the
    // title field with its padding.
    QTest::newRow("30 bytes: 6-byte title, 5-byte URL")
        << entry("abcdef", "http:") << "abcdef" + QString(18, ' ') << QByteArray("http:");
    QTest::newRow("blank row") << QByteArray(" ") << " " << QByteArray();
    // The 25th byte is the separator whatever it holds, so 24 characters go to the title and
    // nothing is left for a URL.
    QTest::newRow("25 bytes: no URL") << QByteArray(25, 'x') << QString(24, 'x') << QByteArray();
    // The lead byte 0x88 is the 24th byte and ends the title field, while its trail byte 0x9f
    // falls on the separator and is dropped. The lone lead byte shows as U+FFFD, and the URL after
    // it is unharmed.
    QTest::newRow("title cut inside a double-byte character")
        << QByteArray(23, 'a') + "\x88\x9f" + "http://x/" << QString(23, 'a') + QChar(0xFFFD) << QByteArray("http://x/");
    QTest::newRow("tilde and Shift-JIS URL")
        << entry("t", "http://a.jp/~u/\x8c\x9f") << "t" + QString(23, ' ') << QByteArray("http://a.jp/~u/\x8c\x9f");
    // Titles wider than the memo wrap onto a second line.
    for (const QString& title : {QStringLiteral("ナボキのホームページ"), QStringLiteral("十二文字のタイトルです。")}) {
        // The first title is 10 double-byte characters, 20 bytes, and gets 4 blanks; the second is
        // 12 characters, exactly 24 bytes, and gets none.
        QByteArray padded = QByteArray::fromStdString(sjis::encode(title).bytes);
        padded += QByteArray(24 - padded.size(), ' ');
        QTest::newRow(qPrintable("wrapping title " + title))
            << padded + " http://n.jp/" << sjis::decode(padded) << QByteArray("http://n.jp/");
    }
}

void TestLauncher::confirm()
{
    QFETCH(QByteArray, row);
    QFETCH(QString, memo1);
    QFETCH(QByteArray, url);
    Launcher l;
    l.launcher->show();
    // A widget reports focus only in an active window, so the focus check further down needs this
    // wait.
    QVERIFY(QTest::qWaitForWindowActive(l.launcher.get()));
    l.open(l.write("book.txt", book({row})));
    l.choose(0);
    QCOMPARE(QByteArray::fromStdString(l.state.ChosenUrl), url);
    QCOMPARE(l.ui()->Memo1->toPlainText(), memo1);
    // The title is shown from its start, its first line in view.
    QTest::qWait(0);
    // Checked after pending events have run, so that a scroll delivered late would show as well. A
    // title that wraps could otherwise be left with its second line in view.
    QCOMPARE(l.ui()->Memo1->verticalScrollBar()->value(), 0);
    QCOMPARE(l.ui()->Memo1->cursorForPosition(QPoint(1, 1)).position(), 0);
    QCOMPARE(l.ui()->Memo2->toPlainText(), sjis::decode(url));
    // The URL is focused and selected, ready to copy.
    QVERIFY(l.ui()->Memo2->hasFocus());
    QCOMPARE(l.ui()->Memo2->textCursor().selectedText(), sjis::decode(url));
}

// A line of megabytes is listed and confirmed at once: the lists and the
// memo show its beginning, while ChosenUrl and the opener get it whole.
void TestLauncher::longLinesShowCutButStayWhole()
{
    const QByteArray huge = "http://long.example/" + QByteArray(3 * 1024 * 1024, 'a');
    const QByteArray fits = "http://fits.example/" + QByteArray(100 * 1024, 'b');
    Launcher l;
    l.launcher->show();
    QVERIFY(QTest::qWaitForWindowActive(l.launcher.get()));
    l.open(l.write("book.txt", book({entry("huge", huge), entry("fits", fits)})));
    const QString shown = l.ui()->ComboBox1->itemText(0);
    // The text is ASCII, one character to a byte, so the cut row has kShownBytes characters and
    // the ellipsis.
    QCOMPARE(shown.size(), qsizetype(sjis::kShownBytes + 1));
    QVERIFY(shown.endsWith(QChar(0x2026)));
    // The choice list still gives the whole line although the combo box shows it cut. Confirming
    // needs this, since a URL taken from the visible text would be shortened.
    QCOMPARE(l.launcher->choiceList().read(0), entry("huge", huge).toStdString());

    l.choose(0);
    QCOMPARE(l.state.ChosenUrl, huge.toStdString());
    QVERIFY(l.ui()->Memo2->toPlainText().startsWith("http://long.example/aaa"));
    QVERIFY(l.ui()->Memo2->toPlainText().size() <= qsizetype(sjis::kShownBytes + 1));
    l.desktop.calls.clear();
    QTest::mouseClick(l.ui()->SpButtonExec, Qt::LeftButton);
    QCOMPARE(l.desktop.calls,
             (QStringList{"beep", "message:アドレス（ＵＲＬ）が長すぎるので、ブラウザに渡せません！"}));

    l.choose(1);
    // About 100 KB is within what the opener takes, so the memo holds this URL uncut.
    QCOMPARE(l.ui()->Memo2->toPlainText(), QString::fromLatin1(fits));
    l.desktop.calls.clear();
    QTest::mouseClick(l.ui()->SpButtonExec, Qt::LeftButton);
    QCOMPARE(l.desktop.calls, QStringList{"url:" + QString::fromLatin1(fits)});
}

void TestLauncher::confirmedUrlCopiesWhole_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<bool>("whole");

    const QByteArray head = "http://e.example/";
    // The size asked for includes the 17 bytes of head, so it must not be less than that.
    const auto filled = [&](qsizetype bytes) { return head + QByteArray(bytes - head.size(), 'u'); };
    const QByteArray kanji = "\x8a\xbf";  // 漢: nine bytes in the opener's URL
    QTest::newRow("5,024 bytes") << filled(5024) << true;
    QTest::newRow("as long as the opener takes") << filled(kLongestOpenerUrl) << true;
    QTest::newRow("one byte longer") << filled(kLongestOpenerUrl + 1) << false;
    // The opener's limit counts the encoded URL: 14,000 characters at nine bytes plus 17 make
    // 126,017, which fits, and 15,000 make 135,017, which does not. In the book the longer one
    // takes just 30,017 bytes, so measuring the raw line would let it through.
    QTest::newRow("Shift-JIS that fits the opener") << head + kanji.repeated(14000) << true;
    QTest::newRow("Shift-JIS too long for the opener once encoded") << head + kanji.repeated(15000) << false;
}

// The confirmed URL is selected for copying: Memo2 holds all of it up to the
// length the opener takes, and Ctrl+C copies exactly that; a longer one,
// which access refuses, stays cut as the lists show it.
void TestLauncher::confirmedUrlCopiesWhole()
{
    QFETCH(QByteArray, url);
    QFETCH(bool, whole);
    Launcher l;
    l.launcher->show();
    QVERIFY(QTest::qWaitForWindowActive(l.launcher.get()));
    l.open(l.write("book.txt", book({entry("t", url)})));
    // Emptied first, so that text left from an earlier row cannot pass for a successful copy.
    QGuiApplication::clipboard()->clear();
    l.choose(0);
    QCOMPARE(l.state.ChosenUrl, url.toStdString());
    const QString shown = whole ? sjis::decode(url) : sjis::decodeShown(url.toStdString());
    QCOMPARE(l.ui()->Memo2->toPlainText(), shown);
    QVERIFY(l.ui()->Memo2->hasFocus());
    // Nothing is selected here: the key press relies on confirming having focused Memo2 and
    // selected its text.
    QTest::keyClick(l.ui()->Memo2, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), shown);

    l.desktop.calls.clear();
    QTest::mouseClick(l.ui()->SpButtonExec, Qt::LeftButton);
    QCOMPARE(l.desktop.calls.filter("url:").size(), whole ? 1 : 0);
}

// A write in place that never finished leaves a copy of the book's old
// content; opening the book says where it is.
void TestLauncher::openTellsOfARecoveryCopy()
{
    QTemporaryDir stateHome;
    // Set before the launcher and the child process exist. The child inherits it through fork, so
    // both look for their state in the same temporary folder.
    qputenv("XDG_STATE_HOME", stateHome.path().toLocal8Bit());
    Launcher l;
    const std::string path = l.write("book.txt", book({entry("t", "http://t.jp/")}));
    // A second name makes the rewrite go in place, behind a copy.
    std::filesystem::create_hard_link(path, l.path("alias.txt"));
    const pid_t child = ::fork();
    // The child rewrites the book with 400,000 lines of 100 bytes, about 40 MB, to give the parent
    // time to interrupt it. It leaves through _exit, so it runs no destructors for the objects it
    // shares with the parent's test.
    if (child == 0) {
        testing_support::RewriteBook(path, std::vector<std::string>(400000, std::string(100, 'n')));
        ::_exit(0);
    }
    QVERIFY(child > 0);
    // Waits until the copy has appeared, since killing the child earlier would leave nothing to
    // recover. The child is then killed and reaped, so it can no longer touch the book or the copy
    // when they are looked at.
    const bool copied = QTest::qWaitFor([&] { return !navoki::recoveryCopiesOf(path).empty(); }, 20000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (!copied)
        QSKIP("the rewrite finished before it could be interrupted");
    const std::vector<std::string> copies = navoki::recoveryCopiesOf(path);
    QCOMPARE(copies.size(), std::size_t(1));

    l.desktop.calls.clear();
    l.open(path);
    // The first call is the open dialog's, so the comparison starts after it.
    QCOMPARE(l.desktop.calls.mid(1),
             (QStringList{"beep", "message:前回、このｱﾄﾞﾚｽ帳の書き込みが途中で終わりました。書き込む前の内容は " +
                                      QString::fromStdString(copies[0]) + " に残っています！"}));
    // Told of once, the copy becomes the newest version of the book's
    // history, and the next open has nothing to tell.
    QVERIFY(navoki::recoveryCopiesOf(path).empty());
    const std::vector<navoki::Version> versions = navoki::BookHistory(path).versions();
    QVERIFY(!versions.empty());
    QCOMPARE(int(versions.front().change.kind), int(navoki::ChangeKind::Recovered));
    // The version holds the content from before the interrupted rewrite, not the partly written
    // lines.
    QCOMPARE(QByteArray::fromStdString(navoki::BookHistory(path).contentOf(versions.front())),
             book({entry("t", "http://t.jp/")}));
    l.desktop.calls.clear();
    l.open(path);
    QCOMPARE(l.desktop.calls.filter("message:"), QStringList());
    qunsetenv("XDG_STATE_HOME");
}

void TestLauncher::confirmWithNoRowChosen()
{
    Launcher l;
    l.open(l.write("book.txt", book({entry("t", "http://t.jp/")})));
    l.choose(0);
    QCOMPARE(l.state.ChosenUrl, std::string("http://t.jp/"));
    // After a refresh the prompt stands in the field and no row is chosen.
    l.launcher->ComboBoxFirstMsg();
    QTest::mouseClick(l.ui()->SpButtonSelect, Qt::LeftButton);
    // Confirming with no row chosen clears the URL confirmed before, so access has no stale one to
    // open.
    QCOMPARE(l.state.ChosenUrl, std::string());
    QCOMPARE(l.ui()->Memo1->toPlainText(), QString());
    QCOMPARE(l.ui()->Memo2->toPlainText(), QString());
    QVERIFY(l.desktop.calls.filter("error:").isEmpty());
}

void TestLauncher::accessOpensTheConfirmedUrl()
{
    Launcher l;
    l.open(l.write("book.txt", book({entry("t", "http://t.jp/~me/")})));
    l.choose(0);
    // Text typed into Memo2 does not reach ChosenUrl, so access still opens the URL of the
    // confirmed row.
    l.ui()->Memo2->setPlainText("http://edited.example/");
    l.desktop.calls.clear();
    QTest::mouseClick(l.ui()->SpButtonExec, Qt::LeftButton);
    QCOMPARE(l.desktop.calls, QStringList{"url:http://t.jp/~me/"});

    // Another book, no new confirm: still the URL confirmed before.
    l.open(l.write("other.txt", book({entry("o", "http://o.jp/")})));
    // Opening another book empties the memo but leaves ChosenUrl alone, so the two differ until
    // the next confirm.
    QCOMPARE(l.ui()->Memo2->toPlainText(), QString());
    l.desktop.calls.clear();
    QTest::mouseClick(l.ui()->SpButtonExec, Qt::LeftButton);
    QCOMPARE(l.desktop.calls, QStringList{"url:http://t.jp/~me/"});
}

void TestLauncher::reDispDataWritesTheBlankRow()
{
    Launcher l;
    const std::string path = l.write("book.txt", book({"A", "B", "C"}));
    l.open(path);
    // Confirming fills Memo1, which gives the refresh something to clear.
    l.choose(1);

    // The editor deleted B: rows A C, then a blank where C stood.
    testing_support::writeAll(path, book({"A", "C"}));
    l.launcher->ReDispData();
    // The blank overwrites the third row, which would otherwise still show C a second time.
    // EntryCount leaves the blank out and stays at the book's two lines.
    QCOMPARE(l.launcherTexts(), (QStringList{"A", "C", " "}));
    QCOMPARE(l.state.session.book().EntryCount, 2);
    QCOMPARE(l.ui()->Memo1->toPlainText(), QString());

    // With as many rows as lines, the blank row is added at the end.
    testing_support::writeAll(path, book({"C", "B", "A"}));
    l.launcher->ReDispData();
    QCOMPARE(l.launcherTexts(), (QStringList{"C", "B", "A", " "}));

    // The book removed meanwhile: the error ends the refresh; count and rows stay.
    std::filesystem::remove(path);
    // ReDispData() passes the failure on to its caller as an exception. Count and rows are those
    // of the last refresh that worked: three lines, and four rows with the blank.
    QVERIFY_THROWS_EXCEPTION(IoError, l.launcher->ReDispData());
    QCOMPARE(l.state.session.book().EntryCount, 3);
    QCOMPARE(l.launcherTexts().size(), 4);
}

void TestLauncher::editOpensANewModalEditorEachTime()
{
    Launcher l;
    l.open(l.write("book.txt", book({"A", "B"})));
    l.launcher->show();

    // A QPointer turns null when its widget is destroyed, which lets the last check tell a deleted
    // editor from one that was kept.
    QList<QPointer<QWidget>> seen;
    QStringList firstRows;
    // Runs inside the editor's own event loop, while the click on the edit button has not returned
    // yet. Closing the editor at the end is what lets that click return.
    auto inspectAndClose = [&] {
        QWidget* modal = QApplication::activeModalWidget();
        seen.append(modal);
        if (auto* editor = qobject_cast<TForm2*>(modal)) {
            QCOMPARE(editor->pos(), QPoint(0, 0));
            firstRows << QString::fromStdString(editor->rows().read(0) + editor->rows().read(1));
            // The editor has 100 rows even for a book of two lines.
            QCOMPARE(editor->rows().count(), 100);
            QCOMPARE(editor->ui()->LabelFName->text(), QString::fromStdString(l.state.session.book().BookFileName));
        }
        modal->close();
    };
    for (int i = 0; i < 2; ++i) {
        // Queued before the click, because the click blocks until the modal editor closes and
        // nothing after it could run in time.
        QTimer::singleShot(0, l.launcher.get(), inspectAndClose);
        QTest::mouseClick(l.ui()->SpButtonEdit, Qt::LeftButton);
        // Lets pending events run, deferred deletions among them, before the next round.
        QTest::qWait(0);
        // The book changes between the rounds, so a second editor that kept the rows of the first
        // would show A and B instead of C and D.
        if (i == 0) {
            testing_support::writeAll(l.state.session.book().BookFileName, book({"C", "D"}));
            l.launcher->ReDispData();
        }
    }
    QCOMPARE(seen.size(), 2);
    // If both editors are already destroyed, both pointers are null and compare equal; the second
    // condition accepts that case, as a destroyed editor cannot have been reused.
    QVERIFY(seen[0] != seen[1] || seen[0].isNull());
    QCOMPARE(firstRows, (QStringList{"AB", "CD"}));
}

QTEST_MAIN(TestLauncher)
#include "tst_launcher.moc"
