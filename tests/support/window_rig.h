#pragma once

// The window suites' fixture: both windows as the program builds them,
// over a fresh AppState and the scripted desktop, with a temporary folder as
// the start folder. A book is written there and opened through the
// launcher's open button before the editor is made, as a user opens one.

#include "editor/NavokiSubU.h"
#include "launcher/NavokiU.h"
#include "store/book_file.h"
#include "store/book_text.h"
#include "support/scripted_desktop.h"
#include "support/temp_files.h"
#include "ui_TForm1.h"
#include "ui_TForm2.h"

#include <QByteArrayList>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// A book's lines as the store cuts them, all of them.
inline QByteArrayList linesOf(const QByteArray& content)
{
    std::vector<std::string> lines;
    navoki::splitBookText(std::string_view(content.constData(), static_cast<std::size_t>(content.size())), lines,
                          std::numeric_limits<std::size_t>::max());
    QByteArrayList out;
    for (const std::string& l : lines)
        out << QByteArray::fromStdString(l);
    return out;
}

struct WindowRig {
    // How a window is shown: not at all, shown and exposed, or shown and
    // made the active window (without waiting for it).
    enum class Show { No, Exposed, Active };
    // The start folder: the rig's folder, a second temporary folder of its
    // own, or the process's current folder, as at a real start.
    enum class Start { Folder, OwnFolder, Process };

    struct Options {
        std::optional<QByteArray> book = {};              // written and opened before the editor is made
        const char* bookName = "book.txt";                // the book's name in the folder,
        std::string bookAt = {};                          // or its full path elsewhere (a small disk)
        bool editor = true;
        bool editorParent = true;                         // false: an editor without a parent
        Show showEditor = Show::Exposed;
        Show showLauncher = Show::No;
        Start start = Start::Folder;
        QFileDevice::Permissions folderPermissions = {};  // given to the folders unless empty
        bool keepCalls = false;                           // the calls made while setting up stay recorded
    };

    QTemporaryDir dir;
    std::optional<QTemporaryDir> startDir;  // with Start::OwnFolder
    navoki::AppState state;
    ScriptedDesktop desktop;
    std::unique_ptr<navoki::TForm1> launcher;
    std::unique_ptr<navoki::TForm2> editor;
    std::string book;  // the book the rig opened; empty without one

    WindowRig() : WindowRig(Options()) {}
    explicit WindowRig(const Options& o) : options_(o)
    {
        if (o.start == Start::OwnFolder)
            startDir.emplace();
        if (o.folderPermissions) {
            QFile::setPermissions(dir.path(), o.folderPermissions);
            if (startDir)
                QFile::setPermissions(startDir->path(), o.folderPermissions);
        }
        launcher = std::make_unique<navoki::TForm1>(state, desktop);
        show(launcher.get(), o.showLauncher);
        if (o.start != Start::Process)
            state.session.setStartDir((startDir ? startDir->path() : dir.path()).toStdString());
        if (o.book) {
            book = o.bookAt.empty() ? path(o.bookName) : o.bookAt;
            writeAll(book, *o.book);
            open(book);
        }
        if (o.editor)
            makeEditor();
        if (!o.keepCalls)
            desktop.calls.clear();
    }

    // A new editor over the state as it is now, shown as the options say.
    void makeEditor()
    {
        editor = std::make_unique<navoki::TForm2>(state, desktop, options_.editorParent ? launcher.get() : nullptr);
        show(editor.get(), options_.showEditor);
    }

    std::string path(const char* name) const { return pathIn(dir, name); }
    std::string write(const char* name, const QByteArray& bytes) const
    {
        const std::string p = path(name);
        writeAll(p, bytes);
        return p;
    }

    // The launcher's open button, the dialog answering `path`.
    void open(const std::string& path)
    {
        desktop.openAnswers.push_back(QFile::decodeName(QByteArray::fromStdString(path)));
        click(launcher->ui()->SpButtonOpen);
    }

    static void click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }
    void clickRow(int row, Qt::MouseButton button = Qt::LeftButton)
    {
        QListWidget* list = editor->ui()->ListBox1;
        QTest::mouseClick(list->viewport(), button, {}, list->visualItemRect(list->item(row)).center());
    }

    // The editor's commands through its buttons, the question answered
    // `yes`; an answer a greyed button left unused is dropped.
    void deleteRow(int row)
    {
        click(editor->ui()->SpButtonDeleteStart);
        clickRow(row);
        answerAndClick(true, editor->ui()->SpButtonDeleteExec);
    }
    void moveRow(int from, int to)
    {
        click(editor->ui()->SpButtonMoveStart);
        clickRow(from);
        clickRow(to);
        answerAndClick(true, editor->ui()->SpButtonMoveExec);
    }
    void sort(bool yes = true) { answerAndClick(yes, editor->ui()->SpButtonSortExec); }

    // The paste button with `clip` on the clipboard; the save button, the
    // dialog answering `path`.
    void paste(const QString& clip)
    {
        QGuiApplication::clipboard()->setText(clip);
        click(editor->ui()->SpButtonPaste);
    }
    void save(const std::string& path)
    {
        desktop.saveAnswers.push_back(QFile::decodeName(QByteArray::fromStdString(path)));
        click(editor->ui()->SpButtonSave);
    }

    QStringList errors() const { return desktop.calls.filter(QStringLiteral("error:")); }

    QByteArray editorRow(int i) const { return QByteArray::fromStdString(editor->rows().read(i)); }
    QByteArray launcherRow(int i) const { return QByteArray::fromStdString(launcher->choiceList().read(i)); }
    QByteArrayList editorRows(int n) const
    {
        QByteArrayList out;
        for (int i = 0; i < n; ++i)
            out << editorRow(i);
        return out;
    }
    // The first `n` of the launcher's rows, or all of them.
    QByteArrayList launcherRows(int n = -1) const
    {
        QByteArrayList out;
        for (int i = 0; i < (n < 0 ? launcher->choiceList().count() : n); ++i)
            out << launcherRow(i);
        return out;
    }
    // The texts the launcher's drop-down shows.
    QStringList launcherTexts() const
    {
        QStringList out;
        for (int i = 0; i < launcher->ui()->ComboBox1->count(); ++i)
            out << launcher->ui()->ComboBox1->itemText(i);
        return out;
    }
    // The session's entry table, its first EntryCount slots.
    QByteArrayList table() const
    {
        QByteArrayList out;
        for (int i = 0; i < state.session.book().EntryCount; ++i)
            out << QByteArray::fromStdString(state.session.book().EntryLines[static_cast<std::size_t>(i)]);
        return out;
    }
    QByteArray fileBytes() const { return readAll(book); }

    // The table, both windows' rows and what loading kept past them say
    // what the book's file says.
    void checkAgreesWithFile() const
    {
        const QByteArray content = fileBytes();
        const QByteArrayList lines = linesOf(content);
        const int n = static_cast<int>(std::min<qsizetype>(lines.size(), navoki::kMaxEntries));
        const navoki::BookState& loaded = state.session.book();
        QCOMPARE(loaded.BookFileName, book);
        QCOMPARE(table(), lines.mid(0, n));
        QVERIFY(editor->rows().count() >= n);
        QCOMPARE(editorRows(n), lines.mid(0, n));
        QCOMPARE(launcherRows(n), lines.mid(0, n));
        QCOMPARE(linesOf(QByteArray::fromStdString(std::string(loaded.keptLinesOf(book)))), lines.mid(n));
        QVERIFY(content.endsWith(QByteArray::fromStdString(loaded.keptBytes)));
    }

private:
    static void show(QWidget* window, Show how)
    {
        if (how == Show::No)
            return;
        window->show();
        if (how == Show::Active)
            window->activateWindow();
        else if (!QTest::qWaitForWindowExposed(window))
            qFatal("window not exposed");
    }
    void answerAndClick(bool yes, QWidget* button)
    {
        desktop.confirmAnswers.push_back(yes);
        click(button);
        desktop.confirmAnswers.clear();
    }

    Options options_;
};

}  // namespace testing_support
