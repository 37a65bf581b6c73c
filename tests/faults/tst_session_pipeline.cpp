// Every flow of the book session (register, delete, move, sort, import, an
// edit, undo, redo, restore, making a gone book again, taking over recovery
// copies), on the rename path and in place (a book with a second hard link),
// stopped at each step in turn: failed at each of its file calls with a full
// disk (a write cut short, the next call failing), and killed right before
// each of its system calls that change a file. After each one:
// - the book holds its content from before the flow or from after it; in
//   place and killed, a torn book has a recovery copy of the content before;
// - every content the book ever had is the book, one of its versions or a
//   recovery copy;
// - every version the history held is still there, unchanged, and any new
//   one holds the content before or after the flow;
// - a flow that failed and left the book as it was left the history's folder
//   and the recovery copies exactly as they were;
// - a book left as it was offers the undo and redo it offered before; a book
//   changed offers, if any, the step that takes this change back;
// - what a killed flow left in the history's folder besides versions is gone
//   after the next change.

#include "faults/fault_injection.h"
#include "state/book_session.h"
#include "store/book_history.h"
#include "store/book_writer.h"
#include "store/history_names.h"
#include "support/history_checks.h"
#include "support/state_home.h"
#include "support/syscall_kill.h"
#include "support/temp_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <unistd.h>

using namespace navoki;
using namespace testing_support;

namespace {

constexpr int kStepBound = 3000;

// Under AddressSanitizer a killed child reports nothing, and the checks after
// a kill are those of the plain build, which kills before every call: there
// every fourth call is enough, and the full disk still fails every call.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kKillStride = 4;
#else
constexpr int kKillStride = 1;
#endif

enum class Flow { Register, Delete, Move, Sort, Import, Edit, Undo, Redo, Restore, Remake, Recovery };
enum class Fault { FullDisk, Kill };

QByteArray lineOf(const char* title)
{
    return QByteArray(title).leftJustified(24, ' ') + " http://" + QByteArray(title).toLower() + ".example/";
}

QByteArray contentOf(const QByteArrayList& lines)
{
    QByteArray out;
    for (const QByteArray& line : lines)
        out += line + "\r\n";
    return out;
}

const QByteArrayList kFirstLines{lineOf("Kiwi"),   lineOf("Apple"), lineOf("Fig"),
                                 lineOf("Banana"), lineOf("Cherry"), lineOf("Date")};

// A book with a history of two changes, opened in a session, ready for one
// more flow: Kiwi Apple Fig Banana Cherry Date, then Apple deleted, then New
// registered. For a redo the last change is undone first; for a remake the
// book's file is removed; for the recovery copies one is left by hand.
struct Shelf {
    QTemporaryDir folder;
    QTemporaryDir start;
    QTemporaryDir stateFolder;
    std::optional<StateHomeAt> home;
    std::string book;
    BookSession session;
    QList<QByteArray> ever;  // every content the book had, recovery copies too

    Shelf(Flow flow, bool inPlace)
    {
        home.emplace(stateFolder.path());
        book = pathIn(folder, "book.txt");
        faults::skipSyncs(true);
        writeAll(book, contentOf(kFirstLines));
        if (inPlace && ::link(book.c_str(), pathIn(folder, "second name.txt").c_str()) != 0)
            qFatal("link: %s", std::strerror(errno));
        session.setStartDir(start.path().toStdString());
        session.open(book);
        ever << readAll(book);
        session.deleteRow(1);
        ever << readAll(book);
        session.saveLine(book, lineOf("New").toStdString());
        ever << readAll(book);
        if (flow == Flow::Redo && !session.undo())
            qFatal("no undo in the fixture");
        if (flow == Flow::Remake && ::unlink(book.c_str()) != 0)
            qFatal("unlink: %s", std::strerror(errno));
        if (flow == Flow::Recovery) {
            const QByteArray left = contentOf(kFirstLines) + lineOf("Lost").append("\r\n");
            std::filesystem::create_directories(recoveryFolder());
            writeAll(recoveryFolder() + "/" + stateKeyOf(book) + ".Ab3dEf.navoki-recovery", left);
            ever << left;
        }
        faults::skipSyncs(false);
    }
    ~Shelf() { std::filesystem::current_path(QDir::tempPath().toStdString()); }
};

// Runs the flow; "" when it was made, "none" when it had nothing to do,
// "written" when the book was written but not read back, else the error.
std::string runFlow(Shelf& shelf, Flow flow)
{
    BookSession& s = shelf.session;
    const std::vector<std::string> imported{lineOf("Imported 1").toStdString(), lineOf("Imported 2").toStdString()};
    try {
        bool made = true;
        switch (flow) {
        case Flow::Register: s.saveLine(shelf.book, lineOf("Extra").toStdString()); break;
        case Flow::Delete: s.deleteRow(0); break;
        case Flow::Move: s.moveRow(3, 0); break;
        case Flow::Sort: s.sortBook(); break;
        case Flow::Import: s.importLines(shelf.book, [&](std::string_view) { return imported; }); break;
        case Flow::Edit:
            made = s.editBook(shelf.book, Change{ChangeKind::LinkDelete, {}},
                              [](std::string_view content) -> std::optional<std::string> {
                                  return std::string(content.substr(content.find('\n') + 1));
                              });
            break;
        case Flow::Undo: made = s.undo(); break;
        case Flow::Redo: made = s.redo(); break;
        case Flow::Restore: s.restore(2); break;
        case Flow::Remake: made = s.remake(shelf.book, 1); break;
        case Flow::Recovery: s.keepRecoveryCopies(); break;
        }
        return made ? "" : "none";
    } catch (const BookWrittenError&) {
        return "written";
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// What the book and its history hold.
struct Snapshot {
    std::optional<QByteArray> book;           // none when the book is gone
    std::map<QString, QByteArray> files;      // the history's folder, every file by name
    QList<QByteArray> versions;               // the versions' contents, the kept current one too
    QList<QByteArray> copies;                 // the recovery copies' contents
    std::optional<std::string> undo, redo;    // the version each puts back

    static Snapshot of(const std::string& book)
    {
        Snapshot s;
        if (::access(book.c_str(), F_OK) == 0)
            s.book = readAll(book);
        const BookHistory history(book);
        const QDir folder(QString::fromStdString(history.folder()));
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
            s.files[name] = readAll(folder.filePath(name).toStdString());
        for (const Version& v : history.versionsWithCurrent())
            s.versions << QByteArray::fromStdString(history.contentOf(v));
        for (const std::string& copy : recoveryCopiesOf(book))
            s.copies << readAll(copy);
        if (s.book) {
            const FileIdentity id = identityOfBook(book);
            if (const std::optional<Step> step = history.undoStep(id))
                s.undo = step->version.fileName;
            if (const std::optional<Step> step = history.redoStep(id))
                s.redo = step->version.fileName;
        }
        return s;
    }
    bool holds(const QByteArray& content) const
    {
        return book == content || versions.contains(content) || copies.contains(content);
    }
};

bool isVersionName(const QString& name)
{
    return parseVersionName(name.toStdString()).has_value();
}

bool isCurrent(const QString& name)
{
    const std::optional<Version> v = parseVersionName(name.toStdString());
    return v && v->change.kind == ChangeKind::Current;
}

// Checks what one stopped run left against what was there before; `where`
// names the run. The names in the history's folder that are neither versions
// nor there before are returned: a killed flow's leftovers.
QStringList check(const QString& where, Flow flow, Fault fault, bool inPlace, const Snapshot& before,
                  const Snapshot& now, const QByteArray& after, const QList<QByteArray>& ever,
                  const std::string& outcome, const std::string& book)
{
    const auto fail = [&](const QString& what) { QTest::qFail(qPrintable(where + ": " + what), __FILE__, __LINE__); };
    QStringList leftovers;
    const bool unchanged = now.book == before.book;
    // The book: as it was, or as the flow makes it.
    if (!unchanged && now.book != after) {
        const bool tornBehindCopy = inPlace && fault == Fault::Kill && before.book && now.copies.contains(*before.book);
        if (!tornBehindCopy) {
            fail("the book is neither as before nor as after");
            return leftovers;
        }
    }
    if (flow == Flow::Recovery && !unchanged)
        fail("taking over recovery copies changed the book");
    // Nothing the book ever held is lost.
    for (int i = 0; i < ever.size(); ++i)
        if (!now.holds(ever[i]))
            fail(QStringLiteral("content %1 the book had is lost").arg(i + 1));
    // Nothing the history held is gone or changed; the kept current content
    // may have become the version of what the flow replaced.
    for (const auto& [name, bytes] : before.files) {
        const auto found = now.files.find(name);
        if (found != now.files.end() && found->second == bytes)
            continue;
        if (name == "steps" && !unchanged)
            continue;
        if (isCurrent(name) && now.holds(bytes))
            continue;
        fail(QStringLiteral("%1 of the history is gone or changed").arg(name));
    }
    for (const auto& [name, bytes] : now.files) {
        if (before.files.count(name))
            continue;
        if (!isVersionName(name)) {
            if (fault == Fault::FullDisk)
                fail(QStringLiteral("a failed flow left %1 in the history").arg(name));
            leftovers << name;
            continue;
        }
        const bool expected = (before.book && bytes == *before.book) || bytes == after ||
                              (flow == Flow::Recovery && before.copies.contains(bytes));
        if (!expected)
            fail(QStringLiteral("the new version %1 holds neither the content before nor after").arg(name));
    }
    // A flow that failed and left the book alone left its history alone.
    const bool failedCleanly =
        fault == Fault::FullDisk && unchanged && (outcome.starts_with("error") || outcome.starts_with("none"));
    if (failedCleanly) {
        if (now.files != before.files) {
            QStringList was, is;
            for (const auto& [name, bytes] : before.files)
                was << name;
            for (const auto& [name, bytes] : now.files)
                is << name + (before.files.count(name) && before.files.at(name) != bytes ? " (changed)" : "");
            fail(QStringLiteral("a failed flow changed the history's files, [%1] to [%2]")
                     .arg(was.join(", "), is.join(", ")));
        }
        if (now.copies != before.copies)
            fail("a failed flow changed the recovery copies");
    }
    if (flow == Flow::Recovery && !now.versions.contains(before.copies.value(0)) && fault == Fault::FullDisk &&
        (now.files != before.files || now.copies != before.copies))
        fail("a recovery copy not taken over, but the history or the copies changed");
    if (outcome.starts_with("written") && now.book != after)
        fail("written, but the book is not as after");
    if (fault == Fault::FullDisk && outcome.starts_with(" at") && flow != Flow::Recovery && now.book != after)
        fail("the flow reported success, but the book is not as after");
    // The undo offered.
    if (now.book && unchanged && (now.undo != before.undo || now.redo != before.redo))
        fail("a book left as it was offers another undo or redo");
    if (!unchanged && now.book == after && flow != Flow::Remake) {
        const std::optional<std::string>& back = flow == Flow::Undo ? now.redo : now.undo;
        if (back) {
            const BookHistory history(book);
            bool right = false;
            for (const Version& v : history.versions())
                if (v.fileName == *back)
                    right = before.book && QByteArray::fromStdString(history.contentOf(v)) == *before.book;
            if (!right)
                fail("the step offered does not take this change back");
        }
    }
    return leftovers;
}

}  // namespace

Q_DECLARE_METATYPE(Flow)
Q_DECLARE_METATYPE(Fault)

class TestSessionPipeline : public QObject {
    Q_OBJECT

private slots:
    void stoppedAtEachStep_data();
    void stoppedAtEachStep();
};

void TestSessionPipeline::stoppedAtEachStep_data()
{
    QTest::addColumn<Flow>("flow");
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<Fault>("fault");
    const std::pair<const char*, Flow> flows[] = {
        {"register", Flow::Register}, {"delete", Flow::Delete},   {"move", Flow::Move},
        {"sort", Flow::Sort},         {"import", Flow::Import},   {"edit", Flow::Edit},
        {"undo", Flow::Undo},         {"redo", Flow::Redo},       {"restore", Flow::Restore},
        {"remake", Flow::Remake},     {"recovery copies", Flow::Recovery},
    };
    for (const auto& [name, flow] : flows) {
        for (const bool inPlace : {false, true}) {
            // A gone book has no second name to be written through.
            if (inPlace && flow == Flow::Remake)
                continue;
            for (const Fault fault : {Fault::FullDisk, Fault::Kill}) {
                const QString row = QStringLiteral("%1, %2, %3")
                                        .arg(QLatin1String(name), inPlace ? "in place" : "rename path",
                                             fault == Fault::Kill ? "killed" : "full disk");
                QTest::newRow(qPrintable(row)) << flow << inPlace << fault;
            }
        }
    }
}

void TestSessionPipeline::stoppedAtEachStep()
{
    QFETCH(Flow, flow);
    QFETCH(bool, inPlace);
    QFETCH(Fault, fault);

    // What the flow makes of the book when nothing stops it.
    QByteArray after;
    {
        Shelf shelf(flow, inPlace);
        const Snapshot before = Snapshot::of(shelf.book);
        QCOMPARE(runFlow(shelf, flow), std::string());
        after = readAll(shelf.book);
        QVERIFY(!before.book || after != *before.book || flow == Flow::Recovery);
    }

    int stopped = 0;
    for (int step = 1; step <= kStepBound; step += fault == Fault::Kill ? kKillStride : 1) {
        Shelf shelf(flow, inPlace);
        const Snapshot before = Snapshot::of(shelf.book);
        std::string outcome;
        bool finished = false;
        if (fault == Fault::Kill) {
            // A kill stops the process, not the disk: what the flow wrote
            // stays in the page cache whether it was synced or not, so the
            // killed flow need not wait for its syncs.
            const TracedRun run = runKilledBeforeCall(
                step,
                [&] {
                    faults::skipSyncs(true);
                    return runFlow(shelf, flow);
                },
                changesFiles);
            if (run.end == TracedEnd::Untraceable)
                QSKIP("this system does not let a test trace its child");
            finished = run.end == TracedEnd::Finished;
            outcome = run.report;
        } else {
            faults::arm(step, ENOSPC, faults::Mode::ShortWriteThenFail);
            outcome = runFlow(shelf, flow);
            faults::disarm();
            finished = !faults::injected();
            if (!finished)
                outcome += " at " + faults::injected()->name + " " + faults::injected()->target;
        }
        if (finished) {
            QCOMPARE(outcome, std::string());
            QCOMPARE(readAll(shelf.book), after);
            break;
        }
        ++stopped;
        const QString where = QStringLiteral("stopped at step %1 (%2)").arg(step).arg(QString::fromStdString(outcome));
        const Snapshot now = Snapshot::of(shelf.book);
        const QStringList leftovers =
            check(where, flow, fault, inPlace, before, now, after, shelf.ever, outcome, shelf.book);
        if (QTest::currentTestFailed())
            return;
        if (!leftovers.isEmpty() && now.book) {
            // The next change clears what the killed one left.
            BookSession next;
            next.setStartDir(shelf.start.path().toStdString());
            next.open(shelf.book);
            next.saveLine(shelf.book, lineOf("Next").toStdString());
            const QStringList left = QDir(QString::fromStdString(BookHistory(shelf.book).folder()))
                                         .entryList(QDir::Files | QDir::Hidden | QDir::System);
            for (const QString& name : leftovers)
                QVERIFY2(!left.contains(name), qPrintable(where + ": " + name + " is left after the next change"));
        }
    }
    QVERIFY2(stopped > 0, "the flow was never stopped");
    qInfo("stopped at %d steps", stopped);
}

QTEST_GUILESS_MAIN(TestSessionPipeline)
#include "tst_session_pipeline.moc"
