/*
 * Checks the links of one book and reports on them: the links are taken from the book's bytes, cut
 * down to those due if asked, checked, printed and remembered for later runs. The memory is loaded
 * before the check, because it decides what is due, and saved after the rows are printed. A run
 * without a usable network ends before both printing and saving, so earlier results stay as they
 * were.
 */
#include "bookmarks/check_command.h"

#include "bookmarks/command_support.h"
#include "linkcheck/link_memory.h"
#include "platform/command_line.h"
#include "platform/sjis.h"
#include "store/file_bytes.h"

#include <map>

namespace navoki {

namespace {

using linkcheck::LinkResult;
using linkcheck::Result;

const QString kNothingChecked = QStringLiteral("リンクを確認できませんでした");
const QString kOffline = QStringLiteral("どのサイトにも接続できません。ネットワークにつながっていないようです。"
                                        "結果は記録していません");
const QString kPortal = QStringLiteral("どのサイトも %1 に転送されます。ネットワークのログインページのようです。"
                                       "ログインしてからもう一度確認して下さい。結果は記録していません");
const QString kSummary = QStringLiteral("%1 行を確認しました");
const QString kSkipped = QStringLiteral("前回の確認で有効だった %1 行は確認しませんでした");
const QString kNotKept = QStringLiteral("結果を記録できませんでした: %1");
const QString kProgress = QStringLiteral("\r確認中 %1 / %2 ");

bool failed(Result result)
{
    // Any result but these three makes the exit code 1. A link that was not checked does not count
    // against the book.
    return result != Result::Works && result != Result::MovedForNow && result != Result::NotChecked;
}

QString shownUrl(const std::string& bytes)
{
    return terminalText(sjis::decode(bytes));
}

// The final URL came from a server: ASCII, or UTF-8 at most.
QString shownFinal(const std::string& bytes)
{
    return terminalText(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

void printRow(const LinkResult& r, bool tsv, QTextStream& out)
{
    // A dash stands for a missing status, so the column is never blank.
    const QString status = r.status > 0 ? QString::number(r.status) : QStringLiteral("-");
    if (tsv) {
        out << r.lineNumber << '\t' << linkcheck::keyOf(r.result) << '\t' << status << '\t' << shownUrl(r.url) << '\t'
            << shownFinal(r.finalUrl) << '\n';
        return;
    }
    // The number is padded to four places, so 7 is printed with three spaces before it. The three
    // strings then go in together in one pass, which leaves a %20 in a URL untouched.
    out << QStringLiteral("%1行目  %2  %3  %4")
               .arg(r.lineNumber, 4)
               .arg(QString::fromUtf8(linkcheck::labelOf(r.result)), status, shownUrl(r.url));
    if (!r.finalUrl.empty())
        out << QStringLiteral("  → ") << shownFinal(r.finalUrl);
    if (!r.reason.empty())
        out << QStringLiteral("  (") << terminalText(QString::fromStdString(r.reason)) << ')';
    out << '\n';
}

}  // namespace

std::string urlAsUtf8(std::string_view bytes)
{
    return sjis::decode(bytes).toUtf8().toStdString();
}

int runCheck(const std::string& bookPath, const CheckCommandOptions& options, const linkcheck::CheckOptions& check,
             QTextStream& out, QTextStream& err)
{
    // Set just before each return the command itself chooses. If it is still false afterwards, the
    // code came from the guard: a book that cannot be read gives kCommandFailed there, which the
    // last line turns into kCheckError, while other codes, such as the one for memory running out,
    // pass unchanged.
    bool ran = false;
    const int code = guarded(err, kNothingChecked, [&] {
        const std::string bytes = onFile(bookPath, [&] { return readFileBytes(bookPath); });
        std::vector<linkcheck::LinkLine> links = linkcheck::linksOfBook(bytes);
        linkcheck::LinkMemory memory(linkcheck::LinkMemory::fileFor(bookPath));
        memory.load();
        // One time serves the whole run: it decides which links are due and is stored with every
        // result, however long the check takes.
        const std::int64_t now = linkcheck::secondsNow();
        // Counted before the list is cut down, for the line about skipped links: 12 links with 5
        // due give 7 skipped.
        const std::size_t all = links.size();
        if (options.since)
            links = memory.due(links, now, *options.since);

        linkcheck::CheckOptions settings = check;
        // A converter given by the caller is kept.
        if (!settings.urlToUtf8)
            settings.urlToUtf8 = urlAsUtf8;
        linkcheck::LinkChecker checker(settings);
        // The callback only shows progress. Rows wait for the report, since its outcome decides
        // whether the results count at all.
        const linkcheck::CheckReport report =
            checker.run(links, [&](const LinkResult&, std::size_t done, std::size_t total) {
                if (options.progress) {
                    err << kProgress.arg(done).arg(total);
                    // The progress text has no line end, so it is flushed by hand; its leading \r
                    // makes each one overwrite the last.
                    err.flush();
                }
            });
        if (options.progress && !links.empty())
            err << "\r\x1b[K";
        if (report.outcome == linkcheck::Outcome::Offline || report.outcome == linkcheck::Outcome::CaptivePortal) {
            err << "Navoki: " << terminalText(bookPath) << ": "
                << (report.outcome == linkcheck::Outcome::Offline ? kOffline
                                                                  : kPortal.arg(shownFinal(report.portalUrl)))
                << Qt::endl;
            ran = true;
            return kCheckNoNetwork;
        }

        if (options.tsv)
            out << "line\tresult\tstatus\turl\tfinal_url\n";
        // Being a map, it lists the counts in the order of the Result values, not in the order the
        // results turned up.
        std::map<Result, int> counts;
        bool someFailed = false;
        for (const LinkResult& r : report.results) {
            printRow(r, options.tsv, out);
            ++counts[r.result];
            someFailed = someFailed || failed(r.result);
            memory.remember(r, now);
        }
        // With tsv the summary goes to the other stream, so the rows are pushed out first to come
        // before it.
        out.flush();
        QTextStream& summary = options.tsv ? err : out;
        QString line = kSummary.arg(report.results.size());
        for (const auto& [result, count] : counts)
            line += QStringLiteral("、%1 %2").arg(QString::fromUtf8(linkcheck::labelOf(result))).arg(count);
        summary << line << Qt::endl;
        if (links.size() < all)
            summary << kSkipped.arg(all - links.size()) << Qt::endl;
        try {
            memory.save();
        } catch (const IoError& e) {
            // Handled here because the guard would say that nothing was checked, although the rows
            // are already printed. This code also takes the place of the one for failed links.
            err << "Navoki: " << kNotKept.arg(terminalText(std::string_view(e.terminalText()))) << Qt::endl;
            ran = true;
            return kCheckError;
        }
        ran = true;
        return someFailed ? kCheckSomeFailed : 0;
    });
    // The guard's plain failure is 1, which here means "some lines do not work".
    return !ran && code == kCommandFailed ? kCheckError : code;
}

}  // namespace navoki
