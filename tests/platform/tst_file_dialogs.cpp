// The real open and save dialogs keep nothing of their own: Qt's file dialog
// would write its history and last folder into the user's config folder when
// it closes, and the program keeps no settings file.

#include "platform/desktop.h"

#include <QtTest>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>

#include <functional>
#include <optional>

using namespace navoki;

namespace {

// Every entry of the folder, hidden ones too, with its content.
QMap<QString, QByteArray> contentsOf(const QString& folder)
{
    QMap<QString, QByteArray> contents;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        contents.insert(QDir(folder).relativeFilePath(path), file.open(QIODevice::ReadOnly) ? file.readAll() : "(folder)");
    }
    return contents;
}

}  // namespace

class TestFileDialogs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void nothingWrittenToTheConfigFolder_data();
    void nothingWrittenToTheConfigFolder();

private:
    QTemporaryDir config_;
};

void TestFileDialogs::initTestCase()
{
    // Before anything has read the settings paths.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
}

void TestFileDialogs::nothingWrittenToTheConfigFolder_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("othersSettings");

    QTest::newRow("open, accepted") << false << true << false;
    QTest::newRow("open, cancelled") << false << false << false;
    QTest::newRow("save, accepted") << true << true << false;
    QTest::newRow("save, cancelled") << true << false << false;
    // Other Qt programs share this file; it stays as they wrote it.
    QTest::newRow("open, accepted, with other programs' dialog settings") << false << true << true;
    QTest::newRow("save, accepted, with other programs' dialog settings") << true << true << true;
}

void TestFileDialogs::nothingWrittenToTheConfigFolder()
{
    QFETCH(bool, save);
    QFETCH(bool, accept);
    QFETCH(bool, othersSettings);
    QDir(config_.path()).removeRecursively();
    QVERIFY(QDir().mkpath(config_.path()));
    if (othersSettings) {
        QFile others(config_.filePath("QtProject.conf"));
        QVERIFY(others.open(QIODevice::WriteOnly));
        others.write("[FileDialog]\nhistory=file:///elsewhere\nlastVisited=file:///elsewhere\nviewMode=List\n");
    }
    const QMap<QString, QByteArray> before = contentsOf(config_.path());

    QTemporaryDir books;
    const QString chosen = books.filePath(QStringLiteral("アドレス帳.txt"));
    FileDialogSettings settings{save ? QStringLiteral("アドレスの保存") : QStringLiteral("ファイルを開く"),
                                QStringLiteral("ＵＲＬﾌｧｲﾙ (*.txt)|*.txt"), books.path(), {}, {}};
    QtDesktop desktop;
    for (int use = 0; use < 2; ++use) {
        bool shown = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            shown = true;
            if (accept) {
                dialog->selectFile(chosen);
                static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
            } else {
                dialog->reject();
            }
        });
        const std::optional<QString> answer =
            save ? desktop.chooseSaveFile(nullptr, settings) : desktop.chooseOpenFile(nullptr, settings);
        QVERIFY(shown);
        QCOMPARE(answer, accept ? std::optional<QString>(chosen) : std::nullopt);
        QCoreApplication::processEvents();
        QCOMPARE(contentsOf(config_.path()), before);
    }
}

QTEST_MAIN(TestFileDialogs)
#include "tst_file_dialogs.moc"
