#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace navoki::linkcheck {

// What a check found out about one line's URL.
enum class Result {
    Works,             // 2xx
    MovedForGood,      // 301 or 308 on the way to a working page: the final URL replaces it
    MovedForNow,       // 302, 303 or 307 on the way: counts as working
    Gone,              // 404, 410 (and the other 4xx the site does not refuse)
    Refused,           // 401, 403, 429: may be working; the site refuses checks
    ServerError,       // 5xx, and redirects that loop or never end
    TimedOut,          // no answer in time, twice
    NameNotFound,      // the host name did not resolve
    CannotConnect,     // refused, reset, or no route
    CertificateError,  // TLS: the certificate or the handshake failed
    BadUrl,            // not a URL, or a redirect to a scheme that is not checked
    NotChecked,        // another scheme, or a URL with a password
};

// Whether the result means the link can still be used.
bool worksStill(Result result);

// A line of the book that holds a URL, as it was read for the check.
struct LinkLine {
    int lineNumber = 0;  // 1-based, in the whole book
    std::string line;    // the line's bytes, to find it again before changing it
    std::string title;   // the title field's bytes (Shift-JIS)
    std::string url;     // the URL field's bytes, blanks around it taken off
};

// Every line of a book's bytes (up to its first Ctrl-Z, past the 100th too)
// whose URL field is not empty.
std::vector<LinkLine> linksOfBook(std::string_view bookBytes);

struct LinkResult {
    int lineNumber = 0;
    std::string line;
    std::string url;
    Result result = Result::NotChecked;
    long status = 0;       // the last HTTP status, 0 when none came
    std::string finalUrl;  // where redirects ended, when there were any
    std::string reason;    // a few words (UTF-8) for what the result alone does not say
};

enum class Outcome {
    Finished,       // every line has its result
    Stopped,        // stopped on request: the results found so far
    Offline,        // nothing could be reached: no result marks the book dead
    CaptivePortal,  // every host redirected to one page (a login page)
};

struct CheckReport {
    Outcome outcome = Outcome::Finished;
    std::vector<LinkResult> results;  // in the book's order
    std::string portalUrl;            // CaptivePortal: where every host sent the check
};

struct CheckOptions {
    std::chrono::milliseconds connectTimeout{10'000};
    std::chrono::milliseconds totalTimeout{20'000};
    int maxTransfers = 16;                     // at once, overall
    int maxPerHost = 2;                        // at once, to one host
    std::chrono::milliseconds hostPause{100};  // between the starts of two requests to one host
    std::chrono::milliseconds retryAfterCap{60'000};
    std::chrono::milliseconds retryDefault{1'000};  // 429 or 503 without a Retry-After
    int maxRedirects = 10;
    std::size_t maxBodyBytes = 64 * 1024;  // what a GET reads at most
    // Offline: this many hosts failed by name or route, and none answered.
    std::size_t offlineHosts = 8;
    // Captive portal: the first answers of this many hosts all redirected to one page.
    std::size_t portalHosts = 3;
    std::string userAgent;  // empty: "Navoki/<version>"
    // Turns a URL's bytes into UTF-8 (the book is Shift-JIS); none: taken as they are.
    std::function<std::string(std::string_view)> urlToUtf8;
    // Extra certificate authorities (a PEM file), for tests; empty: the system's.
    std::string caFile;
};

// Called, on the checking thread, as each line's result is known.
using Progress = std::function<void(const LinkResult& result, std::size_t done, std::size_t total)>;

// The checker: libcurl's multi interface, one thread, many requests at once.
class LinkChecker {
public:
    explicit LinkChecker(CheckOptions options = {});

    // Checks `links`; returns when all are done, on stop(), or when the
    // network turns out unreachable or captive.
    CheckReport run(const std::vector<LinkLine>& links, const Progress& progress = {});

    // Asks a running check to stop soon; from any thread.
    void stop() { stopping_ = true; }
    bool stopping() const { return stopping_; }

private:
    CheckOptions options_;
    std::atomic<bool> stopping_{false};
};

// The user agent sent: "Navoki/<version>".
std::string userAgent();

// The label shown for a result (UTF-8, Japanese).
const char* labelOf(Result result);
// A stable name for files and tab-separated output.
const char* keyOf(Result result);
// The result a key names; false when it names none.
bool resultOfKey(std::string_view key, Result& result);

}  // namespace navoki::linkcheck
