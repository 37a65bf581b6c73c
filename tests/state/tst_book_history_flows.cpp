// Undo, redo and the book's history through the book session, without
// windows. The table: each change (register, delete, move, sort, import),
// its undo and its redo, against success, a held lock, a book changed by
// another program, a full disk for the book and a history folder that cannot
// be written; after each, the book's bytes, the notifications, the session's
// table and the versions, then the same step once the obstacle is gone and
// the undo chain that is left. Then a long random sequence against a model
// of the steps, undo across a restart, the limits, restores, and recovery
// copies taken over as versions.

#include "state/book_session.h"
#include "store/book_history.h"
#include "store/book_lock.h"
#include "store/book_text.h"
#include "store/entry_line.h"
#include "store/io_error.h"
#include "support/child_process.h"
#include "support/entry_lines.h"
#include "support/history_checks.h"
#include "support/session_checks.h"
#include "support/small_disk.h"
#include "support/state_home.h"
#include "support/temp_files.h"

#include <QRandomGenerator>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace navoki;
using namespace testing_support;

namespace {

constexpr uid_t kNobody = 65534;

// "Ｂ行 かきく" and "Ｃ行 さしす" in Shift-JIS.
const QByteArray kTitleB("\x82\x61\x8d\x73 \x82\xa9\x82\xab\x82\xad");
const QByteArray kTitleC("\x82\x62\x8d\x73 \x82\xb3\x82\xb5\x82\xb7");

const QByteArray kNew = entryLineOf("New", "http://new.example/");
const QByteArray kImported1 = entryLineOf("Imported 1", "http://i1.example/");
const QByteArray kImported2 = entryLineOf("Imported 2", "http://i2.example/");
const QByteArray kOutside = "X outside\r\n";  // what another program appends

QByteArrayList linesOf(const QByteArray& content)
{
    std::vector<std::string> lines;
    splitBookText(std::string_view(content.constData(), std::size_t(content.size())), lines,
                  std::numeric_limits<std::size_t>::max());
    QByteArrayList out;
    for (const std::string& l : lines)
        out << QByteArray::fromStdString(l);
    return out;
}

// What a flow ended with: "" when it was made, "none" when it had nothing
// to do, "changed", "history N" (a version that could not be kept; its text
// goes to `historyText`) or "error N".
template <typename Flow>
QString outcomeOf(Flow&& flow, QString* historyText = nullptr)
{
    try {
        if (!flow())
            return QStringLiteral("none");
    } catch (const BookChangedError&) {
        return QStringLiteral("changed");
    } catch (const HistoryError& e) {
        if (historyText)
            *historyText = QString::fromUtf8(e.what());
        return QStringLiteral("history %1").arg(e.number());
    } catch (const IoError& e) {
        return QStringLiteral("error %1").arg(e.number());
    }
    return {};
}

// The change `kind` as the session makes it below, on a book of `lines`.
QByteArrayList changed(const QString& kind, QByteArrayList lines)
{
    if (kind == "register")
        lines << kNew;
    else if (kind == "delete")
        lines.removeAt(1);
    else if (kind == "move")
        lines.move(3, 0);
    else if (kind == "sort")
        std::sort(lines.begin(), lines.end());
    else if (kind == "import")
        lines << kImported1 << kImported2;
    return lines;
}

// Makes the change `kind` on the open book: the line "New" registered, the
// second line deleted, the fourth moved to the top, the book sorted, or two
// lines imported.
bool change(BookSession& session, const std::string& book, const QString& kind)
{
    if (kind == "register")
        session.saveLine(book, kNew.toStdString());
    else if (kind == "delete")
        session.deleteRow(1);
    else if (kind == "move")
        session.moveRow(3, 0);
    else if (kind == "sort")
        runSort(session);
    else
        session.importLines(book, [](std::string_view) {
            return std::vector<std::string>{kImported1.toStdString(), kImported2.toStdString()};
        });
    return true;
}

ChangeKind kindOf(const QString& kind)
{
    if (kind == "register")
        return ChangeKind::Register;
    if (kind == "delete")
        return ChangeKind::Delete;
    if (kind == "move")
        return ChangeKind::Move;
    if (kind == "sort")
        return ChangeKind::Sort;
    return ChangeKind::Import;
}

QStringList versionNames(const std::string& book)
{
    QStringList out;
    for (const Version& v : BookHistory(book).versions())
        out << QString::fromStdString(v.fileName);
    return out;
}

void appendOutside(const std::string& book)
{
    QFile f(QString::fromStdString(book));
    QVERIFY(f.open(QIODevice::Append));
    QCOMPARE(f.write(kOutside), kOutside.size());
}

enum class Condition { Success, Locked, Changed, DiskFull, HistoryFile, HistoryReadOnly, HistoryFull };

// A book in a folder of its own (or on a small disk), a start folder and a
// state folder of its own (or a small disk as the state folder).
struct Shelf {
    QTemporaryDir folder;
    QTemporaryDir start;
    QTemporaryDir stateFolder;
    std::optional<SmallDisk> bookDisk;
    std::optional<SmallDisk> stateDisk;
    std::string book;
    QString state;
    std::optional<StateHomeAt> home;

    explicit Shelf(Condition condition = Condition::Success)
    {
        if (condition == Condition::DiskFull)
            bookDisk.emplace("64k");
        // Room for the versions of a few changes within the histories' total
        // limit, a tenth of the disk.
        if (condition == Condition::HistoryFull)
            stateDisk.emplace("1m");
        book = bookDisk ? bookDisk->file("book.txt") : pathIn(folder, "book.txt");
        state = stateDisk ? stateDisk->path() : stateFolder.path();
        home.emplace(state);
    }
    bool ready() const { return (!bookDisk || bookDisk->mounted()) && (!stateDisk || stateDisk->mounted()); }
    QString bookFolder() const { return QString::fromStdString(posix::folderOf(book)); }
};

}  // namespace

Q_DECLARE_METATYPE(Condition)

class TestBookHistoryFlows : public QObject {
    Q_OBJECT
private slots:
    // The delete makes the start folder current; a test's folder is gone afterwards.
    void cleanup() { std::filesystem::current_path(QDir::tempPath().toStdString()); }
    void changesUndoRedo_data();
    void changesUndoRedo();
    void randomSequence();
    void undoAcrossARestart();
    void versionLimits_data();
    void versionLimits();
    void restoreTwiceUndoesTheFirst();
    void recoveryCopiesBecomeVersions_data();
    void recoveryCopiesBecomeVersions();
    void nothingToTakeBack_data();
    void nothingToTakeBack();

private:
    void runRow(Shelf& shelf);
};

void TestBookHistoryFlows::changesUndoRedo_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("action");       // the change itself, its undo or its redo
    QTest::addColumn<Condition>("condition");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("heard");
    QTest::addColumn<QString>("after");        // the book afterwards, by name (see runRow)
    QTest::addColumn<QString>("retry");        // the outcome of the same step once the obstacle is gone; "-": none
    QTest::addColumn<QString>("retried");      // the book then
    QTest::addColumn<QStringList>("chain");    // what each undo then puts back, to the last

    // P is the book as written, A after a move made first, B after the
    // change; AX and BX are A and B with a line another program appended,
    // CAX the change made on AX.
    const QStringList toStart{"A", "P"};
    for (const QString kind : {"register", "delete", "move", "sort", "import"}) {
        const bool appends = kind == "register" || kind == "import";
        const QString made = kind == "register" ? "Registered"
                             : kind == "delete" ? "Deleted 1"
                             : kind == "move"   ? "Moved 3 0"
                             : kind == "sort"   ? "Sorted"
                                                : "Imported";
        const QByteArray k = kind.toLatin1();
        const auto row = [&](const char* action, const char* condition) {
            return &QTest::addRow("%s, %s: %s", k.constData(), action, condition);
        };

        *row("change", "made") << kind << "change" << Condition::Success << "" << QStringList{made} << "B" << "-" << "" << toStart;
        *row("change", "a held lock") << kind << "change" << Condition::Locked << "error 32" << QStringList{} << "A" << "" << "B" << toStart;
        // An append adds to whatever the book holds; its undo goes back to
        // that, and no further: the steps before it do not fit that book.
        if (appends)
            *row("change", "changed elsewhere") << kind << "change" << Condition::Changed << "" << QStringList{made} << "CAX" << "-" << "" << QStringList{"AX"};
        else
            *row("change", "changed elsewhere") << kind << "change" << Condition::Changed << "changed" << QStringList{"ReadAgain"} << "AX" << "" << "CAX" << QStringList{"AX"};
        *row("change", "a full disk") << kind << "change" << Condition::DiskFull << "error 112" << QStringList{} << "A" << "" << "B" << toStart;
        *row("change", "a file in the history's place") << kind << "change" << Condition::HistoryFile << "history 3" << QStringList{} << "A" << "" << "B" << toStart;
        *row("change", "a read-only history") << kind << "change" << Condition::HistoryReadOnly << "history 5" << QStringList{} << "A" << "" << "B" << toStart;
        *row("change", "a full disk for the history") << kind << "change" << Condition::HistoryFull << "history 112" << QStringList{} << "A" << "" << "B" << toStart;

        *row("undo", "made") << kind << "undo" << Condition::Success << "" << QStringList{"Undone"} << "A" << "-" << "" << QStringList{"P"};
        *row("undo", "a held lock") << kind << "undo" << Condition::Locked << "error 32" << QStringList{} << "B" << "" << "A" << QStringList{"P"};
        *row("undo", "changed elsewhere") << kind << "undo" << Condition::Changed << "changed" << QStringList{"ReadAgain"} << "BX" << "none" << "BX" << QStringList{};
        *row("undo", "a full disk") << kind << "undo" << Condition::DiskFull << "error 112" << QStringList{} << "B" << "" << "A" << QStringList{"P"};
        // Without its history the book has no step to take back.
        *row("undo", "a file in the history's place") << kind << "undo" << Condition::HistoryFile << "none" << QStringList{} << "B" << "" << "A" << QStringList{"P"};
        *row("undo", "a read-only history") << kind << "undo" << Condition::HistoryReadOnly << "history 5" << QStringList{} << "B" << "" << "A" << QStringList{"P"};
        *row("undo", "a full disk for the history") << kind << "undo" << Condition::HistoryFull << "history 112" << QStringList{} << "B" << "" << "A" << QStringList{"P"};

        *row("redo", "made") << kind << "redo" << Condition::Success << "" << QStringList{"Redone"} << "B" << "-" << "" << toStart;
        *row("redo", "a held lock") << kind << "redo" << Condition::Locked << "error 32" << QStringList{} << "A" << "" << "B" << toStart;
        *row("redo", "changed elsewhere") << kind << "redo" << Condition::Changed << "changed" << QStringList{"ReadAgain"} << "AX" << "none" << "AX" << QStringList{};
        *row("redo", "a full disk") << kind << "redo" << Condition::DiskFull << "error 112" << QStringList{} << "A" << "" << "B" << toStart;
        *row("redo", "a file in the history's place") << kind << "redo" << Condition::HistoryFile << "none" << QStringList{} << "A" << "" << "B" << toStart;
        *row("redo", "a read-only history") << kind << "redo" << Condition::HistoryReadOnly << "history 5" << QStringList{} << "A" << "" << "B" << toStart;
        *row("redo", "a full disk for the history") << kind << "redo" << Condition::HistoryFull << "history 112" << QStringList{} << "A" << "" << "B" << toStart;
    }
}

void TestBookHistoryFlows::changesUndoRedo()
{
    QFETCH(Condition, condition);
    Shelf shelf(condition);
    if (!shelf.ready())
        QSKIP("needs root to mount a tmpfs");
    if (condition != Condition::HistoryReadOnly) {
        runRow(shelf);
        return;
    }
    // Root writes any folder: the whole row runs as another user, in folders of theirs.
    for (const QString& folder : {shelf.folder.path(), shelf.start.path(), shelf.state})
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
    if (!asUnprivilegedUser([&] { runRow(shelf); }))
        QSKIP("needs root to act as another user");
}

void TestBookHistoryFlows::runRow(Shelf& shelf)
{
    QFETCH(QString, change);
    QFETCH(QString, action);
    QFETCH(Condition, condition);
    QFETCH(QString, outcome);
    QFETCH(QStringList, heard);
    QFETCH(QString, after);
    QFETCH(QString, retry);
    QFETCH(QString, retried);
    QFETCH(QStringList, chain);
    const std::string& book = shelf.book;

    // Four lines of exactly 4096 bytes, so that an append on a full disk
    // needs a block of its own.
    QByteArrayList p{entryLineOf(kTitleC, "http://c.example/"), entryLineOf("A line", "http://a.example/"),
                     entryLineOf(kTitleB, "http://b.example/")};
    const int used = int(bookBytes(p).size()) + 24 + 1 + 2;
    p << entryLineOf("D line", "http://d.example/" + QByteArray(4096 - used - 17, 'd'));
    QCOMPARE(bookBytes(p).size(), 4096);
    QByteArrayList a = p;
    a.move(0, 1);
    std::map<QString, QByteArray> contents{{"P", bookBytes(p)}, {"A", bookBytes(a)},
                                           {"B", bookBytes(changed(change, a))}};
    contents["AX"] = contents["A"] + kOutside;
    contents["BX"] = contents["B"] + kOutside;
    contents["CAX"] = bookBytes(changed(change, linesOf(contents["AX"])));
    // Some are the same bytes (a delete of the second line takes the same
    // line from A and AX): a name is only for messages and the chain.
    const auto nameOf = [&](const QByteArray& bytes) {
        QStringList names;
        for (const auto& [name, content] : contents)
            if (content == bytes)
                names << name;
        return names.isEmpty() ? QStringLiteral("?") : names.join('=');
    };

    writeAll(book, contents["P"]);
    BookSession session;
    session.setStartDir(shelf.start.path().toStdString());
    Recorder recorder;
    session.addObserver(recorder);
    session.open(book);
    session.moveRow(0, 1);
    QCOMPARE(readAll(book), contents["A"]);
    if (action != "change") {
        QCOMPARE(outcomeOf([&] { return ::change(session, book, change); }), QString());
        QCOMPARE(readAll(book), contents["B"]);
        if (action == "redo") {
            QVERIFY(session.undo());
            QCOMPARE(readAll(book), contents["A"]);
        }
    }
    // Every content the book has had: each stays the book or a version,
    // but for the one another program wrote over.
    QList<QByteArray> had{contents["P"], contents["A"], readAll(book)};
    QByteArray lostToOutside;

    const std::string history = BookHistory(book).folder();
    const QString historyFolder = QString::fromStdString(history);
    const QString aside = shelf.state + "/navoki/history.aside";
    std::optional<BookLock> held;
    switch (condition) {
    case Condition::Success: break;
    case Condition::Locked: held.emplace(book, BookLock::Kind::Exclusive); break;
    case Condition::Changed:
        lostToOutside = readAll(book);
        appendOutside(book);
        had << readAll(book);
        break;
    case Condition::DiskFull: QVERIFY(fillDisk(shelf.bookFolder())); break;
    case Condition::HistoryFile:
        QVERIFY(QDir().rename(shelf.state + "/navoki/history", aside));
        writeAll((shelf.state + "/navoki/history").toStdString(), "not a folder");
        break;
    case Condition::HistoryReadOnly: QCOMPARE(::chmod(history.c_str(), 0500), 0); break;
    case Condition::HistoryFull: QVERIFY(fillDisk(shelf.state)); break;
    }
    const QByteArray before = readAll(book);
    struct stat old {};
    QCOMPARE(::stat(book.c_str(), &old), 0);
    const QStringList versionsBefore = versionNames(book);
    recorder.heard.clear();

    const auto act = [&] {
        if (action == "undo")
            return session.undo();
        if (action == "redo")
            return session.redo();
        return ::change(session, book, change);
    };
    QString historyText;
    QCOMPARE(outcomeOf(act, &historyText), outcome);
    if (outcome.startsWith("history")) {
        const int number = outcome.section(' ', 1).toInt();
        // A file where the history's folder should be is named.
        const QString why = condition == Condition::HistoryFile
                                ? shelf.state + "/navoki/history はﾌｫﾙﾀﾞではありません"
                                : QString::fromStdString(IoError::textFor(number));
        QCOMPARE(historyText, "履歴のﾌｫﾙﾀﾞ " + historyFolder + " に書き込めません (" + why + ")");
    }
    QCOMPARE(recorder.take(), heard);
    QVERIFY2(readAll(book) == contents[after], qPrintable("the book is " + nameOf(readAll(book))));
    QCOMPARE(session.book().BookFileName, book);
    QCOMPARE(listed(session.book()), linesOf(readAll(book)));
    had << readAll(book);
    if (outcome.isEmpty()) {
        // What the book held is the newest version, named after the change.
        const std::vector<Version> versions = BookHistory(book).versions();
        QCOMPARE(versions.size(), std::size_t(versionsBefore.size() + 1));
        QCOMPARE(QByteArray::fromStdString(BookHistory(book).contentOf(versions.front())), before);
        const Change& made = versions.front().change;
        if (action == "change") {
            QCOMPARE(int(made.kind), int(kindOf(change)));
        } else {
            QCOMPARE(int(made.kind), int(action == "undo" ? ChangeKind::Undo : ChangeKind::Redo));
            QCOMPARE(int(made.of), int(kindOf(change)));
        }
        const QByteArray title = change == "delete"     ? kTitleC
                                 : change == "move"     ? QByteArray("D line")
                                 : change == "register" ? QByteArray("New")
                                                        : QByteArray();
        QCOMPARE(QByteArray::fromStdString(made.title).trimmed(), title);
    } else {
        // Nothing written, nothing kept.
        struct stat now {};
        QCOMPARE(::stat(book.c_str(), &now), 0);
        QCOMPARE(now.st_ino, old.st_ino);
        QCOMPARE(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
        QCOMPARE(readAll(book), before);
        if (condition != Condition::HistoryFile)
            QCOMPARE(versionNames(book), versionsBefore);
    }

    // The obstacle goes.
    held.reset();
    switch (condition) {
    case Condition::DiskFull: QVERIFY(QFile::remove(shelf.bookFolder() + "/filler")); break;
    case Condition::HistoryFile:
        QVERIFY(QFile::remove(shelf.state + "/navoki/history"));
        QVERIFY(QDir().rename(aside, shelf.state + "/navoki/history"));
        break;
    case Condition::HistoryReadOnly: QCOMPARE(::chmod(history.c_str(), 0700), 0); break;
    case Condition::HistoryFull: QVERIFY(QFile::remove(shelf.state + "/filler")); break;
    default: break;
    }
    QCOMPARE(entriesOf(shelf.bookFolder()), QStringList{"book.txt"});
    if (retry != "-") {
        QCOMPARE(outcomeOf(act), retry);
        QVERIFY2(readAll(book) == contents[retried], qPrintable("the book is " + nameOf(readAll(book))));
        QCOMPARE(listed(session.book()), linesOf(readAll(book)));
        had << readAll(book);
    }
    QStringList undone;
    while (session.undo()) {
        had << readAll(book);
        QVERIFY(undone.size() < 10);
        const QString wanted = chain.value(int(undone.size()));
        undone << (readAll(book) == contents[wanted] ? wanted : nameOf(readAll(book)));
    }
    QCOMPARE(undone, chain);

    const QList<QByteArray> versions = versionContents(book);
    for (const QByteArray& content : had) {
        if (content != lostToOutside)
            QVERIFY2(content == readAll(book) || versions.contains(content),
                     qPrintable(nameOf(content) + " is neither the book nor a version"));
    }
    // The history holds its versions, its steps and the record of its book,
    // nothing else.
    for (const QString& name : entriesOf(historyFolder))
        QVERIFY2(name == "steps" || name == "book" || name.endsWith(".txt"), qPrintable(name));
}

namespace {

// The steps as the history should keep them: every version kept, in order,
// the undo and redo stacks (oldest first, as indices of `kept`), and whether
// the book is what the last change left.
struct StepModel {
    enum class Write { Change, Undo, Redo };
    std::vector<QByteArray> kept;
    std::vector<int> undo;
    std::vector<int> redo;
    bool outsideSince = false;

    void write(const QByteArray& replaced, Write how)
    {
        const int v = int(kept.size());
        kept.push_back(replaced);
        switch (how) {
        case Write::Change:
            // A change on a book that another program changed starts anew.
            if (outsideSince)
                undo.clear();
            redo.clear();
            undo.push_back(v);
            break;
        case Write::Undo:
            undo.pop_back();
            redo.push_back(v);
            break;
        case Write::Redo:
            redo.pop_back();
            undo.push_back(v);
            break;
        }
        outsideSince = false;
        // The oldest versions go past the limit, and the steps to them.
        const int oldest = v + 1 - int(kHistoryMaxVersions);
        for (std::vector<int>* stack : {&undo, &redo})
            stack->erase(stack->begin(),
                         std::find_if(stack->begin(), stack->end(), [&](int i) { return i >= oldest; }));
    }
    bool canUndo() const { return !outsideSince && !undo.empty(); }
    bool canRedo() const { return !outsideSince && !redo.empty(); }
    QList<QByteArray> live() const
    {
        QList<QByteArray> out;
        for (int i = int(kept.size()) - 1; i >= 0 && out.size() < int(kHistoryMaxVersions); --i)
            out << kept[std::size_t(i)];
        return out;
    }
};

}  // namespace

void TestBookHistoryFlows::randomSequence()
{
    // Changes, undos, redos, restores, outside changes, restarts and walks
    // down the whole undo chain and back in an order drawn from a fixed seed,
    // each against the model: the book's bytes, what the observers heard, the
    // table, the steps offered and every version.
    Shelf shelf;
    const std::string& book = shelf.book;
    QByteArrayList start;
    for (int i = 0; i < 6; ++i)
        start << entryLineOf("Start " + QByteArray::number(i), "http://start.example/" + QByteArray::number(i));
    writeAll(book, bookBytes(start));

    Recorder recorder;
    std::optional<BookSession> session;
    const auto restart = [&] {
        session.emplace();
        session->setStartDir(shelf.start.path().toStdString());
        session->addObserver(recorder);
        session->open(book);
    };
    restart();
    recorder.take();
    StepModel model;
    bool loaded = true;  // the session's table is the book as it stands
    QRandomGenerator random(20261215);
    int made = 0;
    QMap<QString, int> counts;
    QStringList queued;  // a walk: every undo the model has and one more, then every redo and one more
    QString last;

    for (int step = 0; step < 300; ++step) {
        const QByteArray now = readAll(book);
        const QByteArrayList lines = linesOf(now);
        const int roll = int(random.bounded(100));
        QString op = roll < 10   ? "register"
                     : roll < 17 ? "import"
                     : roll < 29 ? "delete"
                     : roll < 38 ? "move"
                     : roll < 44 ? "sort"
                     : roll < 63 ? "undo"
                     : roll < 76 ? "redo"
                     : roll < 82 ? "restore"
                     : roll < 90 ? "outside"
                     : roll < 98 ? "restart"
                                 : "walk";
        // An append after another program's change adds to that change.
        if (last == "outside" && random.bounded(2) == 0)
            op = random.bounded(2) == 0 ? "register" : "import";
        if (op == "walk" && loaded) {
            counts["walk"] += 1;
            const int undos = int(model.undo.size());
            queued = QStringList(undos + 1, "undo") + QStringList(undos + int(model.redo.size()) + 1, "redo");
        }
        if (!queued.isEmpty())
            op = queued.takeFirst();
        else if (op == "walk")
            op = "undo";
        last = op;
        if ((op == "register" || op == "import") && lines.size() > 60)
            op = "delete";
        if ((op == "delete" || op == "move") && lines.size() < 3)
            op = "register";
        if (op == "restore" && model.live().isEmpty())
            op = "undo";
        const QString where = QStringLiteral("step %1 (%2)").arg(step).arg(op);
        counts[op] += 1;

        QString outcome;
        QStringList heard;
        QByteArray expected = now;
        StepModel::Write how = StepModel::Write::Change;
        bool writes = false;
        const bool checked = op != "register" && op != "import" && op != "outside" && op != "restart";
        if (checked && !loaded) {
            // The session still lists what it loaded: the flow finds the book
            // changed, writes nothing, and reads it again.
            outcome = "changed";
            heard = QStringList{"ReadAgain"};
            const QString got = outcomeOf([&] {
                if (op == "undo")
                    return session->undo();
                if (op == "redo")
                    return session->redo();
                if (op == "restore")
                    session->restore(1);
                else if (op == "sort")
                    runSort(*session);
                else if (op == "move")
                    session->moveRow(0, 1);
                else
                    session->deleteRow(0);
                return true;
            });
            QVERIFY2(got == outcome, qPrintable(where + ": " + got));
            loaded = true;
        } else if (op == "register" || op == "import") {
            const QByteArray line = entryLineOf(op.toLatin1() + QByteArray::number(step), "http://r.example/" + QByteArray::number(step));
            const std::vector<std::string> added = op == "register"
                                                       ? std::vector<std::string>{line.toStdString()}
                                                       : std::vector<std::string>{line.toStdString(), (line + "-2").toStdString()};
            if (op == "register")
                session->saveLine(book, added.front());
            else
                session->importLines(book, [&](std::string_view) { return added; });
            heard = QStringList{op == "register" ? "Registered" : "Imported"};
            expected = now + bookBytes(added);
            writes = true;
        } else if (op == "delete") {
            const int row = int(random.bounded(lines.size()));
            session->deleteRow(row);
            QByteArrayList rest = lines;
            rest.removeAt(row);
            expected = bookBytes(rest);
            heard = QStringList{QStringLiteral("Deleted %1").arg(row)};
            writes = true;
        } else if (op == "move") {
            const int from = int(random.bounded(lines.size()));
            const int to = int(random.bounded(lines.size()));
            session->moveRow(from, to);
            QByteArrayList moved = lines;
            moved.move(from, to);
            expected = bookBytes(moved);
            heard = QStringList{QStringLiteral("Moved %1 %2").arg(from).arg(to)};
            writes = true;
        } else if (op == "sort") {
            runSort(*session);
            QByteArrayList sorted = lines;
            std::sort(sorted.begin(), sorted.end());
            expected = bookBytes(sorted);
            heard = QStringList{"Sorted"};
            writes = true;
        } else if (op == "undo" || op == "redo") {
            const bool undo = op == "undo";
            const bool can = undo ? model.canUndo() : model.canRedo();
            QVERIFY2(bool(undo ? session->undoStep() : session->redoStep()) == can, qPrintable(where + ": step offered"));
            const bool done = undo ? session->undo() : session->redo();
            QVERIFY2(done == can, qPrintable(where + ": step taken"));
            if (can) {
                expected = model.kept[std::size_t(undo ? model.undo.back() : model.redo.back())];
                heard = QStringList{undo ? "Undone" : "Redone"};
                how = undo ? StepModel::Write::Undo : StepModel::Write::Redo;
                writes = true;
            }
        } else if (op == "restore") {
            const QList<QByteArray> live = model.live();
            const int number = 1 + int(random.bounded(live.size()));
            session->restore(number);
            expected = live[number - 1];
            heard = QStringList{"Restored"};
            writes = true;
        } else if (op == "outside") {
            QByteArray line = "X outside " + QByteArray::number(step) + "\r\n";
            QFile f(QString::fromStdString(book));
            QVERIFY(f.open(QIODevice::Append));
            f.write(line);
            f.close();
            expected = now + line;
            model.outsideSince = true;
            loaded = false;
        } else {
            restart();
            heard = QStringList{"Opened"};
            loaded = true;
        }
        if (writes) {
            model.write(now, how);
            loaded = true;
            ++made;
        }

        QVERIFY2(readAll(book) == expected, qPrintable(where + ": the book"));
        QVERIFY2(recorder.take() == heard, qPrintable(where + ": what was heard"));
        if (loaded) {
            QVERIFY2(listed(session->book()) == linesOf(readAll(book)), qPrintable(where + ": the table"));
            const std::optional<Step> undoStep = session->undoStep();
            QVERIFY2(bool(undoStep) == model.canUndo(), qPrintable(where + ": undo offered"));
            if (undoStep)
                QVERIFY(QByteArray::fromStdString(BookHistory(book).contentOf(undoStep->version)) ==
                        model.kept[std::size_t(model.undo.back())]);
            QVERIFY2(bool(session->redoStep()) == model.canRedo(), qPrintable(where + ": redo offered"));
        }
        // Every content that a change, an undo, a redo or a restore replaced
        // is a version, newest first, as far back as the limit.
        QVERIFY2(versionContents(book) == model.live(), qPrintable(where + ": the versions"));
    }
    // The sequence went past the limit and met every kind of step.
    QVERIFY(made > int(kHistoryMaxVersions));
    for (const QString op : {"register", "import", "delete", "move", "sort", "undo", "redo", "restore", "outside", "restart", "walk"})
        QVERIFY2(counts.value(op) >= 3, qPrintable(op));
}

void TestBookHistoryFlows::undoAcrossARestart()
{
    Shelf shelf;
    const std::string& book = shelf.book;
    const QByteArrayList p{entryLineOf("C", "http://c/"), entryLineOf(kTitleB, "http://b/"), entryLineOf("A", "http://a/")};
    writeAll(book, bookBytes(p));
    {
        // A run that deleted and moved, then ended.
        BookSession first;
        first.setStartDir(shelf.start.path().toStdString());
        first.open(book);
        first.deleteRow(0);
        first.moveRow(0, 1);
    }
    const QByteArray deleted = bookBytes(QByteArrayList{p[1], p[2]});
    const QByteArray moved = bookBytes(QByteArrayList{p[2], p[1]});
    QCOMPARE(readAll(book), moved);

    BookSession second;
    Recorder heard;
    second.addObserver(heard);
    second.open(book);
    const std::optional<Step> step = second.undoStep();
    QVERIFY(step);
    QCOMPARE(int(step->version.change.kind), int(ChangeKind::Move));
    QCOMPARE(QByteArray::fromStdString(step->version.change.title).trimmed(), kTitleB);
    heard.take();
    QVERIFY(second.undo());
    QCOMPARE(heard.take(), QStringList{"Undone"});
    QCOMPARE(readAll(book), deleted);
    QCOMPARE(listed(second.book()), linesOf(deleted));
    QVERIFY(second.undo());
    QCOMPARE(readAll(book), bookBytes(p));
    QVERIFY(!second.undo());
    QCOMPARE(heard.take(), QStringList{"Undone"});

    // A third run redoes one; the second, which has not read the book since,
    // is refused and reads it again, then goes on from there.
    BookSession third;
    third.open(book);
    QVERIFY(third.redo());
    QCOMPARE(readAll(book), deleted);
    QCOMPARE(outcomeOf([&] { return second.redo(); }), QStringLiteral("changed"));
    QCOMPARE(heard.take(), QStringList{"ReadAgain"});
    QCOMPARE(readAll(book), deleted);
    QVERIFY(second.redo());
    QCOMPARE(readAll(book), moved);
    QVERIFY(!second.redo());
}

void TestBookHistoryFlows::versionLimits_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("deletes");
    QTest::addColumn<int>("kept");
    // 53 deletes of a small book: the 50 newest contents stay.
    QTest::newRow("50 versions") << 60 << 53 << 50;
    // Books of about 27 MB: four would pass 100 MB, three stay.
    QTest::newRow("100 MB") << 300000 << 5 << 3;
}

void TestBookHistoryFlows::versionLimits()
{
    QFETCH(int, lines);
    QFETCH(int, deletes);
    QFETCH(int, kept);
    Shelf shelf;
    const std::string& book = shelf.book;
    std::vector<std::string> content;
    for (int i = 0; i < lines; ++i)
        content.push_back(entryLineOf("Line " + QByteArray::number(i), "http://example.com/" + QByteArray(50, 'u') + QByteArray::number(i)).toStdString());
    writeAll(book, bookBytes(content));
    BookSession session;
    session.setStartDir(shelf.start.path().toStdString());
    session.open(book);
    QList<QByteArray> replaced;  // newest first
    for (int i = 0; i < deletes; ++i) {
        replaced.prepend(readAll(book));
        session.deleteRow(0);
    }
    // The oldest went first; the newest are listed in order, numbered from 1.
    const BookHistory history(book);
    const std::vector<Version> versions = history.versions();
    QCOMPARE(int(versions.size()), kept);
    for (int i = 0; i < kept; ++i) {
        QCOMPARE(versions[std::size_t(i)].number, i + 1);
        QCOMPARE(int(versions[std::size_t(i)].change.kind), int(ChangeKind::Delete));
        QVERIFY2(QByteArray::fromStdString(history.contentOf(versions[std::size_t(i)])) == replaced[i],
                 qPrintable(QStringLiteral("version %1").arg(i + 1)));
    }
    QCOMPARE(int(versions.front().lines), lines - deletes + 1);
    // The last change is still taken back, and so is the one before it.
    QVERIFY(session.undo());
    QVERIFY(readAll(book) == replaced[0]);
    QVERIFY(session.undo());
    QVERIFY(readAll(book) == replaced[1]);
    QCOMPARE(int(BookHistory(book).versions().size()), kept);
}

void TestBookHistoryFlows::restoreTwiceUndoesTheFirst()
{
    Shelf shelf;
    const std::string& book = shelf.book;
    const QByteArrayList p{entryLineOf("A", "http://a/"), entryLineOf("B", "http://b/"), entryLineOf("C", "http://c/")};
    writeAll(book, bookBytes(p));
    BookSession session;
    session.setStartDir(shelf.start.path().toStdString());
    Recorder heard;
    session.addObserver(heard);
    session.open(book);
    const QByteArray s0 = readAll(book);
    session.deleteRow(0);
    session.deleteRow(0);
    const QByteArray s2 = readAll(book);
    session.undo();
    session.redo();
    heard.take();

    // Versions, newest first: s1 (the redo's), s2 (the undo's), s1, s0.
    session.restore(4);
    QCOMPARE(readAll(book), s0);
    QCOMPARE(heard.take(), QStringList{"Restored"});
    QCOMPARE(int(BookHistory(book).versions().front().change.kind), int(ChangeKind::Restore));
    QVERIFY(!session.redoStep());
    session.restore(1);  // what the first restore replaced
    QCOMPARE(readAll(book), s2);
    QCOMPARE(heard.take(), QStringList{"Restored"});
    QCOMPARE(outcomeOf([&] {
                 session.restore(99);
                 return true;
             }),
             QStringLiteral("error 2"));
    QCOMPARE(readAll(book), s2);

    // The undos take back the second restore, then the first.
    QVERIFY(session.undo());
    QCOMPARE(readAll(book), s0);
    QVERIFY(session.undo());
    QCOMPARE(readAll(book), s2);
    QVERIFY(session.redo());
    QCOMPARE(readAll(book), s0);
    QCOMPARE(heard.take(), (QStringList{"Undone", "Undone", "Redone"}));
    QCOMPARE(listed(session.book()), linesOf(s0));
}

void TestBookHistoryFlows::recoveryCopiesBecomeVersions_data()
{
    QTest::addColumn<bool>("historyWritable");
    QTest::newRow("taken over") << true;
    QTest::newRow("the history cannot be written: the copy stays") << false;
}

void TestBookHistoryFlows::recoveryCopiesBecomeVersions()
{
    QFETCH(bool, historyWritable);
    Shelf shelf;
    const std::string& book = shelf.book;
    const QByteArray old = bookBytes(QByteArrayList{entryLineOf("Old", "http://old/"), entryLineOf("Older", "http://older/")});
    writeAll(book, old);
    // A second name sends the rewrite in place, behind a recovery copy; the
    // writer is killed once the copy is made, before the book is written.
    QCOMPARE(::link(book.c_str(), pathIn(shelf.folder, "alias.txt").c_str()), 0);
    class DieAfterCopy : public OldContentKeeper {
    public:
        void keepFromCopy(const std::string&) override { ::raise(SIGKILL); }
    };
    Child writer([&] {
        BookLock lock(book, BookLock::Kind::Exclusive);
        DieAfterCopy dying;
        const std::vector<std::string> lines{"new"};
        replaceBook(book, FileText{{}, &lines, {}, nullptr}, dying);
        return std::string("not killed");
    });
    QVERIFY(!writer.finish());
    QVERIFY(WIFSIGNALED(writer.status()));
    const std::vector<std::string> copies = recoveryCopiesOf(book);
    QCOMPARE(copies.size(), std::size_t{1});
    if (!historyWritable)
        writeAll((shelf.state + "/navoki/history").toStdString(), "not a folder");

    BookSession session;
    session.setStartDir(shelf.start.path().toStdString());
    Recorder heard;
    session.addObserver(heard);
    session.open(book);
    heard.take();
    session.keepRecoveryCopies();
    QCOMPARE(heard.take(), QStringList{});
    QCOMPARE(readAll(book), old);
    if (!historyWritable) {
        QCOMPARE(recoveryCopiesOf(book), copies);
        QCOMPARE(readAll(copies.front()), old);
        return;
    }
    QVERIFY(recoveryCopiesOf(book).empty());
    const std::vector<Version> versions = BookHistory(book).versions();
    QCOMPARE(versions.size(), std::size_t{1});
    QCOMPARE(int(versions.front().change.kind), int(ChangeKind::Recovered));
    QCOMPARE(versionContents(book), QList<QByteArray>{old});
    QCOMPARE(versions.front().lines, std::size_t{2});
    // A copy is no step: only the change after it is taken back.
    QVERIFY(!session.undoStep());
    session.deleteRow(0);
    QVERIFY(session.undo());
    QCOMPARE(readAll(book), old);
    QVERIFY(!session.undo());
}

void TestBookHistoryFlows::nothingToTakeBack_data()
{
    QTest::addColumn<bool>("open");
    QTest::newRow("no book open") << false;
    QTest::newRow("a book without a history") << true;
}

void TestBookHistoryFlows::nothingToTakeBack()
{
    // Nothing to take back is no error: the flows say so and write nothing.
    QFETCH(bool, open);
    Shelf shelf;
    const QByteArray content = bookBytes(QByteArrayList{entryLineOf("A", "http://a/")});
    writeAll(shelf.book, content);
    BookSession session;
    session.setStartDir(shelf.start.path().toStdString());
    Recorder heard;
    session.addObserver(heard);
    if (open)
        session.open(shelf.book);
    heard.take();
    QVERIFY(!session.undoStep());
    QVERIFY(!session.redoStep());
    QCOMPARE(outcomeOf([&] { return session.undo(); }), QStringLiteral("none"));
    QCOMPARE(outcomeOf([&] { return session.redo(); }), QStringLiteral("none"));
    QCOMPARE(heard.take(), QStringList{});
    QCOMPARE(readAll(shelf.book), content);
    QCOMPARE(entriesOf(shelf.state), QStringList{});
}

QTEST_GUILESS_MAIN(TestBookHistoryFlows)
#include "tst_book_history_flows.moc"
