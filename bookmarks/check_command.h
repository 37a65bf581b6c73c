#pragma once

#include "linkcheck/link_check.h"

#include <QTextStream>

#include <chrono>
#include <optional>
#include <string>

namespace navoki {

inline constexpr int kCheckSomeFailed = 1;  // some lines do not work
inline constexpr int kCheckError = 2;       // the book could not be read, or the results not kept
inline constexpr int kCheckNoNetwork = 3;   // nothing reachable, or a captive portal: nothing judged

struct CheckCommandOptions {
    bool tsv = false;
    // Check again only what did not work, or was checked longer ago than this.
    std::optional<std::chrono::seconds> since;
    // Progress on `err`: only when it is a terminal.
    bool progress = false;
};

// `Navoki --check BOOK.txt`: checks every link of the book (every line up to
// its first Ctrl-Z) and prints one line per checked line: number, result,
// status, URL, final URL; then a summary. With `tsv`, a header and one
// tab-separated row per line on `out`, the summary on `err`. Keeps the
// results per book in the state folder; never changes the book. Exit code 0
// when every checked line works, 1 when some do not, 2 for an error (8 when
// memory ran out), 3 when the network could not be used.
int runCheck(const std::string& bookPath, const CheckCommandOptions& options, const linkcheck::CheckOptions& check,
             QTextStream& out, QTextStream& err);

// A link's URL bytes (Shift-JIS) as UTF-8, for the request.
std::string urlAsUtf8(std::string_view bytes);

}  // namespace navoki
