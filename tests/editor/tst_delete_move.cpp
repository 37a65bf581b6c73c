/*
 * Drives the editor window's delete and move groups with scripted clicks, then compares the
 * recorded desktop calls, the book's bytes, the buttons and labels, and the launcher's list with
 * the expected outcome. A test opens a Session on a fresh book, feeds it a script through run()
 * and checks the result with expand(), checkDelete() and checkMove(). Entry lines are named by
 * single letters, so a book or a new order is a short string such as "ACDBE". Recorded calls,
 * picks and armed modes carry over from one run() to the next on the same Session. A failing check
 * leaves just the helper it stands in, so callers look at QTest::currentTestFailed() before going
 * on.
 */
#include "platform/forms.h"
#include "platform/row_list.h"
#include "platform/sjis.h"
#include "store/entry_line.h"
#include "support/window_rig.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

#include <string>
#include <vector>

namespace {

// These texts are compared as whole strings with what the scripted desktop recorded, so they must
// match the windows' wording character by character, half-width katakana included. This one
// answers a click in the list while neither group is armed.
const QString kRemind =
    QStringLiteral("先に、「削除」なら「①削除開始」ﾎﾞﾀﾝを、「並び替え」なら「①並び替え開始」ﾎﾞﾀﾝをｸﾘｯｸして下さい！");
// Comes without a beep, unlike the reminder and the refusal; expand() keeps that difference.
const QString kPickFirst = QStringLiteral("削除したい行をﾏｳｽでｸﾘｯｸして下さい！");
// Answers a click while a group waits for a pick and the selected row holds no entry, or no row is
// selected.
const QString kRefusePick = QStringLiteral("ｱﾄﾞﾚｽの入っている行をｸﾘｯｸして下さい！");
// The delete and the move ask the same question, so one token in the scripts' expected calls
// covers both.
const QString kConfirm = QStringLiteral("更新しますか？");

// An entry line whose title is `title`.
std::string entry(std::string title)
{
    // The URL is made from the bare title, before padTitleField changes the title in place; the
    // other way round the padding would get into the URL. "A" gives a URL ending in "/A", while a
    // title of 8 bytes or more gives one ending in "/x".
    std::string url = "http://example.com/" + (title.size() < 8 ? title : std::string("x"));
    navoki::padTitleField(title);
    return navoki::BuildEntryLine(title, url);
}

// One entry line per letter: "ABC" gives the lines titled A, B and C.
std::vector<std::string> lettersToLines(const QString& letters)
{
    // An empty string gives no lines, which stands for an empty book. Use a letter once per book:
    // two equal letters give two equal lines, and rowOf() would then report the first for both.
    std::vector<std::string> lines;
    for (QChar c : letters)
        lines.push_back(entry(QString(c).toStdString()));
    return lines;
}

// The label text of a picked row: its first 24 bytes, decoded.
QString caption(const std::string& line)
{
    // Expected labels go through navoki's own split and decode, so a check built on this proves
    // which row was picked, not where a title is cut. longTitleShowsFirst24Bytes compares with
    // literal texts for that.
    return navoki::sjis::decode(navoki::SplitEntryLine(line).title);
}

// A launcher with `lines` opened from a file in a fresh folder, and an
// editor window opened on it.
struct Session : testing_support::WindowRig {
    explicit Session(const std::vector<std::string>& lines) : WindowRig({.book = testing_support::bookBytes(lines)}) {}

    Ui::TForm2& ui() { return *editor->ui(); }
    QListWidget* list() { return ui().ListBox1; }

    // Registers the entry line titled `letter` into the book through the
    // paste and save buttons.
    void saveLine(const QString& letter)
    {
        // The line is built here just to take its URL from it. The title goes into the edit box
        // unpadded, and the save must still produce the same bytes as entry(letter):
        // refillClearsStalePicks compares the whole file with such lines.
        const std::string line = entry(letter.toStdString());
        paste(QString::fromStdString(navoki::SplitEntryLine(line).url));
        ui().EditTitle->setText(letter);
        save(book);
    }

    // Index of the row holding `line`, or -1.
    int rowOf(const std::string& line)
    {
        // Searches the rows the window shows, not the entry table or the file, and returns the
        // first match. A row number expected from this is thus the row's place after the script,
        // not the place it was clicked at.
        for (int i = 0; i < editor->rows().count(); ++i)
            if (editor->rows().read(i) == line)
                return i;
        return -1;
    }

    // Steps separated by blanks: DS DC DX+ DX- (start, cancel, execute
    // answered Yes / Cancel) for the delete, MS MC MX+ MX- for the move, DX!
    // calls the delete handler directly, cN / rN a left / right click on row
    // N, "down" the down arrow key in the list.
    void run(const QString& script)
    {
        // Steps run in order, and exact names are tested before the one-letter prefixes. Besides
        // the steps listed above, mN is a middle click on row N. Row numbers count from 0, so "c1"
        // clicks B in "ABCDE".
        for (const QString& step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (step == "DS") {
                click(ui().SpButtonDeleteStart);
            } else if (step == "DC") {
                click(ui().SpButtonDeleteCancel);
            } else if (step == "DX+" || step == "DX-") {
                // The answer has to be queued before the click, because the question is asked and
                // answered while the click is being handled.
                desktop.confirmAnswers.push_back(step.endsWith('+'));
                click(ui().SpButtonDeleteExec);
            } else if (step == "DX!") {
                // Clicking the button would not do here: it is disabled while nothing is picked,
                // so a click would not reach the handler. The direct call is what lets the
                // "pickfirst" rows test the handler's own check.
                editor->SpButtonDeleteExecClick();
            } else if (step == "MS") {
                click(ui().SpButtonMoveStart);
            } else if (step == "MC") {
                click(ui().SpButtonMoveCancel);
            } else if (step == "MX+" || step == "MX-") {
                desktop.confirmAnswers.push_back(step.endsWith('+'));
                click(ui().SpButtonMoveExec);
            } else if (step.startsWith('c')) {
                clickRow(step.mid(1).toInt());
            } else if (step.startsWith('r')) {
                clickRow(step.mid(1).toInt(), Qt::RightButton);
            } else if (step.startsWith('m')) {
                clickRow(step.mid(1).toInt(), Qt::MiddleButton);
            } else if (step == "down") {
                QTest::keyClick(list(), Qt::Key_Down);
            } else {
                // QFAIL returns from run() alone, and the test function goes on. transitions()
                // therefore looks at currentTestFailed() right after the script, or it would
                // report follow-up failures that hide the bad step.
                QFAIL(qPrintable("unknown step " + step));
            }
        }
        // A button left with an unused answer was disabled: it must not
        // answer a later question.
        desktop.confirmAnswers.clear();
    }

    // Expected desktop calls from tokens: remind, refuse, pickfirst,
    // confirm, saved; anything else is taken as it stands.
    QStringList expand(const QString& tokens) const
    {
        // One token can stand for two calls: "confirm saved" becomes three entries, the question,
        // a beep and the message naming this session's book. Tokens are split at blanks, so an
        // error text passed as it stands must not contain one. An empty string gives an empty
        // list, meaning that the desktop was not called at all.
        QStringList out;
        for (const QString& t : tokens.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (t == "remind")
                out << "beep" << "message:" + kRemind;
            else if (t == "refuse")
                out << "beep" << "message:" + kRefusePick;
            else if (t == "pickfirst")
                out << "message:" + kPickFirst;
            else if (t == "confirm")
                out << "confirm:" + kConfirm;
            else if (t == "saved")
                out << "beep" << "message:更新データを " + QString::fromStdString(book) + " に保存しました！";
            else
                out << t;
        }
        return out;
    }

    // The delete group's buttons, flag and labels in one of its states: "Off",
    // "Armed" or "Picked X", then overrides for the "as it was" cells ("cancel=1") and
    // a letter for the label.
    void checkDelete(const QString& expected)
    {
        const QStringList words = expected.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString state = words.value(0);
        // The state word sets the defaults and later words override them. "Off" has all four
        // clear, "Armed" sets the mode and the captions, and "Picked" also enables execute and
        // cancel. So "Off cancel=1" is the state after the question was answered with Cancel: mode
        // off, no label, but the cancel button still enabled.
        bool mode = state != "Off";
        bool exec = state == "Picked";
        bool cancel = state == "Picked";
        QString label;
        bool captions = mode;
        for (const QString& w : words.mid(1)) {
            if (w == "cancel=1")
                cancel = true;
            else if (w == "greyed")
                captions = false;
            else
                label = caption(entry(w.toStdString()));
        }
        QCOMPARE(editor->ui()->LabelDelFName->text(), label);
        // The local `state` word hides the rig's member of the same name, hence `this->`.
        QCOMPARE(this->state.editor.DeleteMode, mode);
        QCOMPARE(ui().SpButtonDeleteExec->isEnabled(), exec);
        QCOMPARE(ui().SpButtonDeleteCancel->isEnabled(), cancel);
        QCOMPARE(ui().LabelMsg7->isEnabled(), captions);
    }

    // The move group's buttons, flags and labels in one of its states: "Off", "WaitRow",
    // "WaitDest X", "Ready X Y" or "Done", with "exec=1" for the execute
    // button left enabled by a restart.
    void checkMove(const QString& expected)
    {
        const QStringList words = expected.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString state = words.value(0);
        QStringList picks;
        bool execOverride = false;
        bool greyed = false;
        for (const QString& w : words.mid(1)) {
            if (w == "exec=1")
                execOverride = true;
            else if (w == "greyed")
                greyed = true;
            else
                picks << w;
        }
        // "Done" is the odd state: the move mode is still on, but nothing is live, so cancel and
        // the captions are disabled. That is how a click after a completed move can pass without a
        // reminder and without a pick.
        const bool on = state != "Off";
        const bool live = state == "WaitRow" || state == "WaitDest" || state == "Ready";
        const auto& e = this->state.editor;
        QCOMPARE(e.MoveMode, on);
        QCOMPARE(e.MoveWaitSource, state == "WaitRow");
        QCOMPARE(e.MoveWaitTarget, state == "WaitDest");
        // Restarting from "Ready" leaves execute enabled although the picks are gone, which is
        // what "exec=1" says. Restarting from "Done" does not, because the completed move has
        // already disabled the button.
        QCOMPARE(ui().SpButtonMoveExec->isEnabled(), state == "Ready" || execOverride);
        QCOMPARE(ui().SpButtonMoveCancel->isEnabled(), live);
        for (QLabel* l : {ui().LabelMsg9, ui().LabelMsg10, ui().LabelMsg13, ui().LabelMsg14})
            QCOMPARE(l->isEnabled(), live && !greyed);
        const std::string source = picks.size() > 0 ? entry(picks[0].toStdString()) : std::string();
        const std::string target = picks.size() > 1 ? entry(picks[1].toStdString()) : std::string();
        QCOMPARE(ui().LabelMove1->text(), source.empty() ? QString() : caption(source));
        QCOMPARE(ui().LabelMove2->text(), target.empty() ? QString() : caption(target));
        // Row 0 is also a real row, so the numbers alone cannot tell "no pick" from "first row";
        // the two wait flags above make that difference. For "Done" the row numbers are not
        // checked.
        if (state == "Off" || state == "WaitRow") {
            QCOMPARE(e.MoveSourceRow, 0);
            QCOMPARE(e.MoveTargetRow, 0);
        }
        if (state == "WaitDest" || state == "Ready")
            QCOMPARE(e.MoveSourceRow, rowOf(source));
        if (state == "WaitDest")
            QCOMPARE(e.MoveTargetRow, 0);
        if (state == "Ready")
            QCOMPARE(e.MoveTargetRow, rowOf(target));
    }
};

}  // namespace

class DeleteMoveTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        navoki::installFontSubstitutions();
        // The session is a temporary that lives until the end of this full expression, so the list
        // still exists while the cast looks at it. Keeping the pointer for a later statement would
        // leave it dangling. The empty line vector also shows that a window opens on an empty
        // book.
        QVERIFY(qobject_cast<navoki::RowListWidget*>(Session({}).list()));
    }

    void transitions_data();
    void transitions();
    void deleteLeavesShorterList();
    void moveRefreshesLauncher();
    void rightClickKeepsSelection();
    void longTitleShowsFirst24Bytes_data();
    void longTitleShowsFirst24Bytes();
    void refillClearsStalePicks_data();
    void refillClearsStalePicks();
    void longBookKeepsTail_data();
    void longBookKeepsTail();
    void failedDeleteKeepsBookAndPick_data();
    void failedDeleteKeepsBookAndPick();
    void failedMoveKeepsRowsTableAndBookAgreeing();
};

void DeleteMoveTest::transitions_data()
{
    // The values of each row below must follow this column order, and transitions() fetches them
    // by these names. An empty "calls" means silence is expected, and an empty "after" means an
    // empty book.
    QTest::addColumn<QString>("book");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("deleteState");
    QTest::addColumn<QString>("moveState");
    QTest::addColumn<QString>("calls");
    QTest::addColumn<QString>("after");  // the book's lines afterwards

    // Deleting one line, moving one line up or down.
    QTest::newRow("delete B") << "ABC" << "DS c1 DX+" << "Off" << "Off" << "confirm saved" << "AC";
    QTest::newRow("delete B, Cancel") << "ABC" << "DS c1 DX-" << "Off cancel=1" << "Off" << "confirm" << "ABC";
    QTest::newRow("delete the only line") << "A" << "DS c0 DX+" << "Off" << "Off" << "confirm saved" << "";
    // The moved line ends up at the row number of the destination, in both directions. Here B is
    // taken from row 1, leaving ACDE, and put in at row 3, giving ACDBE. In the next case D leaves
    // ABCE and goes in at row 1, giving ADBCE.
    QTest::newRow("move B to D") << "ABCDE" << "MS c1 c3 MX+" << "Off" << "Done" << "confirm saved" << "ACDBE";
    QTest::newRow("move D to B") << "ABCDE" << "MS c3 c1 MX+" << "Off" << "Done" << "confirm saved" << "ADBCE";
    // Choosing the same row as source and destination is accepted: the question is asked and the
    // book is reported as saved, with its lines in the old order.
    QTest::newRow("same row twice") << "ABCDE" << "MS c2 c2 MX+" << "Off" << "Done" << "confirm saved" << "ABCDE";
    QTest::newRow("third click") << "ABCDE" << "MS c1 c3 c4" << "Off" << "Ready B D" << "" << "ABCDE";
    QTest::newRow("click after a move") << "ABCDE" << "MS c1 c3 MX+ c2" << "Off" << "Done" << "confirm saved"
                                        << "ACDBE";
    QTest::newRow("delete pick after a move") << "ABCDE" << "MS c1 c3 MX+ DS c2" << "Picked D" << "Done"
                                              << "confirm saved" << "ACDBE";
    QTest::newRow("both armed, one click") << "ABCDE" << "DS MS c1" << "Picked B" << "WaitDest B" << "" << "ABCDE";
    // One click serves both groups. The second click replaces the delete pick, B by D, but for the
    // move it adds the destination, so B stays the source.
    QTest::newRow("both armed, two clicks") << "ABCDE" << "DS MS c1 c3" << "Picked D" << "Ready B D" << ""
                                            << "ABCDE";
    QTest::newRow("click with both off") << "ABCDE" << "c1" << "Off" << "Off" << "remind" << "ABCDE";
    QTest::newRow("right click picks the selected row") << "ABCDE" << "DS c1 r3" << "Picked B" << "Off" << ""
                                                        << "ABCDE";
    // Every button counts: with no mode it reminds, armed it picks (the
    // right and middle buttons the row selected before), after a completed
    // move it does nothing at all.
    for (const char* button : {"c", "r", "m"}) {
        // The first c1 in the armed cases is there to select row 1. The right and middle buttons
        // leave that selection alone and so pick B, while a left click on row 3 selects and picks
        // D. In the move case MC drops the first pick and MS arms again, so the tested click gives
        // the source.
        const QString b = QString::fromLatin1(button);
        const QString picked = b == "c" ? "D" : "B";
        QTest::addRow("%s click, no mode", button) << "ABCDE" << b + "3" << "Off" << "Off" << "remind" << "ABCDE";
        QTest::addRow("%s click, no mode, row selected", button)
            << "ABCDE" << "DS c1 DC " + b + "3" << "Off" << "Off" << "remind" << "ABCDE";
        QTest::addRow("%s click, delete armed", button)
            << "ABCDE" << "DS c1 " + b + "3" << "Picked " + picked << "Off" << "" << "ABCDE";
        QTest::addRow("%s click, move armed", button)
            << "ABCDE" << "MS c1 MC MS " + b + "3" << "Off" << "WaitDest " + picked << "" << "ABCDE";
        QTest::addRow("%s click, move done", button)
            << "ABCDE" << "MS c1 c3 MX+ " + b + "2" << "Off" << "Done" << "confirm saved" << "ACDBE";
    }

    // Delete mode.
    QTest::newRow("fresh window") << "ABCDE" << "" << "Off" << "Off" << "" << "ABCDE";
    QTest::newRow("armed") << "ABCDE" << "DS" << "Armed" << "Off" << "" << "ABCDE";
    QTest::newRow("armed, started again") << "ABCDE" << "DS DS" << "Armed" << "Off" << "" << "ABCDE";
    QTest::newRow("armed, cancel disabled") << "ABCDE" << "DS DC" << "Armed" << "Off" << "" << "ABCDE";
    QTest::newRow("new pick replaces") << "ABCDE" << "DS c1 c3" << "Picked D" << "Off" << "" << "ABCDE";
    QTest::newRow("picked, started again") << "ABCDE" << "DS c1 DS" << "Picked B" << "Off" << "" << "ABCDE";
    QTest::newRow("picked, cancelled") << "ABCDE" << "DS c1 DC" << "Off" << "Off" << "" << "ABCDE";
    // Answering Cancel ends the two groups differently. The delete drops its pick and mode but
    // leaves its cancel button enabled, even through a new start, until that button is clicked.
    // The move goes straight to "Off" with its buttons disabled.
    QTest::newRow("after Cancel, started") << "ABCDE" << "DS c1 DX- DS" << "Armed cancel=1" << "Off" << "confirm"
                                           << "ABCDE";
    QTest::newRow("after Cancel, cancelled") << "ABCDE" << "DS c1 DX- DC" << "Off" << "Off" << "confirm" << "ABCDE";
    QTest::newRow("after Cancel, picked") << "ABCDE" << "DS c1 DX- DS c2" << "Picked C" << "Off" << "confirm"
                                          << "ABCDE";
    QTest::newRow("after a delete, started") << "ABCDE" << "DS c1 DX+ DS" << "Armed" << "Off" << "confirm saved"
                                             << "ACDE";
    QTest::newRow("execute with mode off") << "ABCDE" << "DX!" << "Off" << "Off" << "pickfirst" << "ABCDE";
    QTest::newRow("execute with nothing picked") << "ABCDE" << "DS DX!" << "Armed" << "Off" << "pickfirst"
                                                 << "ABCDE";

    // Move mode.
    QTest::newRow("waiting for the row") << "ABCDE" << "MS" << "Off" << "WaitRow" << "" << "ABCDE";
    QTest::newRow("waiting for the destination") << "ABCDE" << "MS c1" << "Off" << "WaitDest B" << "" << "ABCDE";
    QTest::newRow("ready") << "ABCDE" << "MS c1 c3" << "Off" << "Ready B D" << "" << "ABCDE";
    QTest::newRow("waiting, cancelled") << "ABCDE" << "MS MC" << "Off" << "Off" << "" << "ABCDE";
    QTest::newRow("row picked, cancelled") << "ABCDE" << "MS c1 MC" << "Off" << "Off" << "" << "ABCDE";
    QTest::newRow("ready, cancelled") << "ABCDE" << "MS c1 c3 MC" << "Off" << "Off" << "" << "ABCDE";
    QTest::newRow("ready, Cancel") << "ABCDE" << "MS c1 c3 MX-" << "Off" << "Off" << "confirm" << "ABCDE";
    QTest::newRow("row picked, restarted") << "ABCDE" << "MS c1 MS" << "Off" << "WaitRow" << "" << "ABCDE";
    QTest::newRow("ready, restarted") << "ABCDE" << "MS c1 c3 MS" << "Off" << "WaitRow exec=1" << "" << "ABCDE";
    QTest::newRow("restarted, picked") << "ABCDE" << "MS c1 c3 MS c2" << "Off" << "WaitDest C exec=1" << ""
                                       << "ABCDE";
    // The execute button left enabled by a restart acts only on picks made
    // since: with none, or one, it does nothing but beep, as every other
    // click that is not taken.
    QTest::newRow("restarted, executed") << "ABCDE" << "MS c1 c3 MS MX+" << "Off" << "WaitRow exec=1" << "beep"
                                         << "ABCDE";
    QTest::newRow("restarted, picked, executed") << "ABCDE" << "MS c1 c3 MS c2 MX+" << "Off" << "WaitDest C exec=1"
                                                 << "beep" << "ABCDE";
    // Two picks made after the restart are enough to use the enabled button again: C from row 2
    // goes to row 0, giving CABDE. The earlier picks, rows 1 and 3, play no part.
    QTest::newRow("restarted, two new picks, executed") << "ABCDE" << "MS c1 c3 MS c2 c0 MX+" << "Off" << "Done"
                                                        << "confirm saved" << "CABDE";
    QTest::newRow("done, restarted") << "ABCDE" << "MS c1 c3 MX+ MS" << "Off" << "WaitRow" << "confirm saved"
                                     << "ACDBE";
    QTest::newRow("done, cancel disabled") << "ABCDE" << "MS c1 c3 MX+ MC" << "Off" << "Done" << "confirm saved"
                                           << "ACDBE";

    // A pick names an entry row, or is refused.
    QTest::newRow("delete pick on a filler row") << "ABCDE" << "DS c7" << "Armed" << "Off" << "refuse" << "ABCDE";
    QTest::newRow("filler row keeps the pick") << "ABCDE" << "DS c1 c7" << "Picked B" << "Off" << "refuse"
                                               << "ABCDE";
    QTest::newRow("move row on a filler row") << "ABCDE" << "MS c7" << "Off" << "WaitRow" << "refuse" << "ABCDE";
    QTest::newRow("destination on a filler row") << "ABCDE" << "MS c1 c7" << "Off" << "WaitDest B" << "refuse"
                                                 << "ABCDE";
    QTest::newRow("both armed, filler row") << "ABCDE" << "DS MS c7" << "Armed" << "WaitRow" << "refuse" << "ABCDE";
    QTest::newRow("delete pick, nothing selected") << "ABCDE" << "DS r3" << "Armed" << "Off" << "refuse" << "ABCDE";
    QTest::newRow("move pick, nothing selected") << "ABCDE" << "MS r3" << "Off" << "WaitRow" << "refuse" << "ABCDE";
    // With both picks made and the delete off, no group is waiting, so the click is not examined
    // and no refusal comes.
    QTest::newRow("ready, filler row") << "ABCDE" << "MS c1 c3 c7" << "Off" << "Ready B D" << "" << "ABCDE";

    // The row deleted is the row picked, wherever the selection went.
    QTest::newRow("arrow key after the pick") << "ABCDE" << "DS c1 down" << "Picked B" << "Off" << "" << "ABCDE";
    QTest::newRow("arrow key, then delete") << "ABCDE" << "DS c1 down DX+" << "Off" << "Off" << "confirm saved"
                                            << "ACDE";

    // A change to the rows clears the picks it made stale, and only those.
    QTest::newRow("delete moves the destination") << "ABCDE" << "DS MS c1 c3 DX+" << "Off" << "Off"
                                                  << "confirm saved" << "ABCE";
    QTest::newRow("delete shifts the move row") << "ABCDE" << "MS c1 c3 DS c0 DX+" << "Off" << "Off"
                                                << "confirm saved" << "BCDE";
    QTest::newRow("delete below the move picks") << "ABCDE" << "MS c0 c1 DS c4 DX+" << "Off" << "Ready A B"
                                                 << "confirm saved" << "ABCD";
    // Moving B from row 1 to row 3 pushes D up to row 2, so row 3 no longer holds the line picked
    // for deletion and the pick is dropped. In the next case E in row 4 lies outside the moved
    // range, and its pick survives.
    QTest::newRow("move shifts the delete pick") << "ABCDE" << "DS MS c1 c3 MX+" << "Off" << "Done"
                                                 << "confirm saved" << "ACDBE";
    QTest::newRow("move leaves the delete pick") << "ABCDE" << "MS c1 c3 DS c4 MX+" << "Picked E" << "Done"
                                                 << "confirm saved" << "ACDBE";
}

void DeleteMoveTest::transitions()
{
    QFETCH(QString, book);
    QFETCH(QString, script);
    QFETCH(QString, deleteState);
    QFETCH(QString, moveState);
    QFETCH(QString, calls);
    QFETCH(QString, after);

    Session s(lettersToLines(book));
    s.run(script);
    if (QTest::currentTestFailed())
        return;
    // The calls are compared first: when a script went wrong, an unexpected message tells more
    // than the differing file or buttons that follow from it.
    QCOMPARE(s.desktop.calls, s.expand(calls));
    QCOMPARE(testing_support::readAll(s.book), testing_support::bookBytes(lettersToLines(after)));
    s.checkDelete(deleteState);
    if (QTest::currentTestFailed())
        return;
    s.checkMove(moveState);
    if (QTest::currentTestFailed())
        return;
    s.checkAgreesWithFile();
}

void DeleteMoveTest::deleteLeavesShorterList()
{
    Session s(lettersToLines("ABC"));
    s.run("DS c1 DX+");
    // The list starts with 100 rows, fillers included. A delete from a book this short removes one
    // row and nothing comes up to replace it; a move leaves the count at 100.
    QCOMPARE(s.list()->count(), 99);
    QCOMPARE(s.editorRow(0), QByteArray::fromStdString(entry("A")));
    QCOMPARE(s.editorRow(1), QByteArray::fromStdString(entry("C")));
    QCOMPARE(s.editorRow(2), QByteArray());
    QCOMPARE(s.state.session.book().EntryCount, 2);
    // The launcher was reloaded from the file and shows its prompt.
    navoki::ChoiceList& choices = s.launcher->choiceList();
    QCOMPARE(choices.read(0), entry("A"));
    QCOMPARE(choices.read(1), entry("C"));
    QCOMPARE(choices.read(2), std::string(" "));
    QCOMPARE(s.launcher->ui()->ComboBox1->currentText(), navoki::choicePromptText());
    QCOMPARE(s.launcher->ui()->ComboBox1->currentIndex(), -1);
}

void DeleteMoveTest::moveRefreshesLauncher()
{
    Session s(lettersToLines("ABCDE"));
    // Selects an entry beforehand, so that the index -1 checked at the end proves that the move
    // reset the launcher's choice, and was not just its starting state.
    s.launcher->ui()->ComboBox1->setCurrentIndex(2);
    s.run("MS c3 c1 MX+");
    QCOMPARE(s.list()->count(), 100);
    navoki::ChoiceList& choices = s.launcher->choiceList();
    QCOMPARE(choices.count(), 5);
    const auto expected = lettersToLines("ADBCE");
    for (int i = 0; i < 5; ++i)
        QCOMPARE(choices.read(i), expected[static_cast<std::size_t>(i)]);
    QCOMPARE(s.launcher->ui()->ComboBox1->currentText(), navoki::choicePromptText());
    QCOMPARE(s.launcher->ui()->ComboBox1->currentIndex(), -1);
}

void DeleteMoveTest::rightClickKeepsSelection()
{
    Session s(lettersToLines("ABCDE"));
    s.run("DS r3");  // nothing selected: refused, and still nothing selected
    QCOMPARE(s.editor->rows().selectedIndex(), -1);
    // The delete mode is still armed from the first run, so no new DS is needed. The calls also
    // add up over both runs, and the single "refuse" expected below shows that this second script
    // caused none.
    s.run("c1 r3");
    QCOMPARE(s.editor->rows().selectedIndex(), 1);
    QCOMPARE(s.desktop.calls, s.expand("refuse"));
    QCOMPARE(s.ui().LabelDelFName->text(), caption(entry("B")));
}

void DeleteMoveTest::longTitleShowsFirst24Bytes_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("shown");

    QTest::newRow("30 single-byte characters")
        << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZ1234 http://example.com/")
        << QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWX");
    // 13 double-byte characters: the 24 bytes hold the first 12.
    QTest::newRow("26 bytes of Shift-JIS") << QByteArray("\x82\xa0").repeated(13) + " http://example.com/"
                                           << QStringLiteral("ああああああああああああ");
    QTest::newRow("a short line") << QByteArray("short") << QStringLiteral("short");
}

void DeleteMoveTest::longTitleShowsFirst24Bytes()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, shown);

    Session s({entry("A"), line.toStdString()});
    // Both groups are armed and the same row is clicked twice, which fills all three labels from
    // one line: the delete pick, the move's source and its destination.
    s.run("DS MS c1 c1");
    QCOMPARE(s.ui().LabelDelFName->text(), shown);
    QCOMPARE(s.ui().LabelMove1->text(), shown);
    QCOMPARE(s.ui().LabelMove2->text(), shown);
}

void DeleteMoveTest::refillClearsStalePicks_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("newBook");
    QTest::addColumn<QString>("deleteState");
    QTest::addColumn<QString>("moveState");

    // A save greys the captions of both groups and keeps picks that still
    // name their lines.
    QTest::newRow("same lines") << "DS MS c1 c3" << "ABCDE" << "Picked D greyed" << "Ready B D greyed";
    QTest::newRow("lines added below") << "DS MS c1 c3" << "ABCDEFG" << "Picked D greyed" << "Ready B D greyed";
    // Picks are kept by what their rows hold, not by number alone. Here row 1 changes from B to D
    // and row 3 from D to B, so both groups lose their picks although the two lines are still in
    // the book.
    QTest::newRow("new order") << "DS MS c1 c3" << "EDCBA" << "Off" << "Off";
    QTest::newRow("line inserted above") << "DS c1 MS c1" << "AXBCDE" << "Off" << "Off";
    // The rows past the new count still hold their old lines.
    QTest::newRow("shorter book") << "MS c0 c1 DS c3" << "AB" << "Off" << "Ready A B greyed";
    // A move needs both of its picks. A is still in row 0, but row 3 now holds E instead of D, and
    // that ends the move as a whole.
    QTest::newRow("only the destination moved") << "MS c0 c3" << "ABCED" << "Off" << "Off";
}

void DeleteMoveTest::refillClearsStalePicks()
{
    QFETCH(QString, script);
    QFETCH(QString, newBook);
    QFETCH(QString, deleteState);
    QFETCH(QString, moveState);

    Session s(lettersToLines("ABCDE"));
    s.run(script);
    // The book becomes `newBook` by a real save of its last line, which
    // reloads the table and refills the rows.
    const std::vector<std::string> lines = lettersToLines(newBook);
    // Writes all lines but the last and lets saveLine() append that one: for "ABCDEFG" the file
    // gets A to F and the window saves G. The new book must therefore have at least one line, or
    // `end() - 1` would be invalid.
    testing_support::writeAll(s.book, testing_support::bookBytes(std::vector<std::string>(lines.begin(), lines.end() - 1)));
    s.saveLine(newBook.right(1));
    QCOMPARE(testing_support::readAll(s.book), testing_support::bookBytes(lines));

    QCOMPARE(s.desktop.calls.filter(QStringLiteral("error:")), QStringList());
    s.checkDelete(deleteState);
    if (QTest::currentTestFailed())
        return;
    s.checkMove(moveState);
}

void DeleteMoveTest::longBookKeepsTail_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<int>>("after");  // line numbers of the book afterwards

    QList<int> all(150);
    for (int i = 0; i < 150; ++i)
        all[i] = i;

    QList<int> deleted = all;
    deleted.erase(deleted.begin() + 1);
    QTest::newRow("delete") << "DS c1 DX+" << deleted;

    // The 101st line comes up into the list, so a second delete still works.
    QList<int> twice = deleted;
    twice.erase(twice.begin() + 2);
    QTest::newRow("delete twice") << "DS c1 DX+ DS c2 DX+" << twice;

    QList<int> moved = all;
    moved.erase(moved.begin() + 1);
    moved.insert(moved.begin() + 3, 1);
    QTest::newRow("move") << "MS c1 c3 MX+" << moved;

    QList<int> both = deleted;
    both.erase(both.begin() + 3);
    both.insert(both.begin(), deleted[3]);
    QTest::newRow("delete, then move") << "DS c1 DX+ MS c3 c0 MX+" << both;
}

void DeleteMoveTest::longBookKeepsTail()
{
    QFETCH(QString, script);
    QFETCH(QList<int>, after);

    std::vector<std::string> lines;
    // Numbers from 1000 to 1149 keep every title five bytes long, below the limit in entry(), so
    // each line has a URL of its own and a lost or doubled line cannot pass unnoticed.
    for (int i = 0; i < 150; ++i)
        lines.push_back(entry("L" + std::to_string(1000 + i)));
    Session s(lines);
    // The table holds the first 100 of the 150 lines. The count must still be 100 after the
    // deletes, because lines from the rest of the book move up, and the file comparison shows that
    // the remaining tail was written back too.
    QCOMPARE(s.state.session.book().EntryCount, 100);
    s.run(script);

    std::vector<std::string> expected;
    for (int i : after)
        expected.push_back(lines[static_cast<std::size_t>(i)]);
    QCOMPARE(testing_support::readAll(s.book), testing_support::bookBytes(expected));
    QVERIFY(!s.desktop.calls.join('\n').contains("error:"));
    QCOMPARE(s.state.session.book().EntryCount, 100);
    s.checkAgreesWithFile();
}

void DeleteMoveTest::failedDeleteKeepsBookAndPick_data()
{
    QTest::addColumn<bool>("readOnlyBook");
    QTest::addColumn<QString>("error");

    QTest::newRow("read-only book") << true << "error:ﾌｧｲﾙへのｱｸｾｽが拒否されました.";
    QTest::newRow("start-up folder gone") << false << "error:ﾌｧｲﾙが見つかりません.";
}

void DeleteMoveTest::failedDeleteKeepsBookAndPick()
{
    QFETCH(bool, readOnlyBook);
    QFETCH(QString, error);

    Session s(lettersToLines("ABC"));
    const QByteArray before = testing_support::readAll(s.book);
    const QString bookPath = QString::fromStdString(s.book);
    QTemporaryDir gone;
    if (readOnlyBook) {
        // Another user must be able to enter and read the folder to reach the book at all. Without
        // this the run as an unprivileged user could be stopped at the folder rather than at the
        // read-only book.
        QFile::setPermissions(s.dir.path(), QFile::permissions(s.dir.path()) | QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(bookPath, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    } else {
        s.state.session.setStartDir(gone.path().toStdString());
        QVERIFY(gone.remove());
    }

    s.run("DS c1");
    // Drops the calls made so far, so that the comparison covers the execution alone.
    s.desktop.calls.clear();
    // Root may write anywhere: the execution then runs as an unprivileged user.
    if (!readOnlyBook || !testing_support::asUnprivilegedUser([&] { s.run("DX+"); }))
        s.run("DX+");
    QCOMPARE(s.desktop.calls, s.expand("confirm " + error));

    // The book, the list, the pick and the buttons are as before the execution.
    QCOMPARE(testing_support::readAll(s.book), before);
    QCOMPARE(s.list()->count(), 100);
    s.checkAgreesWithFile();
    // Unlike an answer of Cancel, a failure keeps the mode, the pick and both buttons. The second
    // DX+ below relies on that: it runs without a new DS or click.
    s.checkDelete("Picked B");

    // Once the cause is gone, executing again deletes the same line.
    QFile::setPermissions(bookPath, QFile::ReadOwner | QFile::WriteOwner);
    s.state.session.setStartDir(s.dir.path().toStdString());
    s.desktop.calls.clear();
    s.run("DX+");
    QCOMPARE(s.desktop.calls, s.expand("confirm saved"));
    QCOMPARE(testing_support::readAll(s.book), testing_support::bookBytes(lettersToLines("AC")));
    s.checkAgreesWithFile();
}

void DeleteMoveTest::failedMoveKeepsRowsTableAndBookAgreeing()
{
    Session s(lettersToLines("ABCDE"));
    const QByteArray before = testing_support::readAll(s.book);
    const QString bookPath = QString::fromStdString(s.book);
    QFile::setPermissions(s.dir.path(), QFile::permissions(s.dir.path()) | QFile::ReadOther | QFile::ExeOther);
    QFile::setPermissions(bookPath, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);

    s.run("MS c1 c3");
    s.desktop.calls.clear();
    if (!testing_support::asUnprivilegedUser([&] { s.run("MX+"); }))
        s.run("MX+");
    QCOMPARE(s.desktop.calls, s.expand("confirm error:ﾌｧｲﾙへのｱｸｾｽが拒否されました."));
    QCOMPARE(testing_support::readAll(s.book), before);

    // The book is unchanged, and so are the table, the count and the rows.
    QCOMPARE(s.state.session.book().EntryCount, 5);
    const auto lines = lettersToLines("ABCDE");
    for (std::size_t i = 0; i < 5; ++i) {
        QCOMPARE(s.state.session.book().EntryLines[i], lines[i]);
        QCOMPARE(s.editorRow(static_cast<int>(i)), QByteArray::fromStdString(lines[i]));
    }
    // A failed move does not stay ready, unlike a failed delete, which keeps its pick: both
    // buttons are off, so the user has to start the move again.
    QVERIFY(!s.ui().SpButtonMoveExec->isEnabled());
    QVERIFY(!s.ui().SpButtonMoveCancel->isEnabled());
}

// The test class is declared in this source file, so the moc output for its Q_OBJECT has to be
// included at the end, after the class definition.
QTEST_MAIN(DeleteMoveTest)
#include "tst_delete_move.moc"
