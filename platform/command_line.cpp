#include "platform/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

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
const char* const kQtFlags[] = {"reverse", "sync", "nograb", "dograb", "widgetcount", "testability"};

CommandLine printing(int exitCode, const QString& text)
{
    CommandLine command;
    command.action = CommandLine::Action::Print;
    command.exitCode = exitCode;
    command.text = text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n');
    return command;
}

CommandLine usageError(const QString& why)
{
    return printing(1, QStringLiteral("Navoki: ") + why + QStringLiteral("\nNavoki --help で使い方を表示します"));
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    // One dash or two, as Qt's own options are written: -platform, --help.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral("Navoki - ホームページのアドレス帳を管理して、ブラウザで開きます"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("この使い方を表示して終了します"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("ﾊﾞｰｼﾞｮﾝを表示して終了します"));
    const QCommandLineOption import(QStringLiteral("import"),
                                    QStringLiteral("ブラウザのブックマーク (HTML) をｱﾄﾞﾚｽ帳に追加して終了します:\n"
                                                   "Navoki --import ブックマーク.html ｱﾄﾞﾚｽ帳.txt"));
    const QCommandLineOption exportOption(
        QStringLiteral("export"), QStringLiteral("ｱﾄﾞﾚｽ帳をブラウザのブックマーク (HTML) に書き出して終了します:\n"
                                                 "Navoki --export ｱﾄﾞﾚｽ帳.txt ブックマーク.html"));
    const QCommandLineOption verbose({QStringLiteral("v"), QStringLiteral("verbose")},
                                     QStringLiteral("--import で、取り込まなかったブックマークとその理由を表示します"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(import);
    parser.addOption(exportOption);
    parser.addOption(verbose);
    parser.addPositionalArgument(QStringLiteral("ｱﾄﾞﾚｽ帳"), QStringLiteral("起動してすぐに開くｱﾄﾞﾚｽ帳 (*.txt)"),
                                 QStringLiteral("[ｱﾄﾞﾚｽ帳]"));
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

    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        // Qt's usage line names the program by the path it was started
        // with; name it as it is typed instead.
        QString text = parser.helpText();
        const QString started = QCoreApplication::arguments().value(0);
        const qsizetype at = started.isEmpty() ? -1 : text.indexOf(started);
        if (at >= 0 && at < text.indexOf(QLatin1Char('\n')))
            text.replace(at, started.size(), QFileInfo(arguments.value(0)).fileName());
        return printing(0, text);
    }
    if (parser.isSet(version))
        return printing(0, QStringLiteral("Navoki " NAVOKI_VERSION));

    const QStringList books = parser.positionalArguments();
    if (parser.isSet(import) && parser.isSet(exportOption))
        return usageError(QStringLiteral("--import と --export は同時に指定できません"));
    if (parser.isSet(import) || parser.isSet(exportOption)) {
        const bool importing = parser.isSet(import);
        if (books.size() != 2)
            return usageError(importing
                                  ? QStringLiteral("--import にはブックマークのファイルとｱﾄﾞﾚｽ帳を指定して下さい")
                                  : QStringLiteral("--export にはｱﾄﾞﾚｽ帳とブックマークのファイルを指定して下さい"));
        if (!importing && parser.isSet(verbose))
            return usageError(QStringLiteral("-v は --import といっしょに指定して下さい"));
        CommandLine command;
        command.action = importing ? CommandLine::Action::Import : CommandLine::Action::Export;
        command.from = books.at(0);
        command.to = books.at(1);
        command.verbose = parser.isSet(verbose);
        return command;
    }
    if (parser.isSet(verbose))
        return usageError(QStringLiteral("-v は --import といっしょに指定して下さい"));
    if (books.size() > 1)
        return usageError(QStringLiteral("ｱﾄﾞﾚｽ帳は1つだけ指定して下さい: ") + books.join(QLatin1Char(' ')));
    CommandLine command;
    if (!books.isEmpty())
        command.book = books.constFirst();
    return command;
}

int print(const CommandLine& command)
{
    std::FILE* out = command.exitCode == 0 ? stdout : stderr;
    std::fputs(command.text.toLocal8Bit().constData(), out);
    std::fflush(out);
    return command.exitCode;
}

}  // namespace navoki
