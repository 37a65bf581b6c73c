// A delete or a move written to the book that then cannot be read back: both
// windows show what the change did, the same way. The store's read of the
// book after the write is made to fail; the user hears of the save, then of
// why the book could not be read.

#include "fault_injection.h"
#include "support/entry_lines.h"
#include "support/state_home.h"
#include "support/window_rig.h"

#include <QtTest>

#include <cerrno>

using namespace navoki;
using namespace testing_support;

namespace {

// The step of the first open of `book` after it was replaced: the read back.
int readBackStep(const std::string& book)
{
    const auto& calls = faults::calls();
    bool replaced = false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == "rename" || calls[i].name == "renameat2" || calls[i].name == "ftruncate")
            replaced = true;
        else if (replaced && calls[i].name == "open" && calls[i].target == book)
            return static_cast<int>(i) + 1;
    }
    return -1;
}

struct Windows : OwnStateHome, WindowRig {
    Windows() : WindowRig({.book = bookBytes(fillerLines(5))}) {}

    void change(const QString& which)
    {
        if (which == "delete")
            deleteRow(1);
        else
            moveRow(3, 0);
    }
    // The rows both windows show of the book: the editor's and the
    // drop-down's first `count`.
    QByteArrayList editorRows(int count)
    {
        QByteArrayList rows;
        for (int i = 0; i < count; ++i)
            rows << QByteArray::fromStdString(editor->rows().read(i));
        return rows;
    }
    QByteArrayList launcherRows(int count)
    {
        QByteArrayList rows;
        for (int i = 0; i < count; ++i)
            rows << QByteArray::fromStdString(launcher->choiceList().read(i));
        return rows;
    }
};

}  // namespace

class TestUnreadChange : public QObject {
    Q_OBJECT
private slots:
    void bothWindowsShowTheChange_data();
    void bothWindowsShowTheChange();
};

void TestUnreadChange::bothWindowsShowTheChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("delete") << "delete";
    QTest::newRow("move") << "move";
}

void TestUnreadChange::bothWindowsShowTheChange()
{
    QFETCH(QString, change);

    // A first run finds the step at which the book is read back.
    int step = -1;
    {
        Windows w;
        faults::arm(1 << 30, EIO, faults::Mode::Fail);
        w.change(change);
        step = readBackStep(w.book);
        faults::disarm();
    }
    QVERIFY(step > 0);

    Windows w;
    faults::arm(step, EACCES, faults::Mode::Fail);
    w.change(change);
    faults::disarm();
    QVERIFY(faults::injected());
    QCOMPARE(QString::fromStdString(faults::injected()->name), QStringLiteral("open"));

    const QByteArrayList written = linesOf(readAll(w.book));
    QCOMPARE(written.size(), change == "delete" ? 4 : 5);
    QVERIFY(w.desktop.calls.join('\n').contains(QStringLiteral("ﾌｧｲﾙへのｱｸｾｽが拒否されました")));
    // Both windows list what the book now holds.
    QCOMPARE(w.editorRows(written.size()), written);
    QCOMPARE(w.launcherRows(written.size()), written);
    if (change == "delete") {
        QCOMPARE(w.editor->rows().read(4), std::string());
        QCOMPARE(w.launcher->choiceList().read(4), std::string(" "));
    }
}

QTEST_MAIN(TestUnreadChange)
#include "tst_unread_change.moc"
