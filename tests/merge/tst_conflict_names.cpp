// The names sync tools give the conflict copies of a book, the near misses
// that only look like one, and the order the copies are merged in.

#include "merge/conflict_names.h"
#include "support/temp_files.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>

using namespace testing_support;

// Checks which file names count as conflict copies of a given book, and in what order the copies
// beside a book are listed. One table feeds pairs of book and name to conflictCopyName, and the
// examples stored with the patterns go through the same function. The last test puts real files in
// a temporary directory and reads them back through findConflictCopies. The enum is declared to
// the meta-type system so that it can be a column of the table.
Q_DECLARE_METATYPE(navoki::SyncTool)

class TestConflictNames : public QObject {
    Q_OBJECT
private slots:
    void names_data();
    void names();
    void tableExamplesMatch();
    void foundOldestFirst();
};

void TestConflictNames::names_data()
{
    QTest::addColumn<QByteArray>("book");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<navoki::SyncTool>("tool");
    QTest::addColumn<QString>("when");  // UTC, as the name gives it

    using T = navoki::SyncTool;
    QTest::newRow("Syncthing") << QByteArray("links.txt") << QByteArray("links.sync-conflict-20231105-142233-7ZQJ4XA.txt")
                               << true << T::Syncthing << QStringLiteral("2023-11-05T14:22:33");
    QTest::newRow("Syncthing, Japanese name")
        << QByteArray("仕事.txt") << QByteArray("仕事.sync-conflict-20240229-000001-AB3DEF5.txt") << true
        << T::Syncthing << QStringLiteral("2024-02-29T00:00:01");
    QTest::newRow("Nextcloud") << QByteArray("links.txt") << QByteArray("links (conflicted copy 2023-11-05 142233).txt")
                               << true << T::Nextcloud << QStringLiteral("2023-11-05T14:22:33");
    QTest::newRow("ownCloud") << QByteArray("links.txt") << QByteArray("links_conflict-20231105-142233.txt") << true
                              << T::OwnCloud << QStringLiteral("2023-11-05T14:22:33");
    // Dropbox's name gives a day and no time, so the moment expected is midnight UTC.
    QTest::newRow("Dropbox") << QByteArray("links.txt")
                             << QByteArray("links (Hanako Yamada's conflicted copy 2023-11-05).txt") << true
                             << T::Dropbox << QStringLiteral("2023-11-05T00:00:00");
    // A number in brackets after the copy's own bracket still belongs to the name, unlike the row
    // below with the word "old" in that place.
    QTest::newRow("Dropbox, numbered") << QByteArray("links.txt")
                                       << QByteArray("links (Taro's conflicted copy 2023-11-05) (2).txt") << true
                                       << T::Dropbox << QStringLiteral("2023-11-05T00:00:00");
    // Brackets and dots of the book's name are taken literally: the stem is "my (old).links" and
    // only the last ".txt" is the extension.
    QTest::newRow("book name with brackets and dots")
        << QByteArray("my (old).links.txt") << QByteArray("my (old).links.sync-conflict-20231105-142233-ABCDEFG.txt")
        << true << T::Syncthing << QStringLiteral("2023-11-05T14:22:33");

    // names() returns before it reads tool and when of a miss, so these two values only fill the
    // row's columns.
    const auto miss = [](const char* row, const char* book, const char* name) {
        QTest::newRow(row) << QByteArray(book) << QByteArray(name) << false << T::Syncthing << QString();
    };
    miss("the book itself", "links.txt", "links.txt");
    miss("numbered copy", "links.txt", "links (1).txt");
    miss("Syncthing without a date", "links.txt", "links.sync-conflict.txt");
    miss("Syncthing with a short device", "links.txt", "links.sync-conflict-20231105-142233-ABC.txt");
    // Eight digits are not enough: 20231305 would be month 13, so the date has to exist.
    miss("Syncthing with no month 13", "links.txt", "links.sync-conflict-20231305-142233-ABCDEFG.txt");
    miss("another book's copy", "links.txt", "link.sync-conflict-20231105-142233-ABCDEFG.txt");
    miss("another extension", "links.txt", "links.sync-conflict-20231105-142233-ABCDEFG.bak");
    // With neither a time nor a name before "conflicted copy", this fits neither Nextcloud's form
    // nor Dropbox's.
    miss("Nextcloud without the time", "links.txt", "links (conflicted copy 2023-11-05).txt");
    miss("Dropbox without a name", "links.txt", "links ('s conflicted copy 2023-11-05).txt");
    miss("Dropbox with words after", "links.txt", "links (Taro's conflicted copy 2023-11-05) old.txt");
    // The mark has to stand between stem and extension, not after the whole file name.
    miss("a copy of a copy's name", "links.txt", "links.txt.sync-conflict-20231105-142233-ABCDEFG");
}

void TestConflictNames::names()
{
    QFETCH(QByteArray, book);
    QFETCH(QByteArray, name);
    QFETCH(bool, copy);
    QFETCH(navoki::SyncTool, tool);
    QFETCH(QString, when);

    const std::optional<navoki::ConflictCopy> found = navoki::conflictCopyName(book.toStdString(), name.toStdString());
    QCOMPARE(found.has_value(), copy);
    // found is empty for a miss, so its fields may only be read below this return.
    if (!copy)
        return;
    QCOMPARE(int(found->tool), int(tool));
    // Formatting the seconds as UTC keeps the result independent of the machine's time zone. Qt
    // ends an ISO date in UTC with Z, which the column leaves out.
    QCOMPARE(QDateTime::fromSecsSinceEpoch(found->when, Qt::UTC).toString(Qt::ISODate), when + "Z");
}

// The table's examples, which the README lists, are names it matches.
void TestConflictNames::tableExamplesMatch()
{
    for (const navoki::ConflictPattern& p : navoki::conflictPatterns()) {
        // One example field can hold several names separated by commas, so no single name may
        // contain a comma.
        for (const QByteArray& example : QByteArray(p.example).split(',')) {
            const std::optional<navoki::ConflictCopy> found =
                navoki::conflictCopyName("book.txt", example.trimmed().toStdString());
            QVERIFY2(found.has_value(), example.constData());
            QCOMPARE(int(found->tool), int(p.tool));
        }
    }
}

void TestConflictNames::foundOldestFirst()
{
    QTemporaryDir dir;
    // Neither the order of writing (March, January, February) nor the byte order of the names
    // gives the expected list; only the dates do.
    const char* const names[] = {
        "book (Taro's conflicted copy 2024-03-01).txt",    "book.sync-conflict-20240101-120000-ABCDEFG.txt",
        "book (conflicted copy 2024-02-01 090000).txt",    "book (1).txt",
        "other.sync-conflict-20230101-120000-ABCDEFG.txt", "book.txt",
    };
    for (const char* name : names)
        writeAll(pathIn(dir, name), "a\r\n");
    // A directory with a fitting name and the oldest date: it would come first in the list if
    // directories were taken for copies.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("book.sync-conflict-20200101-120000-ABCDEFG.txt")));

    QStringList found;
    for (const navoki::ConflictCopy& copy : navoki::findConflictCopies(pathIn(dir, "book.txt")))
        found << QString::fromStdString(copy.path).mid(dir.path().size() + 1);
    QCOMPARE(found, (QStringList{"book.sync-conflict-20240101-120000-ABCDEFG.txt",
                                 "book (conflicted copy 2024-02-01 090000).txt",
                                 "book (Taro's conflicted copy 2024-03-01).txt"}));
}

QTEST_GUILESS_MAIN(TestConflictNames)
#include "tst_conflict_names.moc"
