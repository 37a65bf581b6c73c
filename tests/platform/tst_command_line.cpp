// The command line as the program reads it before any window exists.

#include "platform/command_line.h"
#include "platform/qt_texts.h"

#include <QtTest>

using namespace navoki;
using Action = CommandLine::Action;

namespace {

// Hands argument lists to parseCommandLine and checks the CommandLine it returns: whether to print
// a text and exit, show windows, or run a bookmark or history command, and on which names. The
// tests put the program's name in front, because parsing expects a whole argv. Rows that hold
// QStrings are turned into UTF-8 bytes here, while the test of raw names passes its bytes on
// directly, since a QString cannot carry invalid UTF-8 unchanged. Other tests measure the help
// text in terminal columns.
std::vector<std::string> bytesOf(const QStringList& arguments)
{
    std::vector<std::string> out;
    for (const QString& a : arguments)
        out.push_back(a.toStdString());
    return out;
}

}  // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before all other slots and skips them if it fails. The rows below expect
    // Japanese messages, so the translation has to be installed before the first parse.
    void initTestCase() { QVERIFY(installQtTranslation()); }
    void parse_data();
    void parse();
    void helpNamesEveryOption();
    void helpLinesUpInATerminal();
    void terminalColumns_data();
    void terminalColumns();
    void bookmarkCommands_data();
    void bookmarkCommands();
    void historyCommands_data();
    void historyCommands();
    void namesAreBytes_data();
    void namesAreBytes();
};

// An empty text column means that nothing may be printed, not that the text goes unchecked. In the
// rows that print, book is empty too, even where the arguments named one.
void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("print");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("book");
    QTest::addColumn<QString>("text");  // a part of what is printed

    QTest::newRow("nothing") << QStringList{} << false << 0 << "" << "";
    QTest::newRow("a book") << QStringList{"BOOK.txt"} << false << 0 << "BOOK.txt" << "";
    QTest::newRow("a book with blanks and kanji") << QStringList{"/home/u/私の アドレス帳.txt"} << false << 0
                                                  << "/home/u/私の アドレス帳.txt" << "";
    // Behind "--" a name that looks like an option is a book.
    QTest::newRow("a book after --") << QStringList{"--", "--help"} << false << 0 << "--help" << "";
    // Qt's own options are left to the application object, with their values.
    QTest::newRow("Qt's options") << QStringList{"-platform", "offscreen", "-style=fusion", "--reverse", "BOOK.txt"}
                                  << false << 0 << "BOOK.txt" << "";
    // -display takes the next argument as its value. If it did not, ":1" would count as a book and
    // the row would end in the error for two books.
    QTest::newRow("X11's display") << QStringList{"-display", ":1", "BOOK.txt"} << false << 0 << "BOOK.txt" << "";

    QTest::newRow("--help") << QStringList{"--help"} << true << 0 << "" << "使い方: Navoki";
    QTest::newRow("-h") << QStringList{"-h"} << true << 0 << "" << "使い方: Navoki";
    QTest::newRow("--help wins over a book") << QStringList{"BOOK.txt", "--help"} << true << 0 << "" << "使い方: Navoki";
    QTest::newRow("--version") << QStringList{"--version"} << true << 0 << "" << "Navoki 1.0.0\n";

    QTest::newRow("unknown option") << QStringList{"--bogus"} << true << 1 << "" << "Navoki: 'bogus' は未知のオプションです。";
    QTest::newRow("-v without --import") << QStringList{"-v"} << true << 1 << "" << "-v は --import といっしょに指定して下さい";
    QTest::newRow("--import with one file") << QStringList{"--import", "b.html"} << true << 1 << ""
                                            << "--import にはブックマークのファイルとｱﾄﾞﾚｽ帳を指定して下さい";
    QTest::newRow("--export with three files") << QStringList{"--export", "a.txt", "b.html", "c"} << true << 1 << ""
                                               << "--export にはｱﾄﾞﾚｽ帳とブックマークのファイルを指定して下さい";
    // The number of files would suit either command, so the clash itself has to be reported.
    QTest::newRow("--import and --export") << QStringList{"--import", "--export", "a", "b"} << true << 1 << ""
                                           << "--import と --export は同時に指定できません";
    // The message names --history first although --restore was given first: its order does not
    // follow the arguments.
    QTest::newRow("--restore and --history") << QStringList{"--restore", "--history", "a.txt"} << true << 1 << ""
                                             << "--history と --restore は同時に指定できません";
    QTest::newRow("--import and --restore") << QStringList{"--import", "b.html", "a.txt", "--restore"} << true << 1
                                            << "" << "--import と --restore は同時に指定できません";
    QTest::newRow("--history without a book") << QStringList{"--history"} << true << 1 << ""
                                              << "--history にはｱﾄﾞﾚｽ帳と、見る版の番号を指定して下さい";
    // A second argument is read as the version's number, so b.txt is reported as a bad number and
    // not as a second book. With three arguments, as in the next row, the count itself is the
    // error.
    QTest::newRow("--history with two books") << QStringList{"--history", "a.txt", "b.txt"} << true << 1 << ""
                                              << "版の番号は 1 以上の整数で指定して下さい: b.txt";
    QTest::newRow("--history with three books") << QStringList{"--history", "a.txt", "b.txt", "1"} << true << 1
                                                << "" << "--history にはｱﾄﾞﾚｽ帳と、見る版の番号を指定して下さい";
    QTest::newRow("--restore without a book") << QStringList{"--restore"} << true << 1 << ""
                                              << "--restore にはｱﾄﾞﾚｽ帳と、戻す版の番号を指定して下さい";
    QTest::newRow("--restore with three arguments") << QStringList{"--restore", "a.txt", "1", "2"} << true << 1 << ""
                                                    << "--restore にはｱﾄﾞﾚｽ帳と、戻す版の番号を指定して下さい";
    // Versions count from 1, so 0 is refused. The line end in the expected text makes sure that
    // nothing follows the argument in the message.
    QTest::newRow("--restore, number 0") << QStringList{"--restore", "a.txt", "0"} << true << 1 << ""
                                         << "版の番号は 1 以上の整数で指定して下さい: 0\n";
    QTest::newRow("--restore, not a number") << QStringList{"--restore", "a.txt", "2x"} << true << 1 << ""
                                             << "版の番号は 1 以上の整数で指定して下さい: 2x\n";
    // Only digits make a number here; a parser that accepts a sign would read this as version 2.
    QTest::newRow("--restore, a sign") << QStringList{"--restore", "a.txt", "+2"} << true << 1 << ""
                                       << "版の番号は 1 以上の整数で指定して下さい: +2\n";
    // The value is beyond a 32-bit int. It has to be refused, not wrapped round to some other
    // version.
    QTest::newRow("--restore, too large") << QStringList{"--restore", "a.txt", "99999999999"} << true << 1 << ""
                                          << "版の番号は 1 以上の整数で指定して下さい: 99999999999\n";
    QTest::newRow("--history -v") << QStringList{"--history", "-v", "a.txt"} << true << 1 << ""
                                  << "-v は --import といっしょに指定して下さい";
    QTest::newRow("--export -v") << QStringList{"--export", "-v", "a.txt", "b.html"} << true << 1 << ""
                                 << "-v は --import といっしょに指定して下さい";
    // An option of Qt's is left to the application object, but a missing value is already reported
    // here.
    QTest::newRow("a Qt option without its value") << QStringList{"-platform"} << true << 1 << "" << "'-platform' の後の値が欠けています。";
    QTest::newRow("--browsers with a file") << QStringList{"--browsers", "a.txt"} << true << 1 << ""
                                            << "--browsers にはﾌｧｲﾙを指定できません: a.txt";
    QTest::newRow("--browsers and --import") << QStringList{"--browsers", "--import", "a", "b"} << true << 1 << ""
                                             << "--import と --browsers は同時に指定できません";
    // The whole message is expected: the program's name, both books in the order given, and the
    // line that points to --help.
    QTest::newRow("two books") << QStringList{"a.txt", "b.txt"} << true << 1 << ""
                               << "Navoki: ｱﾄﾞﾚｽ帳は1つだけ指定して下さい: a.txt b.txt\nNavoki --help で使い方を表示します\n";
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, print);
    QFETCH(int, exitCode);
    QFETCH(QString, book);
    QFETCH(QString, text);

    const CommandLine command = parseCommandLine(bytesOf(QStringList{"Navoki"} + arguments));
    // This table knows only two outcomes, text to print or windows to show; the commands that work
    // on files have tables of their own.
    QCOMPARE(command.action, print ? Action::Print : Action::ShowWindows);
    QCOMPARE(command.exitCode, exitCode);
    QCOMPARE(QString::fromStdString(command.book), book);
    // contains() is true for an empty string whatever the text is, so a row that expects no text
    // needs a comparison of its own.
    if (text.isEmpty())
        QCOMPARE(command.text, QString());
    else
        QVERIFY2(command.text.contains(text), qPrintable(command.text));
    // Help, version and errors alike end with a line end, so that the shell's prompt starts on a
    // line of its own.
    if (print)
        QVERIFY(command.text.endsWith(QLatin1Char('\n')));
}

void TestCommandLine::helpNamesEveryOption()
{
    const QString help = parseCommandLine({"Navoki", "--help"}).text;
    // Each string is also the message of its failure, which tells which entry is missing from the
    // help.
    for (const char* shown : {"-h, --help", "--version", "--import", "--export", "--history", "--restore", "--browsers",
                              "Ctrl+I ブックマークの取り込み", "Navoki --history アドレス帳.txt",
                              "Navoki --restore アドレス帳.txt [番号]", "-v, --verbose", "[アドレス帳]", "アドレス帳 (*.txt)"})
        QVERIFY2(help.contains(QString::fromUtf8(shown)), shown);
    // Qt's own options stay out of it.
    for (const char* hidden : {"platform", "display", "style"})
        QVERIFY2(!help.contains(QString::fromUtf8(hidden)), hidden);
}

// The texts of the options and the arguments start at one column, counted
// as a terminal shows them; every line fits 80 columns; the katakana are
// all full-width.
void TestCommandLine::helpLinesUpInATerminal()
{
    // The text ends with a line end, so the last piece is empty. It passes the width check and is
    // skipped as a line without indent.
    const QStringList lines = parseCommandLine({"Navoki", "--help"}).text.split(QLatin1Char('\n'));
    // Collects the column at which each description starts; a single member at the end means that
    // all of them line up.
    QSet<int> starts;
    int entries = 0;
    for (const QString& line : lines) {
        QVERIFY2(navoki::terminalColumns(line) < 80, qPrintable(line));
        // U+FF61 to U+FF9F are the half-width katakana and their punctuation. The range lies clear
        // of the surrogates, so looking at single UTF-16 units is enough.
        for (QChar c : line)
            QVERIFY2(c.unicode() < 0xFF61 || c.unicode() > 0xFF9F, qPrintable("half-width katakana: " + line));
        // The indent tells the lines apart: fewer than two blanks is a heading or usage line,
        // exactly two an entry, three or more the continuation of an entry.
        if (!line.startsWith(QLatin1String("  ")))
            continue;
        // The difference in length to the trimmed line is its indent only while the line has no
        // blanks at its end, as those would be counted too.
        if (line.startsWith(QLatin1String("   "))) {
            // A line that goes on the entry above.
            starts << navoki::terminalColumns(line.left(line.size() - line.trimmed().size()));
            continue;
        }
        ++entries;
        // The search starts behind the indent, which would otherwise be found itself. Single
        // blanks, as in "-h, --help", do not end the name; the first two in a row do.
        const qsizetype gap = line.indexOf(QLatin1String("  "), 2);
        QVERIFY2(gap > 0, qPrintable(line));
        qsizetype text = gap;
        // Needs a description after the gap: an entry that ended in blanks would run past the end
        // of the line.
        while (line.at(text) == QLatin1Char(' '))
            ++text;
        // Turns a position in characters into columns. The two differ once the name holds
        // full-width characters, which take two columns each.
        starts << navoki::terminalColumns(line.left(text));
    }
    // Changes with each option added to the help or taken out of it.
    QCOMPARE(entries, 18);  // seventeen options and the book
    // With one member left, *starts.begin() is the common column. The padding expected below is
    // that column less 12: two blanks of indent and ten columns for the five wide characters.
    QCOMPARE(starts.size(), 1);
    // The book's name, five wide characters, stands in the same column.
    QVERIFY(lines.contains(QStringLiteral("  アドレス帳") + QString(*starts.begin() - 12, QLatin1Char(' ')) +
                           QStringLiteral("起動してすぐに開くアドレス帳 (*.txt)")));
}

void TestCommandLine::terminalColumns_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");

    QTest::newRow("ASCII") << "--help" << 6;
    QTest::newRow("full-width katakana and kanji") << "アドレス帳" << 10;
    // Five half-width characters, the voiced mark among them, take one column each and the kanji
    // two: 5 + 2 = 7.
    QTest::newRow("half-width katakana with a voiced mark") << "ｱﾄﾞﾚｽ帳" << 7;
    QTest::newRow("Japanese punctuation") << "、。「」" << 8;
    QTest::newRow("full-width Latin letters") << "ＵＲＬ" << 6;
    // One character, but two UTF-16 units in the QString. Counting each unit as wide would give 4.
    QTest::newRow("a kanji outside the BMP") << QString::fromUcs4(U"\U00020B9F") << 2;
    // The accent is drawn over the e and takes no column of its own.
    QTest::newRow("a combining mark") << QString::fromUcs4(U"e\u0301") << 1;
    QTest::newRow("empty") << "" << 0;
}

void TestCommandLine::terminalColumns()
{
    QFETCH(QString, text);
    QFETCH(int, columns);
    QCOMPARE(navoki::terminalColumns(text), columns);
}

void TestCommandLine::bookmarkCommands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("verbose");

    // from and to follow the order of the arguments: an import reads the bookmarks and names the
    // address book second, and an export, further down, has them the other way round.
    QTest::newRow("import") << QStringList{"--import", "b.html", "a.txt"} << int(Action::Import) << "b.html" << "a.txt"
                            << false;
    QTest::newRow("import, verbose") << QStringList{"-v", "--import", "b.html", "a.txt"} << int(Action::Import)
                                     << "b.html" << "a.txt" << true;
    // The switch may stand before the command or after the files; it is not counted as a file.
    QTest::newRow("import, --verbose after") << QStringList{"--import", "b.html", "a.txt", "--verbose"}
                                             << int(Action::Import) << "b.html" << "a.txt" << true;
    QTest::newRow("export") << QStringList{"--export", "a.txt", "b.html"} << int(Action::Export) << "a.txt" << "b.html"
                            << false;
    // A profile is given in place of a file, and its text reaches the command as it was typed.
    QTest::newRow("import a browser profile") << QStringList{"--import", "firefox:default-release", "a.txt"}
                                              << int(Action::Import) << "firefox:default-release" << "a.txt" << false;
    QTest::newRow("browsers") << QStringList{"--browsers"} << int(Action::Browsers) << "" << "" << false;
}

void TestCommandLine::bookmarkCommands()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, verbose);
    const CommandLine command = parseCommandLine(bytesOf(QStringList{"Navoki"} + arguments));
    QCOMPARE(int(command.action), action);
    QCOMPARE(QString::fromStdString(command.from), from);
    QCOMPARE(QString::fromStdString(command.to), to);
    QCOMPARE(command.verbose, verbose);
    // The address book of these commands is in from or to. book stays empty, as it is the field
    // for the windows and the history commands.
    QCOMPARE(command.book, std::string());
}

void TestCommandLine::historyCommands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("book");
    QTest::addColumn<int>("version");

    // Version 0 means that no number was given. A typed 0 is refused, as the parse table shows, so
    // the two cannot be confused.
    QTest::newRow("history") << QStringList{"--history", "a.txt"} << int(Action::History) << "a.txt" << 0;
    // The book is found by its place among the plain arguments, whether the option comes before or
    // after it.
    QTest::newRow("history, book first") << QStringList{"a.txt", "--history"} << int(Action::History) << "a.txt" << 0;
    QTest::newRow("history of version 2") << QStringList{"--history", "a.txt", "2"} << int(Action::History) << "a.txt"
                                          << 2;
    // Without a number a restore takes version 1, the newest, where --history would leave the
    // version at 0.
    QTest::newRow("restore, the newest") << QStringList{"--restore", "a.txt"} << int(Action::Restore) << "a.txt" << 1;
    QTest::newRow("restore 3") << QStringList{"--restore", "a.txt", "3"} << int(Action::Restore) << "a.txt" << 3;
    // Leading zeros are accepted, although a sign is not.
    QTest::newRow("restore 07") << QStringList{"--restore", "a.txt", "07"} << int(Action::Restore) << "a.txt" << 7;
    // The place decides and not the look of the argument: the first one is the book, even if it is
    // all digits, and the second is the version.
    QTest::newRow("restore a book named like a number") << QStringList{"--restore", "--", "12", "2"}
                                                        << int(Action::Restore) << "12" << 2;
}

void TestCommandLine::historyCommands()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, book);
    QFETCH(int, version);
    const CommandLine command = parseCommandLine(bytesOf(QStringList{"Navoki"} + arguments));
    QCOMPARE(int(command.action), action);
    QCOMPARE(QString::fromStdString(command.book), book);
    QCOMPARE(command.version, version);
    // A command that parsed well carries no message.
    QCOMPARE(command.text, QString());
}

void TestCommandLine::namesAreBytes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");  // in a message
    // The second byte, 5C, is a backslash in ASCII and is shown as it stands; only 95 is escaped.
    // The backslash before ".txt" is therefore part of the name.
    QTest::newRow("Shift-JIS") << QByteArray("\x95\x5C.txt") << QStringLiteral("\\x95\\.txt");
    QTest::newRow("invalid byte") << QByteArray("a\xFF.txt") << QStringLiteral("a\\xFF.txt");
    // The first two of the three bytes of 表. Each byte of the incomplete character is escaped on
    // its own.
    QTest::newRow("cut UTF-8") << QByteArray("\xE8\xA1.txt") << QStringLiteral("\\xE8\\xA1.txt");
    // The bytes follow the UTF-8 scheme but give U+DCFF, a lone surrogate, which UTF-8 does not
    // allow, so they are escaped like other invalid bytes.
    QTest::newRow("UTF-8 of a surrogate") << QByteArray("\xED\xB3\xBF") << QStringLiteral("\\xED\\xB3\\xBF");
    QTest::newRow("UTF-8") << QByteArray("表.txt") << QStringLiteral("表.txt");
    // Valid UTF-8, but the control characters ESC and BEL would make a terminal set its title.
    // They are escaped, and the printable part between them stays readable.
    QTest::newRow("escape sequence") << QByteArray("\x1B]0;title\x07.txt") << QStringLiteral("\\x1B]0;title\\x07.txt");
}

// Every file name reaches the commands and the windows as argv's bytes, and
// a message shows it escaped.
void TestCommandLine::namesAreBytes()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    const std::string bytes = name.toStdString();
    QCOMPARE(parseCommandLine({"Navoki", bytes}).book, bytes);
    // The second name gets a "b" in front, so that mixing up from and to would be noticed.
    const CommandLine import = parseCommandLine({"Navoki", "--import", bytes, "b" + bytes});
    QCOMPARE(import.from, bytes);
    QCOMPARE(import.to, "b" + bytes);
    QCOMPARE(parseCommandLine({"Navoki", "--history", bytes}).book, bytes);
    QCOMPARE(parseCommandLine({"Navoki", "--restore", bytes, "2"}).book, bytes);
    // A second book forces an error message that quotes the name, which shows how it looks once
    // printed.
    const CommandLine two = parseCommandLine({"Navoki", bytes, "x"});
    QVERIFY2(two.text.contains(QStringLiteral("ｱﾄﾞﾚｽ帳は1つだけ指定して下さい: ") + shown + QStringLiteral(" x\n")),
             qPrintable(two.text));
    // The function on its own gives the same escaped form as the message above.
    QCOMPARE(terminalText(std::string_view(bytes)), shown);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
