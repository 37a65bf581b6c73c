/*
 * Turns the program's raw argument bytes into a CommandLine: either an action with its checked
 * operands, or a text to print with its exit code. Arguments become QStrings for Qt's parser
 * through a reversible encoding, and paths are turned back into their exact bytes when they are
 * stored in the result. User text quoted in an error is escaped for the terminal first. Help text
 * takes a separate path, where it is wrapped and lined up by terminal columns before it is
 * returned for print() to write.
 */
#include "platform/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace navoki {

namespace {

// The options QGuiApplication, QApplication and the X11 platform read and
// take out of the arguments; the first ones are followed by a value.
const char* const kQtOptionsWithValue[] = {"platform",        "platformpluginpath",
                                           "platformtheme",   "plugin",
                                           "qwindowgeometry", "qwindowicon",
                                           "qwindowtitle",    "geometry",
                                           "title",           "icon",
                                           "display",         "name",
                                           "visual",          "session",
                                           "style",           "stylesheet",
                                           "qmljsdebugger"};
// These take no value and so are registered apart from the list above: given a value name, the
// parser would swallow the argument after them, which may be the book.
const char* const kQtFlags[] = {"reverse", "sync", "nograb", "dograb", "widgetcount", "testability"};

// Tells whether a character takes two terminal columns. Half-width katakana, U+FF61 and up, fall
// in the gap between U+FF60 and U+FFE0 and so count as one, while full-width Latin letters such as
// U+FF22 count as two.
bool isWide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The longest line --help writes, in terminal columns: a terminal of 80
// columns shows every line whole.
constexpr int kHelpColumns = 79;

// `text` cut into lines of at most `columns` columns: after a blank or a
// Japanese comma or full stop where one lies near enough, else anywhere.
QStringList wrapped(const QString& text, int columns)
{
    QStringList lines;
    QString rest = text;
    // Each round must take at least one character off `rest`, or the loop would not end. That
    // needs `columns` to be 2 or more, so that a wide character fits; alignedHelp() passes at
    // least 20.
    while (terminalColumns(rest) > columns) {
        qsizetype cut = 0;
        qsizetype breakAt = -1;
        int used = 0;
        for (qsizetype i = 0; i < rest.size();) {
            // A surrogate pair is stepped over as one character, so a cut can't fall between its
            // halves.
            const qsizetype next = i + (rest.at(i).isHighSurrogate() && i + 1 < rest.size() ? 2 : 1);
            const int width = terminalColumns(QStringView(rest).sliced(i, next - i));
            if (used + width > columns)
                break;
            used += width;
            i = next;
            cut = i;
            const QChar c = rest.at(i - 1);
            if (c == QLatin1Char(' ') || c == QChar(u'、') || c == QChar(u'。'))
                breakAt = i;
        }
        // A break point counts as near enough in the second half of what fits. With 40 narrow
        // characters fitting, a blank ending at 30 moves the cut there; one ending at 15 is
        // ignored, since it would leave the line mostly empty, and the cut stays at 40.
        if (breakAt > cut / 2)
            cut = breakAt;
        lines << rest.left(cut).trimmed();
        rest = rest.mid(cut).trimmed();
    }
    lines << rest;
    return lines;
}

// Qt's help text with its option and argument columns lined up by terminal
// columns, not by characters: Qt pads a name of kana or kanji as if each
// character took one column.
QString alignedHelp(const QString& help)
{
    struct Entry {
        QString name;  // empty for a line that goes on the entry before
        QString text;
    };
    const QStringList lines = help.split(QLatin1Char('\n'));
    // One column for the texts of both lists, options and arguments, as Qt has.
    int nameColumns = 0;
    // First pass: measures the widest name. Exactly two leading spaces mark the start of an entry,
    // and its name runs to the next double space; with no double space, left(-1) gives the whole
    // entry, which is then all name.
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("  ")) && !line.startsWith(QLatin1String("   "))) {
            const QString entry = line.mid(2);
            nameColumns = std::max(nameColumns, terminalColumns(entry.left(entry.indexOf(QLatin1String("  ")))));
        }
    }
    // Two spaces before the name and at least two after it. With a widest name of 24 columns the
    // texts start at column 28 and have 79 - 28 = 51 columns left. Very wide names still leave the
    // texts 20 columns, even if lines then pass the limit.
    const int indent = 2 + nameColumns + 2;
    QStringList out;
    std::vector<Entry> entries;
    const auto flush = [&] {
        for (const Entry& e : entries) {
            const QStringList texts = wrapped(e.text, std::max(20, kHelpColumns - indent));
            for (qsizetype i = 0; i < texts.size(); ++i) {
                // The name stands on the first line of its entry, and the lines after it are
                // padded to the same column. The padding is counted in columns: a name of five
                // kanji or kana takes 10, so it gets 5 spaces fewer than a count by characters
                // would give.
                const QString head = i == 0 && !e.name.isEmpty()
                                         ? QStringLiteral("  ") + e.name +
                                               QString(indent - 2 - terminalColumns(e.name), QLatin1Char(' '))
                                         : QString(indent, QLatin1Char(' '));
                QString text = head + texts[i];
                // An entry without text still yields one line from wrapped(), made of its name and
                // padding; the padding is dropped here.
                while (text.endsWith(QLatin1Char(' ')))
                    text.chop(1);
                out << text;
            }
        }
        entries.clear();
    };
    for (const QString& line : lines) {
        // Must be tested before the two-space case, which such a line would match as well and then
        // be taken for a new entry.
        if (line.startsWith(QLatin1String("   "))) {
            entries.push_back({QString(), line.trimmed()});
        } else if (line.startsWith(QLatin1String("  "))) {
            const QString entry = line.mid(2);
            const qsizetype gap = entry.indexOf(QLatin1String("  "));
            entries.push_back({gap < 0 ? entry : entry.left(gap), gap < 0 ? QString() : entry.mid(gap).trimmed()});
        } else {
            flush();
            out << line;
        }
    }
    // Entries are written when an unindented line follows them; those at the very end of the text
    // have none and would be lost without this.
    flush();
    return out.join(QLatin1Char('\n'));
}

CommandLine printing(int exitCode, const QString& text)
{
    CommandLine command;
    command.action = CommandLine::Action::Print;
    command.exitCode = exitCode;
    command.text = text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n');
    return command;
}

// `why` goes to the terminal as it is, so callers pass user input through terminalText() before
// building it.
CommandLine usageError(const QString& why)
{
    return printing(1, QStringLiteral("Navoki: ") + why + QStringLiteral("\nNavoki --help で使い方を表示します"));
}

// A byte that is not part of UTF-8 is kept as a lone low surrogate
// (U+DC80 + byte), which no valid UTF-8 gives, so that the argument's bytes
// come back exactly from its text.
constexpr char16_t kByteMark = 0xDC00;

// Decodes UTF-8 by hand so that no byte is lost. A lead byte gives the length, and a bad sequence
// marks just its first byte, after which decoding resumes at the next one. A lone E9 becomes
// U+DCE9 and the bytes after it are read afresh.
QString argumentText(std::string_view bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t length = b < 0x80                 ? 1
                             : b >= 0xC2 && b <= 0xDF ? 2
                             : b >= 0xE0 && b <= 0xEF ? 3
                             : b >= 0xF0 && b <= 0xF4 ? 4
                                                      : 0;
        // Keeps the payload bits of the lead byte; each following byte adds six more. E3 81 82
        // goes 0x3, 0xC1, 0x3042. For length 0 the value is not used.
        char32_t c = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
        for (std::size_t k = 1; k < length; ++k) {
            // Past the end the byte reads as 0, which is no continuation byte, so a sequence cut
            // short by the end of the argument is rejected like a malformed one.
            const auto next = i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0;
            if ((next & 0xC0) != 0x80) {
                length = 0;
                break;
            }
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
            (length == 4 && (c < 0x10000 || c > 0x10FFFF)))
            length = 0;
        if (length == 0) {
            text += QChar(static_cast<char16_t>(kByteMark + b));
            ++i;
            continue;
        }
        text += QString::fromUcs4(&c, 1);
        i += length;
    }
    return text;
}

// The inverse of argumentText(): a marked surrogate such as U+DCE9 gives back the single byte E9,
// and everything else is written as UTF-8.
std::string argumentBytes(QStringView text)
{
    std::string bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() >= kByteMark + 0x80 && c.unicode() <= kByteMark + 0xFF) {
            bytes += static_cast<char>(c.unicode() - kByteMark);
            continue;
        }
        // Both halves of a pair are taken together, because the low half alone can look like a
        // marked byte: U+104A0 is D801 DCA0, and DCA0 by itself would come out as the byte A0.
        const qsizetype length = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        bytes += text.mid(i, length).toUtf8().toStdString();
        i += length - 1;
    }
    return bytes;
}

// Characters that would steer the terminal or reorder what it shows.
bool needsEscape(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || (c >= 0xD800 && c <= 0xDFFF);
}

}  // namespace

QString terminalText(QStringView text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char32_t c = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            shown += text.mid(i, 2);
            ++i;
            continue;
        }
        if (!needsEscape(c)) {
            shown += text.at(i);
            continue;
        }
        const bool byte = c >= kByteMark + 0x80u && c <= kByteMark + 0xFFu;
        const uint value = byte ? c - kByteMark : c;
        shown += value < 0x80 || byte ? QStringLiteral("\\x") : QStringLiteral("\\u");
        shown += QStringLiteral("%1").arg(value, value < 0x80 || byte ? 2 : 4, 16, QLatin1Char('0')).toUpper();
    }
    return shown;
}

QString terminalText(std::string_view bytes)
{
    return terminalText(argumentText(bytes));
}

// Counts whole code points, with nonspacing and enclosing marks taking no column of their own. "Ｂ行
// かきく" is 2 + 2 + 1 + 6 = 11 columns.
int terminalColumns(QStringView text)
{
    int columns = 0;
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing)
            continue;
        columns += isWide(c) ? 2 : 1;
    }
    return columns;
}

// `argv` starts with the program's name, which the parser skips. Checks run in a fixed order:
// syntax, help, version, more than one command, options without their command, then the operands
// of the one command given. The first failure is returned as a usage error, and nothing is printed
// or carried out here.
CommandLine parseCommandLine(const std::vector<std::string>& argv)
{
    QStringList arguments;
    for (const std::string& argument : argv)
        arguments << argumentText(argument);

    QCommandLineParser parser;
    // One dash or two, as Qt's own options are written: -platform, --help.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Navoki - ホームページのアドレス帳を管理して、ブラウザで開きます\n\n"
                       "起動画面のキー: Ctrl+O 開く、Ctrl+F アドレスの検索、Ctrl+L リンクの確認、\n"
                       "Ctrl+I ブックマークの取り込み、F2 編集部へ"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("この使い方を表示して終了します"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("バージョンを表示して終了します"));
    // The commands take no option value; their files arrive as positional arguments and are
    // counted per command further down.
    const QCommandLineOption import(QStringLiteral("import"),
                                    QStringLiteral("ブラウザのブックマークをアドレス帳に加えて終了します:\n"
                                                   "Navoki --import ブックマーク.html アドレス帳.txt\n"
                                                   "(HTML のほか Firefox の places.sqlite、\n"
                                                   "Chrome などの Bookmarks も読みます。\n"
                                                   "ファイルの代わりに --browsers が表示する名前\n"
                                                   "(firefox:default-release など) も指定できます)"));
    const QCommandLineOption browsers(QStringLiteral("browsers"),
                                      QStringLiteral("ブラウザのプロファイルごとのブックマークの\n"
                                                     "場所と件数を表示して終了します"));
    const QCommandLineOption exportOption(
        QStringLiteral("export"), QStringLiteral("アドレス帳をブックマーク (HTML) に書き出して終了します:\n"
                                                 "Navoki --export アドレス帳.txt ブックマーク.html\n"
                                                 "(ブックマーク.html に - を指定すると標準出力に書き出します)"));
    const QCommandLineOption verbose({QStringLiteral("v"), QStringLiteral("verbose")},
                                     QStringLiteral("--import で、取り込まなかったブックマークと理由を表示します"));
    const QCommandLineOption history(
        QStringLiteral("history"),
        QStringLiteral("アドレス帳の履歴 (変更の前の内容を残した版) を\n新しい順に表示して終了します:\n"
                       "Navoki --history アドレス帳.txt [番号]\n"
                       "(番号を指定すると、その版と今のアドレス帳とで\n違う行を表示します)"));
    const QCommandLineOption restore(
        QStringLiteral("restore"),
        QStringLiteral("アドレス帳を履歴の版の内容に戻して終了します:\n"
                       "Navoki --restore アドレス帳.txt [番号]\n"
                       "(番号は --history の番号。省くと 1、一番新しい版です。\n"
                       "戻す前の内容も新しい版になるので、\nもう一度 --restore すると元に戻ります)"));
    const QCommandLineOption check(
        QStringLiteral("check"),
        QStringLiteral("アドレス帳のリンクがまだ有効か確かめて、\n1行ずつ結果を表示して終了します:\n"
                       "Navoki --check アドレス帳.txt\n"
                       "(終了コード: 0 すべて有効、1 有効でない行がある、\n"
                       "2 エラー、3 ネットワークが使えない。\n"
                       "起動画面では Ctrl+L で「リンクの確認」を開きます)"));
    const QCommandLineOption tsv(QStringLiteral("tsv"), QStringLiteral("--check の結果をタブ区切りで出力します"));
    const QCommandLineOption since(QStringLiteral("since"),
                                   QStringLiteral("--check で、前回有効でなかった行と、\n"
                                                  "最後の確認から期間 (30d、12h など) が\n過ぎた行だけを確認します"),
                                   QStringLiteral("期間"));
    const QCommandLineOption connectTimeout(QStringLiteral("connect-timeout"),
                                            QStringLiteral("--check で、接続を待つ秒数 (既定 10)"),
                                            QStringLiteral("秒"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"), QStringLiteral("--check で、1回の確認にかける秒数 (既定 20)"), QStringLiteral("秒"));
    const QCommandLineOption merge(
        QStringLiteral("merge"),
        QStringLiteral("同期ソフトが作ったアドレス帳の競合コピーを、\nアドレス帳に統合して終了します:\n"
                       "Navoki --merge アドレス帳.txt [競合コピー.txt ...]\n"
                       "(競合コピーを省くと、見つかった競合コピーを\nすべて古い順に統合します。\n"
                       "統合した競合コピーは履歴に移ります)"));
    const QCommandLineOption conflicts(QStringLiteral("conflicts"),
                                       QStringLiteral("アドレス帳の競合コピーを古い順に表示して終了します:\n"
                                                      "Navoki --conflicts アドレス帳.txt"));
    const QCommandLineOption dryRun({QStringLiteral("n"), QStringLiteral("dry-run")},
                                    QStringLiteral("--merge で、何が変わるかを表示するだけで\n何も書き込みません"));
    const QCommandLineOption force(QStringLiteral("force"),
                                   QStringLiteral("--merge で、アドレス帳の 5 分の 1 を超える行、\n"
                                                  "または 100 を超える行がなくなる統合もします"));
    // The help text lists the options in the order they are added, so this order is what the user
    // sees.
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(import);
    parser.addOption(exportOption);
    parser.addOption(history);
    parser.addOption(restore);
    parser.addOption(check);
    parser.addOption(tsv);
    parser.addOption(since);
    parser.addOption(connectTimeout);
    parser.addOption(timeout);
    parser.addOption(browsers);
    parser.addOption(verbose);
    parser.addOption(merge);
    parser.addOption(conflicts);
    parser.addOption(dryRun);
    parser.addOption(force);
    // This feeds the help text alone. The parser doesn't limit the number of positional arguments,
    // so each command checks its own.
    parser.addPositionalArgument(QStringLiteral("アドレス帳"), QStringLiteral("起動してすぐに開くアドレス帳 (*.txt)"),
                                 QStringLiteral("[アドレス帳]"));
    // Qt's own options are declared so that the parser doesn't refuse them as unknown. Those with
    // a value must take it along: for "-platform xcb", "xcb" would otherwise be left over as a
    // book.
    for (const char* name : kQtOptionsWithValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : kQtFlags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    // parse() reports failure where process() would print and exit by itself. The error text can
    // quote an argument, so it is escaped.
    if (!parser.parse(arguments))
        return usageError(terminalText(parser.errorText()));
    if (parser.isSet(help)) {
        // Qt's usage line names the program by the path it was started
        // with; name it as it is typed instead.
        QString text = parser.helpText();
        // Without an application object the argument list is empty and the text stays as Qt wrote
        // it. The replacement is confined to the first line, where the usage stands.
        const QString started = QCoreApplication::arguments().value(0);
        const qsizetype at = started.isEmpty() ? -1 : text.indexOf(started);
        if (at >= 0 && at < text.indexOf(QLatin1Char('\n')))
            text.replace(at, started.size(), QFileInfo(arguments.value(0)).fileName());
        return printing(0, alignedHelp(text));
    }
    if (parser.isSet(version))
        return printing(0, QStringLiteral("Navoki " NAVOKI_VERSION));

    const QStringList books = parser.positionalArguments();
    QStringList commands;
    // Collects the commands given so that two of them are refused by name. They are named in the
    // order of this list, not as typed.
    for (const QCommandLineOption* option :
         {&import, &exportOption, &history, &restore, &check, &browsers, &merge, &conflicts}) {
        if (parser.isSet(*option))
            commands << QStringLiteral("--") + option->names().constFirst();
    }
    if (commands.size() > 1)
        return usageError(commands.at(0) + QStringLiteral(" と ") + commands.at(1) +
                          QStringLiteral(" は同時に指定できません"));
    if (!parser.isSet(import) && parser.isSet(verbose))
        return usageError(QStringLiteral("-v は --import といっしょに指定して下さい"));
    for (const QCommandLineOption* option : {&tsv, &since, &connectTimeout, &timeout})
        if (parser.isSet(*option) && !parser.isSet(check))
            return usageError(QStringLiteral("--") + option->names().constFirst() +
                              QStringLiteral(" は --check といっしょに指定して下さい"));
    if (parser.isSet(check)) {
        if (books.size() != 1)
            return usageError(QStringLiteral("--check にはｱﾄﾞﾚｽ帳を1つ指定して下さい"));
        CommandLine command;
        command.action = CommandLine::Action::Check;
        command.book = argumentBytes(books.at(0));
        command.tsv = parser.isSet(tsv);
        if (parser.isSet(since)) {
            const QString value = parser.value(since);
            static const QString units = QStringLiteral("smhd");
            static const long long seconds[] = {1, 60, 3600, 86400};
            // The position of the last character in `units` picks the factor; with no unit the
            // whole value is a number of days. "90m" gives 90 * 60 = 5400 seconds, and "45" gives
            // 45 * 86400 = 3888000.
            const qsizetype unit = value.isEmpty() ? -1 : units.indexOf(value.back());
            bool number = false;
            const long long count = (unit >= 0 ? value.chopped(1) : value).toLongLong(&number);
            // The order of the tests matters: an empty value fails as a number before front()
            // could read from it. A leading "+" is refused separately because toLongLong() accepts
            // it. The upper limit keeps the product small: 100000 days are 8640000000 seconds,
            // beyond 32 bits but well within long long.
            if (!number || count < 0 || value.front() == QLatin1Char('+') || count > 100000)
                return usageError(QStringLiteral("--since は 30d、12h、90m のように指定して下さい: ") +
                                  terminalText(value));
            command.sinceSeconds = count * seconds[unit >= 0 ? unit : 3];
        }
        // Pairs each option with the field it fills, so both share one check. An option not given
        // leaves its field at its default.
        for (const auto& [option, field] :
             {std::pair{&connectTimeout, &command.connectTimeoutMs}, std::pair{&timeout, &command.timeoutMs}}) {
            if (!parser.isSet(*option))
                continue;
            bool number = false;
            const double value = parser.value(*option).toDouble(&number);
            if (!number || !(value > 0) || value > 3600)
                return usageError(QStringLiteral("--") + option->names().constFirst() +
                                  QStringLiteral(" は 0 より大きい秒数で指定して下さい: ") +
                                  terminalText(parser.value(*option)));
            *field = static_cast<long>(value * 1000);
        }
        return command;
    }
    if (parser.isSet(browsers)) {
        if (!books.isEmpty())
            return usageError(QStringLiteral("--browsers にはﾌｧｲﾙを指定できません: ") +
                              terminalText(books.join(QLatin1Char(' '))));
        CommandLine command;
        command.action = CommandLine::Action::Browsers;
        return command;
    }
    if (!parser.isSet(merge) && (parser.isSet(dryRun) || parser.isSet(force)))
        return usageError((parser.isSet(dryRun) ? QStringLiteral("-n") : QStringLiteral("--force")) +
                          QStringLiteral(" は --merge といっしょに指定して下さい"));
    if (parser.isSet(merge) || parser.isSet(conflicts)) {
        const bool merging = parser.isSet(merge);
        // A merge needs the book and may name any number of copies after it; `copies` stays empty
        // when none is named. A listing takes the book alone, so the loop below adds nothing for
        // it.
        if (merging ? books.isEmpty() : books.size() != 1)
            return usageError(merging ? QStringLiteral("--merge にはｱﾄﾞﾚｽ帳と、統合する競合コピーを指定して下さい")
                                      : QStringLiteral("--conflicts にはｱﾄﾞﾚｽ帳を1つ指定して下さい"));
        CommandLine command;
        command.action = merging ? CommandLine::Action::Merge : CommandLine::Action::Conflicts;
        command.book = argumentBytes(books.at(0));
        for (qsizetype i = 1; i < books.size(); ++i)
            command.copies.push_back(argumentBytes(books.at(i)));
        command.dryRun = parser.isSet(dryRun);
        command.force = parser.isSet(force);
        return command;
    }
    if (parser.isSet(history) || parser.isSet(restore)) {
        const bool restoring = parser.isSet(restore);
        if (books.isEmpty() || books.size() > 2)
            return usageError(restoring ? QStringLiteral("--restore にはｱﾄﾞﾚｽ帳と、戻す版の番号を指定して下さい")
                                        : QStringLiteral("--history にはｱﾄﾞﾚｽ帳と、見る版の番号を指定して下さい"));
        CommandLine command;
        command.action = restoring ? CommandLine::Action::Restore : CommandLine::Action::History;
        // --history alone lists; --restore alone puts back the newest version.
        command.version = restoring ? 1 : 0;
        command.book = argumentBytes(books.at(0));
        if (books.size() == 2) {
            bool number = false;
            // A typed 0 is refused, so a version of 0 in the result means a history without a
            // number. The check of the first character turns away "+3", which toInt() would
            // accept, and comes last because front() needs a text that isn't empty.
            command.version = books.at(1).toInt(&number);
            if (!number || command.version < 1 || !books.at(1).front().isDigit())
                return usageError(QStringLiteral("版の番号は 1 以上の整数で指定して下さい: ") +
                                  terminalText(books.at(1)));
        }
        return command;
    }
    if (parser.isSet(import) || parser.isSet(exportOption)) {
        const bool importing = parser.isSet(import);
        if (books.size() != 2)
            return usageError(importing
                                  ? QStringLiteral("--import にはブックマークのファイルとｱﾄﾞﾚｽ帳を指定して下さい")
                                  : QStringLiteral("--export にはｱﾄﾞﾚｽ帳とブックマークのファイルを指定して下さい"));
        CommandLine command;
        command.action = importing ? CommandLine::Action::Import : CommandLine::Action::Export;
        // `from` is what is read and `to` what is written, in the order typed: bookmarks then book
        // for an import, book then bookmarks for an export. A lone "-" counts as a positional
        // argument and is passed on unchanged.
        command.from = argumentBytes(books.at(0));
        command.to = argumentBytes(books.at(1));
        command.verbose = parser.isSet(verbose);
        return command;
    }
    if (books.size() > 1)
        return usageError(QStringLiteral("ｱﾄﾞﾚｽ帳は1つだけ指定して下さい: ") +
                          terminalText(books.join(QLatin1Char(' '))));
    // No command was given, so the action keeps its default, and `book` stays as constructed
    // unless one was named.
    CommandLine command;
    if (!books.isEmpty())
        command.book = argumentBytes(books.constFirst());
    return command;
}

// Text with exit code 0 goes to standard output and errors to standard error, so redirected output
// doesn't mix with messages. The exit code is returned for the caller to end with.
int print(const CommandLine& command)
{
    std::FILE* out = command.exitCode == 0 ? stdout : stderr;
    std::fputs(command.text.toLocal8Bit().constData(), out);
    std::fflush(out);
    return command.exitCode;
}

}  // namespace navoki
