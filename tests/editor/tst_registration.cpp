/*
 * Tests how a new entry gets into a book: paste captures a URL from the clipboard, the user types
 * a title, and save asks for a file and appends one line to it. The line is the title padded to 24
 * bytes, a blank and the URL, in code page 932 and ended by CR LF. After a successful save both
 * windows show the chosen book. The rig's desktop stands in for dialogs, beeps and messages: it
 * records them in calls, and answers have to be queued before the click that asks for them.
 */
#include "editor/title_limit.h"
#include "platform/forms.h"
#include "platform/sjis.h"
#include "store/book_file.h"
#include "support/window_rig.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <optional>
#include <string>
#include <vector>

using testing_support::readAll;

namespace {

const QString kSaveCall = QStringLiteral("save:アドレスの保存");

// Gives the expected bytes of a text. It returns a value, so the QVERIFY macros, which contain a
// plain return, cannot be used here; qFatal stops the run if the test's own text cannot be
// encoded.
QByteArray sj(const QString& text)
{
    const navoki::sjis::Encoded e = navoki::sjis::encode(text);
    if (e.unencodable)
        qFatal("test text does not fit Shift-JIS");
    return QByteArray::fromStdString(e.bytes);
}

// The last line gets its CR LF too, as in the files the program writes. An empty vector gives an
// empty file.
QByteArray crlfLines(const std::vector<QByteArray>& lines)
{
    QByteArray out;
    for (const QByteArray& l : lines)
        out += l + "\r\n";
    return out;
}

// Makes distinct lines to fill a book. The run of blanks is fixed and does not pad to the title's
// width, so the URL begins one byte later at number 10 than at number 9. The tests compare these
// lines whole and do not rely on a column.
std::vector<QByteArray> numberedLines(const char* prefix, int count)
{
    std::vector<QByteArray> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back(QByteArray(prefix) + QByteArray::number(i) + "                    http://" + prefix + "/" +
                        QByteArray::number(i));
    return lines;
}

// The state keeps paths as bytes in a std::string, while labels, dialogs and QFile use QString.
// decodeName() converts by Qt's rule for file names, which matters as soon as a name is not plain
// ASCII.
QString pathText(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// The clipboard belongs to the application and not to one Windows object, so its text outlives a
// test. A test that depends on the clipboard has to set or clear it itself.
void setClipboard(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
}

// Both windows as the program builds them, with a book of `book` named
// `name` opened through the launcher's open button first (none without).
// The editor is shown so that its buttons take real clicks.
struct Windows : testing_support::WindowRig {
    // Without a value no book is open at the start. An empty byte array is a different case,
    // because it still counts as a given book.
    explicit Windows(std::optional<QByteArray> book = {}, const char* name = "book.txt")
        : WindowRig({.book = std::move(book), .bookName = name})
    {
    }

    Ui::TForm2& ui() const { return *editor->ui(); }
    // The five labels that go with picking rows for a delete or a move. Tests enable them by hand
    // before a save, to tell a save that refreshes the window and disables them from one that
    // leaves the window alone.
    QList<QWidget*> pickLabels() const
    {
        return {ui().LabelMsg7, ui().LabelMsg9, ui().LabelMsg10, ui().LabelMsg13, ui().LabelMsg14};
    }
};

// Types `text` into `edit` as the user would: ASCII through key presses,
// everything else as input-method commits, one character at a time.
void typeInto(QLineEdit* edit, const QString& text)
{
    // Iterating over UTF-32 keeps a character beyond the basic plane whole. The emoji U+1F600
    // takes two QChars, and sending them singly would offer the title box two half characters.
    for (char32_t c : text.toStdU32String()) {
        if (c >= 0x20 && c < 0x7F) {
            QTest::keyClick(edit, static_cast<char>(c));
        } else {
            // sendEvent() delivers the event before it returns, so the event can live on the stack
            // and the field's text is up to date for the next character.
            QInputMethodEvent commit;
            commit.setCommitString(QString::fromUcs4(&c, 1));
            QCoreApplication::sendEvent(edit, &commit);
        }
    }
}

// The characters that Linux input methods and UTF-8 pages give under other
// code points than code page 932's own, and the bytes the book gets for each.
struct LinuxCharacter {
    const char* name;
    // One UTF-16 unit is enough, since every character in the table below lies in the basic plane.
    char16_t c;
    QByteArray bytes;
};

const LinuxCharacter kLinuxCharacters[] = {
    {"wave dash", u'\u301C', "\x81\x60"},    {"double vertical line", u'\u2016', "\x81\x61"},
    {"minus sign", u'\u2212', "\x81\x7c"},   {"em dash", u'\u2014', "\x81\x5c"},
    {"cent", u'\u00A2', "\x81\x91"},         {"pound", u'\u00A3', "\x81\x92"},
    {"not sign", u'\u00AC', "\x81\xca"},     {"yen", u'\u00A5', "\x81\x8f"},
    {"overline", u'\u203E', "\x81\x50"},
};

// How a character reaches the book.
enum class Route { Key, InputMethod, PastedTitle, PastedUrl };

}  // namespace

// Registers the enum with Qt's type system so that it can be a column of a test table. The macro
// specialises a Qt template and therefore stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Route)

class TestRegistration : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { navoki::installFontSubstitutions(); }

    void saveBuildsLine_data();
    void saveBuildsLine();
    void saveUsesUrlCapturedAtPaste();
    void twoSavesAfterOnePaste();
    void cancelKeepsEverything();
    void newFileStartsBook();
    void saveIntoAnotherBookSwitchesBothWindows();
    void saveIntoBookOfHundredLines();
    void emptyTitleRefused();
    void pasteWithoutText_data();
    void pasteWithoutText();
    void pastedTextBecomesOneLine_data();
    void pastedTextBecomesOneLine();
    void unsavableUrlRefused_data();
    void unsavableUrlRefused();
    void titleBoxLimitsTyping_data();
    void titleBoxLimitsTyping();
    void titleBoxLimitsPaste_data();
    void titleBoxLimitsPaste();
    void unsavableTitleSetPastBoxRefused();
    void linuxCharactersWrittenAsCp932_data();
    void linuxCharactersWrittenAsCp932();
    void refillAfterDeletesRegainsRows();
    void longUrlIsShownCutAndSavedWhole();
    void failedAppendChangesNothing_data();
    void failedAppendChangesNothing();
};

// The titles lie at and below the limit of 24 bytes, and the second column is the padded field.
// Widths count in bytes: five double-byte and three single-byte characters make 13, which leaves
// 11 blanks.
void TestRegistration::saveBuildsLine_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("titleField");

    const QByteArray ascii24(24, 'x');
    const QString double12 = QStringLiteral("あいうえおかきくけこさし");
    QTest::newRow("3 bytes") << "abc" << QByteArray("abc") + QByteArray(21, ' ');
    QTest::newRow("24 bytes") << QString::fromLatin1(ascii24) << ascii24;
    QTest::newRow("12 double-byte") << double12 << sj(double12);
    QTest::newRow("5 double-byte 3 single-byte")
        << QStringLiteral("住所録ですabc") << sj(QStringLiteral("住所録ですabc")) + QByteArray(11, ' ');
    // Each half-width katakana takes one byte, and the voiced sound mark is a character of its
    // own. The title is thus 5 bytes long and gets 19 blanks.
    QTest::newRow("half-width katakana") << QStringLiteral("ｱﾄﾞﾚｽ") << sj(QStringLiteral("ｱﾄﾞﾚｽ")) + QByteArray(19, ' ');
    // A title of blanks is accepted, unlike the empty title in emptyTitleRefused().
    QTest::newRow("blanks only") << "  " << QByteArray(24, ' ');
    QTest::newRow("blanks kept at both ends") << " a " << QByteArray(" a ") + QByteArray(21, ' ');
}

void TestRegistration::saveBuildsLine()
{
    QFETCH(QString, title);
    QFETCH(QByteArray, titleField);
    Windows w;
    const std::string book = w.path("book.txt");
    const QString url = QStringLiteral("http://example.jp/~user/index.html");

    w.paste(url);
    typeInto(w.ui().EditTitle, title);
    // Checked before the save, so that a title shortened by the box fails here and not later as a
    // wrong line in the file.
    QCOMPARE(w.ui().EditTitle->text(), title);
    w.save(book);

    const QByteArray line = titleField + ' ' + url.toLatin1();
    QCOMPARE(readAll(book), line + "\r\n");
    QCOMPARE(line.mid(25), url.toLatin1());  // the URL starts at byte 26
    // The state keeps the padded title and the finished line after the save. Both are held as
    // encoded bytes, which is why they are compared with byte arrays.
    QCOMPARE(QByteArray::fromStdString(w.state.editor.TitleText), titleField);
    QCOMPARE(QByteArray::fromStdString(w.state.editor.NewEntryLine), line);
}

void TestRegistration::saveUsesUrlCapturedAtPaste()
{
    Windows w;
    const std::string book = w.path("book.txt");
    w.paste("http://pasted.example/");
    // With everything selected, the first typed character replaces the pasted URL. The field and
    // the captured URL then differ, and the saved line shows which of them counts.
    w.ui().EditURL->selectAll();
    typeInto(w.ui().EditURL, "http://typed.example/");
    QCOMPARE(w.ui().EditURL->text(), QString("http://typed.example/"));
    typeInto(w.ui().EditTitle, "t");
    w.save(book);

    // The title "t" is padded with 23 blanks to 24 bytes; the blank in front of the URL is the
    // separator.
    QCOMPARE(readAll(book), "t" + QByteArray(23, ' ') + " http://pasted.example/\r\n");
}

void TestRegistration::twoSavesAfterOnePaste()
{
    Windows w;
    const std::string book = w.path("book.txt");
    w.paste("http://u.example/");
    typeInto(w.ui().EditTitle, "one");
    w.save(book);
    // A save empties the URL field but keeps the captured URL and leaves the button enabled. The
    // second save therefore needs just a new title.
    QCOMPARE(w.ui().EditURL->text(), QString());
    QVERIFY(w.ui().SpButtonSave->isEnabled());
    typeInto(w.ui().EditTitle, "two");
    w.save(book);

    // The 22 blanks are 21 of padding after a three-letter title plus the separator.
    QCOMPARE(readAll(book), crlfLines({"one" + QByteArray(22, ' ') + "http://u.example/",
                                       "two" + QByteArray(22, ' ') + "http://u.example/"}));
    QCOMPARE(w.state.editor.PastedUrl, std::string("http://u.example/"));
    QCOMPARE(w.state.session.book().EntryCount, 2);
}

void TestRegistration::cancelKeepsEverything()
{
    Windows w(crlfLines(numberedLines("a", 3)));
    const std::string book = w.book;
    w.paste("http://u.example/");
    typeInto(w.ui().EditTitle, "title");
    w.click(w.ui().SpButtonSave);  // no answer queued: the dialog is cancelled

    // The dialog is the one recorded call: a cancelled save gives neither a beep nor a message.
    QCOMPARE(w.desktop.calls, QStringList{kSaveCall});
    QCOMPARE(w.desktop.lastSave.title, QStringLiteral("アドレスの保存"));
    QCOMPARE(w.desktop.lastSave.filter, QStringLiteral("ｱﾄﾞﾚｽ・ﾌｧｲﾙ ( *.txt )|*.txt"));
    QCOMPARE(w.desktop.lastSave.defaultSuffix, QStringLiteral("txt"));
    QCOMPARE(w.desktop.lastSave.initialDir, w.dir.path());
    QCOMPARE(w.ui().EditURL->text(), QString("http://u.example/"));
    QCOMPARE(w.ui().EditTitle->text(), QString("title"));
    QCOMPARE(readAll(book), crlfLines(numberedLines("a", 3)));
    // The folder still holds one file, so cancelling leaves no new or temporary file behind.
    QCOMPARE(QDir(w.dir.path()).entryList(QDir::Files), QStringList{"book.txt"});
    QCOMPARE(w.state.session.book().BookFileName, book);
}

void TestRegistration::newFileStartsBook()
{
    Windows w;  // no book open yet
    const std::string book = QFile::encodeName(w.dir.path() + QStringLiteral("/新しい帳.txt")).toStdString();
    Ui::TForm1& launcher = *w.launcher->ui();
    QVERIFY(!launcher.SpButtonSelect->isEnabled());
    // A new editor starts with these labels disabled. Enabling them here makes the check after the
    // save meaningful.
    for (QWidget* label : w.pickLabels())
        label->setEnabled(true);

    w.paste("http://u.example/");
    typeInto(w.ui().EditTitle, QStringLiteral("日本"));
    w.save(book);

    // The two characters take 4 bytes, so the 21 blanks are 20 of padding and the separator.
    const QByteArray line = sj(QStringLiteral("日本")) + QByteArray(21, ' ') + "http://u.example/";
    QCOMPARE(readAll(book), line + "\r\n");
    // The order is part of the check: dialog, beep, message. The message names the file without
    // its folder.
    QCOMPARE(w.desktop.calls,
             (QStringList{kSaveCall, "beep",
                          QString::fromUtf8("message:アドレス（ＵＲＬ）を \" 新しい帳.txt \" に保存しました！")}));
    QCOMPARE(w.ui().EditURL->text(), QString());
    QCOMPARE(w.ui().EditTitle->text(), QString());
    QCOMPARE(w.state.session.book().BookFileName, book);
    QCOMPARE(w.state.session.book().EntryCount, 1);
    QCOMPARE(w.editorRow(0), line);
    // The editor keeps its 100 rows even for a book of one line, whereas the launcher's list is as
    // long as the book.
    QCOMPARE(w.editor->rows().count(), 100);
    QCOMPARE(w.launcher->choiceList().count(), 1);
    QCOMPARE(w.launcherRow(0), line);
    QCOMPARE(launcher.ComboBox1->currentText(), navoki::choicePromptText());
    QVERIFY(launcher.SpButtonSelect->isEnabled());
    QVERIFY(launcher.SpButtonExec->isEnabled());
    for (QWidget* label : w.pickLabels())
        QVERIFY2(!label->isEnabled(), qPrintable(label->objectName()));
    QVERIFY(w.ui().SpButtonSave->isEnabled());
}

void TestRegistration::saveIntoAnotherBookSwitchesBothWindows()
{
    const std::vector<QByteArray> oldLines = numberedLines("old", 5);
    const std::vector<QByteArray> newLines = numberedLines("new", 1);
    Windows w(crlfLines(oldLines), "old.txt");
    const std::string oldBook = w.book;
    // write() creates the second book on disk without opening it, so the old one is still the
    // current book when the save begins.
    const std::string newBook = w.write("new.txt", crlfLines(newLines));

    w.paste("http://u.example/");
    typeInto(w.ui().EditTitle, "added");
    w.save(newBook);

    const QByteArray added = "added" + QByteArray(20, ' ') + "http://u.example/";
    QCOMPARE(readAll(newBook), crlfLines({newLines[0], added}));
    QCOMPARE(readAll(oldBook), crlfLines(oldLines));
    QCOMPARE(w.state.session.book().BookFileName, newBook);
    QCOMPARE(w.state.session.book().EntryCount, 2);
    QCOMPARE(QByteArray::fromStdString(w.state.session.book().EntryLines[0]), newLines[0]);
    QCOMPARE(QByteArray::fromStdString(w.state.session.book().EntryLines[1]), added);
    // The label names the file that delete, move and sort now rewrite.
    QCOMPARE(w.ui().LabelFName->text(), pathText(newBook));

    // Both lists show the new book's lines; the rows after them keep the old book's.
    QCOMPARE(w.launcher->choiceList().count(), 5);
    QCOMPARE(w.launcherRow(0), newLines[0]);
    QCOMPARE(w.launcherRow(1), added);
    QCOMPARE(w.editorRow(0), newLines[0]);
    QCOMPARE(w.editorRow(1), added);
    for (int i = 2; i < 5; ++i) {
        QCOMPARE(w.launcherRow(i), oldLines[static_cast<std::size_t>(i)]);
        QCOMPARE(w.editorRow(i), oldLines[static_cast<std::size_t>(i)]);
    }
    // The old book had five lines, so the editor's row 5 was blank before the save and stays
    // blank.
    QCOMPARE(w.editorRow(5), QByteArray());

    // A delete now rewrites the file the label names.
    w.desktop.confirmAnswers.push_back(true);
    // A delete goes through three steps: arm it, pick a row, execute it. setCurrentRow() merely
    // selects the row, so the handler for a mouse press is called directly to register the pick.
    // The confirmation was queued above because the question comes up during the last click.
    w.click(w.ui().SpButtonDeleteStart);
    w.ui().ListBox1->setCurrentRow(0);
    w.editor->ListBox1MouseDown(Qt::LeftButton);
    w.click(w.ui().SpButtonDeleteExec);
    QCOMPARE(readAll(newBook), crlfLines({added}));
    QCOMPARE(readAll(oldBook), crlfLines(oldLines));
    QVERIFY(w.desktop.calls.contains("message:更新データを " + w.ui().LabelFName->text() + " に保存しました！"));
}

void TestRegistration::saveIntoBookOfHundredLines()
{
    const std::vector<QByteArray> lines = numberedLines("b", 100);
    Windows w(crlfLines(lines), "full.txt");
    const std::string book = w.book;

    w.paste("http://u.example/");
    typeInto(w.ui().EditTitle, "101st");
    w.save(book);

    std::vector<QByteArray> expected = lines;
    expected.push_back("101st" + QByteArray(20, ' ') + "http://u.example/");
    QCOMPARE(readAll(book), crlfLines(expected));
    // The file now has 101 lines, but the state and both lists hold 100 at most. The new line is
    // the one left out, and row 99 still shows the old book's last line.
    QCOMPARE(w.state.session.book().EntryCount, 100);
    QCOMPARE(w.editor->rows().count(), 100);
    QCOMPARE(w.launcher->choiceList().count(), 100);
    QCOMPARE(w.editorRow(99), lines[99]);
    QCOMPARE(w.launcherRow(99), lines[99]);
    // Dialog, beep and message, as after any other successful save; the full table causes no error
    // call.
    QCOMPARE(w.desktop.calls.size(), 3);
}

void TestRegistration::emptyTitleRefused()
{
    Windows w;
    const std::string book = w.path("book.txt");
    w.paste("http://u.example/");
    // The answer is queued although no dialog should open. If the save did ask, it would get a
    // valid path and could write the file, which the checks below would notice.
    w.desktop.saveAnswers.push_back(pathText(book));
    w.click(w.ui().SpButtonSave);

    QCOMPARE(w.desktop.calls, (QStringList{"beep", QString::fromUtf8("message:ＵＲＬのタイトルを入力して下さい！")}));
    QVERIFY(!QFile::exists(pathText(book)));
    QCOMPARE(w.ui().EditURL->text(), QString("http://u.example/"));
    QVERIFY(w.state.session.book().BookFileName.empty());
}

void TestRegistration::pasteWithoutText_data()
{
    QTest::addColumn<bool>("pastedBefore");
    QTest::newRow("fresh window") << false;
    QTest::newRow("after a paste") << true;
}

void TestRegistration::pasteWithoutText()
{
    QFETCH(bool, pastedBefore);
    Windows w;
    if (pastedBefore)
        w.paste("http://before.example/");
    w.ui().EditURL->setText("url text");
    w.ui().EditTitle->setText("title text");
    QGuiApplication::clipboard()->clear();
    // Empties the record, so that the comparison at the end sees the calls of this click and not
    // those of the earlier paste.
    w.desktop.takeCalls();
    w.click(w.ui().SpButtonPaste);

    // A paste without text empties both fields silently, but the URL captured before and the state
    // of the save button stay as they were.
    QCOMPARE(w.ui().EditURL->text(), QString());
    QCOMPARE(w.ui().EditTitle->text(), QString());
    QCOMPARE(w.ui().SpButtonSave->isEnabled(), pastedBefore);
    QCOMPARE(w.state.editor.PastedUrl, std::string(pastedBefore ? "http://before.example/" : ""));
    QCOMPARE(w.desktop.calls, QStringList());
}

// The first line that is not empty becomes the URL: breaks in front are skipped, and the text is
// cut at the next one, which may also be a lone CR or U+2028. Control characters inside the line
// are dropped while blanks stay. The last row shows that a character on a later line is not
// checked for being savable.
void TestRegistration::pastedTextBecomesOneLine_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("url");

    QTest::newRow("plain") << "http://a.example/" << "http://a.example/";
    QTest::newRow("trailing CR LF") << "http://a.example/\r\n" << "http://a.example/";
    QTest::newRow("two lines") << "http://a.example/\nhttp://b.example/" << "http://a.example/";
    QTest::newRow("lone CR") << "http://a.example/\rtail" << "http://a.example/";
    QTest::newRow("line separator") << QString::fromUtf8("http://a.example/\u2028tail") << "http://a.example/";
    QTest::newRow("line breaks in front") << "\r\n\nhttp://a.example/\r\n" << "http://a.example/";
    // The NUL is added as a QChar, since inside the literal it would end the string early.
    QTest::newRow("NUL inside") << QString("http://a.example/") + QChar(0) + "x" << "http://a.example/x";
    // The hex escape ends at the x because that is no hex digit. A letter from a to f in its place
    // would become part of the escape.
    QTest::newRow("Ctrl-Z inside") << "http://a.example/\x1Ax" << "http://a.example/x";
    QTest::newRow("tab and DEL") << "http://a.\texample/\x7F" << "http://a.example/";
    QTest::newRow("blanks kept") << " http://a.example/ " << " http://a.example/ ";
    QTest::newRow("double-byte kept") << QStringLiteral("http://例え.jp/ﾃｽﾄ") << QStringLiteral("http://例え.jp/ﾃｽﾄ");
    QTest::newRow("unsavable on a later line") << QString::fromUtf8("http://a.example/\n\U0001F600") << "http://a.example/";
}

void TestRegistration::pastedTextBecomesOneLine()
{
    QFETCH(QString, clip);
    QFETCH(QString, url);
    const std::vector<QByteArray> lines = numberedLines("c", 2);
    Windows w(crlfLines(lines));
    const std::string book = w.book;

    w.paste(clip);
    QCOMPARE(w.ui().EditURL->text(), url);
    QCOMPARE(QByteArray::fromStdString(w.state.editor.PastedUrl), sj(url));
    QVERIFY(w.ui().SpButtonSave->isEnabled());
    // Paste moves the focus to the title, the next thing the user has to enter.
    QCOMPARE(w.editor->focusWidget(), w.ui().EditTitle);
    typeInto(w.ui().EditTitle, "t");
    w.save(book);

    // The book reads back with exactly one more line, holding the whole URL.
    navoki::BookState reread;
    // Reads the file into a fresh state, independent of the windows. Two lines were there before,
    // so a count of 3 shows that nothing in the pasted text split the new line.
    reread.BookFileName = book;
    navoki::LoadEntries(reread);
    QCOMPARE(reread.EntryCount, 3);
    QCOMPARE(QByteArray::fromStdString(reread.EntryLines[2]), "t" + QByteArray(24, ' ') + sj(url));
    QCOMPARE(w.state.session.book().EntryCount, 3);
}

void TestRegistration::unsavableUrlRefused_data()
{
    QTest::addColumn<bool>("pastedBefore");
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("named");

    QTest::newRow("emoji after a paste") << true << QString::fromUtf8("http://a.example/\U0001F600") << "U+1F600 (\U0001F600)";
    QTest::newRow("u umlaut in a fresh window") << false << QString::fromUtf8("http://münchen.example/") << "U+00FC (ü)";
    // The wave dash has a code in the book's encoding, so it passes, and the message has to name
    // the umlaut that follows it.
    QTest::newRow("u umlaut after a wave dash") << false << QString::fromUtf8("http://a.example/\u301C/ü") << "U+00FC (ü)";
}

void TestRegistration::unsavableUrlRefused()
{
    QFETCH(bool, pastedBefore);
    QFETCH(QString, clip);
    QFETCH(QString, named);
    Windows w;
    const std::string book = w.path("book.txt");
    if (pastedBefore)
        w.paste("http://old.example/");
    // Drops what the first paste may have recorded, so the beep and message below belong to the
    // refused one.
    w.desktop.takeCalls();

    w.paste(clip);
    QCOMPARE(w.desktop.calls,
             (QStringList{"beep", QString::fromUtf8("message:アドレス（ＵＲＬ）に保存できない文字 ") + named +
                                      QString::fromUtf8(" が含まれています！")}));
    QCOMPARE(w.ui().EditURL->text(), QString());
    // A refusal empties the URL field but touches neither the button nor the captured URL. A fresh
    // window therefore still cannot save, and one with an earlier paste still can.
    QCOMPARE(w.ui().SpButtonSave->isEnabled(), pastedBefore);
    QCOMPARE(w.state.editor.PastedUrl, std::string(pastedBefore ? "http://old.example/" : ""));
    QVERIFY(!QFile::exists(pathText(book)));

    if (pastedBefore) {
        // A save after the refusal writes the URL pasted before.
        typeInto(w.ui().EditTitle, "t");
        w.save(book);
        QCOMPARE(readAll(book), "t" + QByteArray(24, ' ') + "http://old.example/\r\n");
    }
}

// A character that would take the title past 24 bytes, or that cannot be encoded, is refused on
// its own; later ones are still accepted if they fit.
void TestRegistration::titleBoxLimitsTyping_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");

    const QString a24(24, 'a');
    const QString double12 = QStringLiteral("一二三四五六七八九十百千");
    const QString kana24(24, QChar(0xFF71));  // half-width katakana A
    QTest::newRow("25 single-byte") << a24 + "b" << a24;
    QTest::newRow("13 double-byte") << double12 + QStringLiteral("万") << double12;
    // Eleven double-byte characters make 22 bytes, x and y fill up 24, and z is refused.
    QTest::newRow("11 double-byte then 3 single-byte")
        << double12.left(11) + "xyz" << double12.left(11) + "xy";
    // After 23 bytes a double-byte character would make 25 and is refused. The b that follows
    // makes exactly 24.
    QTest::newRow("double-byte refused at 23 bytes, single-byte fits")
        << QString(23, 'a') + QStringLiteral("あ") + "b" << QString(23, 'a') + "b";
    QTest::newRow("half-width katakana are one byte") << kana24 + QChar(0xFF71) << kana24;
    QTest::newRow("u umlaut") << QString::fromUtf8("aüb") << "ab";
    QTest::newRow("emoji") << QString::fromUtf8("a\U0001F600b") << "ab";
    // Written as CP932's double-byte characters, so each counts two bytes.
    QTest::newRow("13 wave dashes") << QString(13, QChar(0x301C)) << QString(12, QChar(0x301C));
    // The yen sign counts as two bytes, since it is saved as a double-byte character: 23 + 2 = 25
    // is one too many.
    QTest::newRow("yen refused at 24 bytes") << QString(23, 'a') + QChar(0xA5) << QString(23, 'a');
    // Here 22 + 2 = 24 still fits, and the b after it is refused.
    QTest::newRow("overline fits at 23 bytes") << QString(22, 'a') + QChar(0x203E) + "b" << QString(22, 'a') + QChar(0x203E);
}

void TestRegistration::titleBoxLimitsTyping()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    Windows w;
    typeInto(w.ui().EditTitle, typed);
    QCOMPARE(w.ui().EditTitle->text(), kept);
}

// The box already holds "ab", and a paste is taken whole or not at all; a text that is too long is
// not shortened to fit. A line break also refuses the whole text, whereas the URL paste cuts at
// it.
void TestRegistration::titleBoxLimitsPaste_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("kept");

    QTest::newRow("fits") << QStringLiteral("あいう") << QStringLiteral("abあいう");
    QTest::newRow("exactly 24 bytes") << QString(22, 'x') << "ab" + QString(22, 'x');
    // Eleven double-byte characters and one half-width make 23 bytes, and with the 2 already there
    // that is 25.
    QTest::newRow("one byte too many") << QStringLiteral("あいうえおかきくけこさｱ") << "ab";
    QTest::newRow("unsavable character") << QString::fromUtf8("c\U0001F600") << "ab";
    QTest::newRow("line break") << "c\r\nd" << "ab";
    QTest::newRow("tab") << "c\td" << "ab";
}

void TestRegistration::titleBoxLimitsPaste()
{
    QFETCH(QString, clip);
    QFETCH(QString, kept);
    Windows w;
    typeInto(w.ui().EditTitle, "ab");
    setClipboard(clip);
    w.ui().EditTitle->paste();
    QCOMPARE(w.ui().EditTitle->text(), kept);
}

void TestRegistration::unsavableTitleSetPastBoxRefused()
{
    Windows w;
    const std::string book = w.path("book.txt");
    w.paste("http://u.example/");
    w.ui().EditTitle->setText(QString::fromUtf8("aü"));  // set by code, not typed: the box does not check it
    // Queued so that a save which got as far as the dialog would really write a file and fail the
    // last check.
    w.desktop.saveAnswers.push_back(pathText(book));
    w.desktop.takeCalls();
    w.click(w.ui().SpButtonSave);

    // Save checks the title itself and does not rely on the box. It names the character and stops
    // before the dialog opens.
    QCOMPARE(w.desktop.calls,
             (QStringList{"beep", QString::fromUtf8("message:ＵＲＬのタイトルに保存できない文字 U+00FC (ü) が含まれています！")}));
    QVERIFY(!QFile::exists(pathText(book)));
}

void TestRegistration::linuxCharactersWrittenAsCp932_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<QString>("character");
    QTest::addColumn<QByteArray>("bytes");

    const std::pair<const char*, Route> routes[] = {{"typed as a key", Route::Key},
                                                    {"input-method commit", Route::InputMethod},
                                                    {"pasted title", Route::PastedTitle},
                                                    {"pasted URL", Route::PastedUrl}};
    // Crosses the four routes with the nine characters into 36 rows, each named after both.
    for (const auto& [how, route] : routes)
        for (const LinuxCharacter& l : kLinuxCharacters)
            QTest::addRow("%s, %s", l.name, how) << route << QString(QChar(l.c)) << l.bytes;
}

// What was typed or pasted is written with code page 932's own codes for the
// same characters, so that programs on Windows read the book as it looked.
void TestRegistration::linuxCharactersWrittenAsCp932()
{
    QFETCH(Route, route);
    QFETCH(QString, character);
    QFETCH(QByteArray, bytes);
    Windows w;
    const std::string book = w.path("book.txt");
    QLineEdit* title = w.ui().EditTitle;

    const QString url = QStringLiteral("http://u.example/");
    // The character goes into the URL for one route and into the title for the other three, so a
    // failing row points to one path.
    w.paste(route == Route::PastedUrl ? url + character : url);
    QCOMPARE(w.desktop.calls, QStringList());
    const QString typed = route == Route::PastedUrl ? QStringLiteral("t") : "a" + character + "b";
    switch (route) {
    case Route::Key:
        QTest::keyClick(title, 'a');
        // These characters have no key code of their own, so the event carries the character as
        // its text under Key_unknown.
        QTest::sendKeyEvent(QTest::Click, title, Qt::Key_unknown, character, Qt::NoModifier);
        QTest::keyClick(title, 'b');
        break;
    case Route::InputMethod:
    case Route::PastedUrl:
        typeInto(title, typed);
        break;
    case Route::PastedTitle:
        setClipboard(typed);
        title->paste();
        break;
    }
    // The title box shows the character exactly as entered. The change to the code page's own code
    // happens in the bytes that are written.
    QCOMPARE(title->text(), typed);
    w.save(book);

    // The title is a, two bytes and b, which makes 4, so 20 blanks fill it up to 24. The plain "t"
    // needs 23.
    const QByteArray titleField = route == Route::PastedUrl ? "t" + QByteArray(23, ' ') : "a" + bytes + "b" + QByteArray(20, ' ');
    const QByteArray urlPart = route == Route::PastedUrl ? "http://u.example/" + bytes : "http://u.example/";
    QCOMPARE(readAll(book), titleField + ' ' + urlPart + "\r\n");
}

void TestRegistration::refillAfterDeletesRegainsRows()
{
    Windows w(crlfLines(numberedLines("old", 10)), "old.txt");
    const std::vector<QByteArray> lines = numberedLines("n", 99);
    const std::string newBook = w.write("new.txt", crlfLines(lines));
    for (int i = 0; i < 5; ++i)
        w.editor->rows().remove(0);  // as five deletes in this window leave it
    // The table has shrunk to 95 rows, while the book about to be saved will have 99 + 1 = 100
    // lines. The refill has to add the five missing rows before it can fill rows 95 to 99.
    QCOMPARE(w.editor->rows().count(), 95);

    w.paste("http://u.example/");
    typeInto(w.ui().EditTitle, "t");
    w.save(newBook);

    QCOMPARE(w.desktop.calls.size(), 3);  // dialog, beep, message: no error after the success
    QVERIFY(!w.desktop.calls.join('\n').contains("error:"));
    QCOMPARE(w.state.session.book().EntryCount, 100);
    QCOMPARE(w.editor->rows().count(), 100);
    for (int i = 0; i < 99; ++i)
        QCOMPARE(w.editorRow(i), lines[static_cast<std::size_t>(i)]);
    QCOMPARE(w.editorRow(99), "t" + QByteArray(24, ' ') + "http://u.example/");
    // The launcher's button is enabled as well, so the refresh got through both windows.
    QVERIFY(w.launcher->ui()->SpButtonSelect->isEnabled());
}

// A pasted URL of megabytes: the field shows its beginning, the book gets
// all of it.
void TestRegistration::longUrlIsShownCutAndSavedWhole()
{
    Windows w(crlfLines(numberedLines("a", 2)));
    const std::string book = w.book;
    // Two mebibytes go far beyond what the field displays, so the shown text and the captured URL
    // are bound to differ.
    const QByteArray url = "http://long.example/" + QByteArray(2 * 1024 * 1024, 'q');
    w.paste(QString::fromLatin1(url));
    QCOMPARE(QByteArray::fromStdString(w.state.editor.PastedUrl), url);
    // The text is ASCII, one byte per character, so its length can be compared with a limit given
    // in bytes; one character more is allowed.
    QVERIFY(w.ui().EditURL->text().size() <= qsizetype(navoki::sjis::kShownBytes + 1));
    QVERIFY(w.ui().EditURL->text().startsWith("http://long.example/qqq"));
    typeInto(w.ui().EditTitle, "long");
    w.save(book);
    const QByteArray line = "long" + QByteArray(21, ' ') + url;
    QCOMPARE(readAll(book), crlfLines({numberedLines("a", 2)[0], numberedLines("a", 2)[1], line}));
    // The editor's row keeps the whole line too, not a shortened form of it.
    QCOMPARE(w.editorRow(2), line);
}

void TestRegistration::failedAppendChangesNothing_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("error");

    // The two targets fail for different reasons: the first path is an existing folder, the second
    // lies in a folder that does not exist. Each has its own error text.
    QTest::newRow("a folder") << "folder.txt" << QStringLiteral("ﾌｧｲﾙへのｱｸｾｽが拒否されました.");
    QTest::newRow("a missing folder") << "missing/book.txt" << QStringLiteral("不正なﾌｧｲﾙ名です.");
}

void TestRegistration::failedAppendChangesNothing()
{
    QFETCH(QString, target);
    QFETCH(QString, error);
    const std::vector<QByteArray> lines = numberedLines("a", 3);
    Windows w(crlfLines(lines));
    const std::string book = w.book;
    QVERIFY(QDir(w.dir.path()).mkdir("folder.txt"));
    // Enabled by hand, as a successful save would disable them; finding them still enabled at the
    // end shows that the window was not refreshed.
    for (QWidget* label : w.pickLabels())
        label->setEnabled(true);

    w.paste("http://u.example/");
    typeInto(w.ui().EditTitle, "t");
    w.desktop.takeCalls();
    w.save((w.dir.path() + '/' + target).toStdString());

    // The error follows the dialog directly, without the beep and message of a success.
    QCOMPARE(w.desktop.calls, (QStringList{kSaveCall, "error:" + error}));
    QCOMPARE(w.ui().EditURL->text(), QString("http://u.example/"));
    QCOMPARE(w.ui().EditTitle->text(), QString("t"));
    // The open book changes only after the append has worked, so a failure leaves its name, its
    // line count, the file and the rows of both windows as they were. The fields keep their text
    // as well, and the user can try another file.
    QCOMPARE(w.state.session.book().BookFileName, book);
    QCOMPARE(w.state.session.book().EntryCount, 3);
    QCOMPARE(readAll(book), crlfLines(lines));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(w.editorRow(i), lines[static_cast<std::size_t>(i)]);
        QCOMPARE(w.launcherRow(i), lines[static_cast<std::size_t>(i)]);
    }
    for (QWidget* label : w.pickLabels())
        QVERIFY(label->isEnabled());
}

QTEST_MAIN(TestRegistration)
#include "tst_registration.moc"
