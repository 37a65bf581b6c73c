/*
 * Pulls the URLs out of a book and settles one result for each, over the network where the URL is
 * plain http or https. linksOfBook makes the list and LinkChecker::run hands it to a Run, which
 * settles at once what needs no request and makes jobs of the rest. A job waits in its host's
 * queue, gets a libcurl handle when the limits allow, and comes back through collect to answered,
 * which finishes it or queues it again for a retry, a GET or a redirect. A Run works on the
 * calling thread; other threads reach it through the stop flag.
 */
#include "linkcheck/link_check.h"

#include "store/book_text.h"
#include "store/entry_line.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#ifndef NAVOKI_VERSION
#define NAVOKI_VERSION "0"
#endif

namespace navoki::linkcheck {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's global setup has to precede its other calls. call_once lets several checkers be built,
// on different threads too, with one setup for the process.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The result is a view into the caller's bytes and lives no longer than they do. Blanks inside the
// text stay; text made of blanks alone becomes empty, which linksOfBook takes as no URL.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Changes A to Z alone, whatever the locale, so the bytes of a host name outside ASCII pass
// through as they are.
std::string lowered(std::string_view text)
{
    std::string low(text);
    for (char& c : low)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return low;
}

// The scheme before the first ':', lower case; empty when there is none.
std::string schemeOf(std::string_view url)
{
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isAlpha(url[0]))
        return {};
    // "a/b:c" has no scheme, since '/' cannot stand in one. "host:80" does read as the scheme
    // "host", so prepare reports it as NotChecked and not as BadUrl.
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = url[i];
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return {};
    }
    return lowered(url.substr(0, colon));
}

// Bytes outside printable ASCII, and blanks, written as %XX everywhere but in
// the host (which libcurl turns into its IDN form itself).
std::string escapedUrl(std::string_view url)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::size_t authority = url.find("//");
    // For "//h/a b" the host runs from 2 up to 3, and the blank at 5 becomes %20. Without "//" the
    // host range starts at 0.
    const std::size_t hostStart = authority == std::string_view::npos ? 0 : authority + 2;
    std::size_t hostEnd = url.find_first_of("/?#", hostStart);
    if (hostEnd == std::string_view::npos)
        hostEnd = url.size();
    std::string out;
    out.reserve(url.size());
    for (std::size_t i = 0; i < url.size(); ++i) {
        const auto b = static_cast<unsigned char>(url[i]);
        const bool inHost = i >= hostStart && i < hostEnd;
        // '%' is 0x25 and passes, so escapes already in the URL are not escaped twice. A byte 0xE3
        // in the path is written from its two halves, 14 and 3, as %E3.
        if ((b > 0x20 && b < 0x7F) || (inHost && b >= 0x80)) {
            out += static_cast<char>(b);
            continue;
        }
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

// hasPassword and ok are set independently: a URL with a password can parse well. prepare and
// answered therefore test hasPassword before ok.
struct ParsedUrl {
    std::string url;  // as requested: no user name
    std::string host;
    bool hasPassword = false;
    bool ok = false;
};

ParsedUrl parseUrl(const std::string& url)
{
    ParsedUrl parsed;
    // The deleter frees the handle on every return path. The strings curl_url_get hands out are
    // separate allocations, so each is copied and then released with curl_free.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return parsed;
    char* part = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_PASSWORD, &part, 0) == CURLUE_OK) {
        parsed.hasPassword = true;
        curl_free(part);
    }
    if (curl_url_get(handle.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK)
        return parsed;
    parsed.host = lowered(part);
    curl_free(part);
    if (parsed.host.empty())
        return parsed;
    // A user name alone would still go out as basic authentication.
    curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
    // Read back after the user name and password are cleared, so this is the address as libcurl
    // puts it together. Requests and the visited set both use this form. ok is set last, so an
    // early return reads as failure.
    if (curl_url_get(handle.get(), CURLUPART_URL, &part, 0) != CURLUE_OK)
        return parsed;
    parsed.url = part;
    curl_free(part);
    parsed.ok = true;
    return parsed;
}

// One link on its way: the request it is at, and what the earlier ones said.
struct Job {
    // Index into links_ and results_. It can differ from the job's own index in jobs_, because
    // links settled in prepare get no job.
    std::size_t link = 0;
    // Host of the line's own URL. It stays put while host follows the redirects, and firstAnswer
    // counts hosts by it.
    std::string originHost;
    std::string url;
    std::string host;
    bool get = false;
    int redirects = 0;
    // Set by a hop other than 301 or 308 and not cleared again: a 301 followed by a 302 ends as
    // MovedForNow.
    bool temporaryHop = false;
    // This flag and retriedBusy belong to the current address and are cleared at each redirect, so
    // each hop has one retry of either kind.
    bool retriedTimeout = false;
    bool retriedBusy = false;
    bool firstAnswerSeen = false;
    std::set<std::string> visited;
    Clock::time_point notBefore{};
};

// Held through a unique_ptr in transfers_, so the address given to CURLOPT_WRITEDATA stays good
// when the table grows.
struct Transfer {
    CURL* easy = nullptr;
    std::size_t job = 0;
    std::size_t body = 0;
    std::size_t maxBody = 0;
};

std::size_t countBody(char*, std::size_t size, std::size_t count, void* data)
{
    auto* transfer = static_cast<Transfer*>(data);
    transfer->body += size * count;
    // Returning less than was handed over ends the transfer: the status is
    // known, and the rest of a large page is not needed.
    return transfer->body > transfer->maxBody ? 0 : size * count;
}

// waiting holds indexes into jobs_. startWaiting raises active and collect lowers it again;
// nextStart is the earliest moment the host may get another request.
struct HostState {
    std::deque<std::size_t> waiting;
    int active = 0;
    Clock::time_point nextStart{};
};

// Picks out the failures that may mean there is no network at all. A refused connection
// (ECONNREFUSED) is not one of them, since something replied.
bool isUnreachable(Result result, long osErrno)
{
    return result == Result::NameNotFound ||
           (result == Result::CannotConnect &&
            (osErrno == ENETUNREACH || osErrno == EHOSTUNREACH || osErrno == ENETDOWN));
}

Result resultOfError(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return Result::TimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Result::NameNotFound;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return Result::CertificateError;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return Result::BadUrl;
    // Takes in refused connections, broken reads and writes, empty answers and whatever else is
    // not listed; reasonOf tells them apart.
    default: return Result::CannotConnect;
    }
}

// A few words on a failure that its result alone does not tell.
std::string reasonOf(CURLcode code, long osErrno)
{
    // The reason stays empty where the result's label says enough. A failed proxy lookup is not
    // listed, so it shows as code 5 in the default text, although its result is NameNotFound.
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        if (osErrno == ECONNREFUSED)
            return "接続を拒否されました";
        if (osErrno == ENETUNREACH || osErrno == EHOSTUNREACH || osErrno == ENETDOWN)
            return "ネットワークに届きません";
        return {};
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: return "接続を切られました";
    case CURLE_PEER_FAILED_VERIFICATION: return "証明書を確かめられません";
    case CURLE_SSL_CONNECT_ERROR: return "TLS の接続に失敗しました";
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_COULDNT_RESOLVE_HOST: return {};
    default: return "通信のエラー (" + std::to_string(static_cast<int>(code)) + ")";
    }
}

Result resultOfStatus(long status)
{
    // answered handles a 3xx that names a target before coming here, so one seen here has none,
    // such as a 304, and counts as working. 403 is taken out below before the rest of the 4xx,
    // such as 404 and 410, fall through to Gone.
    if (status >= 200 && status < 400)
        return Result::Works;
    if (status == 401 || status == 403 || status == 429)
        return Result::Refused;
    if (status >= 500)
        return Result::ServerError;
    return Result::Gone;
}

// Where a first answer sent the check when it sent it to another host: the
// page without its query, which a login page fills with where one came from.
std::string portalTargetOf(const std::string& redirect, const std::string& fromHost)
{
    const ParsedUrl target = parseUrl(redirect);
    // A move within the same host, such as from http to https, says nothing about a portal. The
    // empty string stands for "no sign of one" in firstAnswer.
    if (!target.ok || target.host == fromHost)
        return {};
    std::string page = target.url;
    const std::size_t query = page.find_first_of("?#");
    if (query != std::string::npos)
        page.resize(query);
    return page;
}

// Good for one call of go(), which moves the report out and does not reset the counters. The
// options, stop flag, links and progress function are held by reference and must outlive it.
class Run {
public:
    Run(const CheckOptions& options, const std::atomic<bool>& stopping, const std::vector<LinkLine>& links,
        const Progress& progress)
        : options_(options), stopping_(stopping), links_(links), progress_(progress)
    {
        multi_ = curl_multi_init();
        userAgent_ = options_.userAgent.empty() ? userAgent() : options_.userAgent;
    }
    ~Run()
    {
        // A stop, an offline finding or a portal leaves transfers in flight. Each easy handle has
        // to leave the multi handle before it is cleaned up, and the Transfer it writes to is a
        // member, destroyed after this body.
        for (auto& [easy, transfer] : transfers_) {
            curl_multi_remove_handle(multi_, easy);
            curl_easy_cleanup(easy);
        }
        curl_multi_cleanup(multi_);
    }

    CheckReport go()
    {
        results_.resize(links_.size());
        done_.assign(links_.size(), false);
        // prepare may finish links at once, so finished_ can already equal the number of links and
        // the loop below then does not run.
        for (std::size_t i = 0; i < links_.size(); ++i)
            prepare(i);
        while (finished_ < links_.size() && report_.outcome == Outcome::Finished) {
            // Looked at once a round. The wait at the end of a round is at most 50 ms, which
            // bounds how long a stop goes unseen there.
            if (stopping_) {
                report_.outcome = Outcome::Stopped;
                break;
            }
            wakeDelayed();
            startWaiting();
            int running = 0;
            curl_multi_perform(multi_, &running);
            collect();
            if (finished_ >= links_.size() || report_.outcome != Outcome::Finished)
                break;
            // Slots freed by the transfers just done are filled before the
            // wait, not after it.
            wakeDelayed();
            // New handles do nothing until curl_multi_perform runs, so the loop goes round again
            // before it waits on sockets.
            if (startWaiting())
                continue;
            curl_multi_poll(multi_, nullptr, 0, pollMillis(), nullptr);
        }
        // Links finish in whatever order the answers come; walking by index restores the book's
        // order. After an early end, links without a result are left out.
        for (std::size_t i = 0; i < links_.size(); ++i)
            if (done_[i])
                report_.results.push_back(results_[i]);
        return std::move(report_);
    }

private:
    // Each link leaves here either finished or as one queued job. go() counts on that: a link with
    // neither would keep its loop from ending.
    void prepare(std::size_t index)
    {
        const LinkLine& link = links_[index];
        LinkResult& result = results_[index];
        result.lineNumber = link.lineNumber;
        result.line = link.line;
        result.url = link.url;
        const std::string scheme = schemeOf(link.url);
        if (scheme.empty()) {
            finish(index, Result::BadUrl, 0, "スキーム (http:// など) がありません");
            return;
        }
        if (scheme != "http" && scheme != "https") {
            finish(index, Result::NotChecked, 0, "http と https のほかは確認しません");
            return;
        }
        // Converted before escaping, so the %XX escapes carry UTF-8 bytes. The other way round
        // they would hold the book's own encoding.
        const std::string utf8 = options_.urlToUtf8 ? options_.urlToUtf8(link.url) : link.url;
        const ParsedUrl parsed = parseUrl(escapedUrl(utf8));
        if (parsed.hasPassword) {
            finish(index, Result::NotChecked, 0, "パスワードを含むアドレスは送らないので確認しません");
            return;
        }
        if (!parsed.ok) {
            finish(index, Result::BadUrl, 0, {});
            return;
        }
        Job job;
        job.link = index;
        job.originHost = parsed.host;
        job.url = parsed.url;
        job.host = parsed.host;
        // The starting address counts as visited, so a redirect back to it is taken as a loop.
        job.visited.insert(parsed.url);
        jobs_.push_back(std::move(job));
        queue(jobs_.size() - 1);
    }

    // Takes an index into jobs_. A job whose notBefore is still ahead goes to delayed_ and holds
    // no slot of its host meanwhile; others join the end of the host's queue.
    void queue(std::size_t job)
    {
        const Job& j = jobs_[job];
        if (j.notBefore > Clock::now()) {
            delayed_.push_back(job);
            return;
        }
        HostState& host = hosts_[j.host];
        host.waiting.push_back(job);
    }

    void wakeDelayed()
    {
        const auto now = Clock::now();
        for (auto it = delayed_.begin(); it != delayed_.end();) {
            if (jobs_[*it].notBefore <= now) {
                // A retry that has sat out its delay goes ahead of the host's other waiting lines.
                hosts_[jobs_[*it].host].waiting.push_front(*it);
                it = delayed_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Starts what the limits allow, from the host with the most lines still
    // waiting: a host's lines left to the end would run two at a time only.
    bool startWaiting()
    {
        // Read once per call. With a pause above zero, a host just served has its nextStart after
        // this moment and is passed over, so it starts one request per call. With queues of 5 and
        // 3, the first host gets the first slot and the second the next.
        const auto now = Clock::now();
        bool any = false;
        while (static_cast<int>(transfers_.size()) < options_.maxTransfers) {
            HostState* best = nullptr;
            for (auto it = hosts_.begin(); it != hosts_.end();) {
                HostState& host = it->second;
                // An idle host is forgotten only when its pause is over; dropped sooner, it would
                // come back with a fresh nextStart and skip the pause. Erasing here leaves best
                // valid: it points at a host with lines waiting, and erasing from a std::map does
                // not move the others.
                if (host.waiting.empty() && host.active == 0 && host.nextStart <= now) {
                    it = hosts_.erase(it);
                    continue;
                }
                if (!host.waiting.empty() && host.active < options_.maxPerHost && host.nextStart <= now &&
                    (!best || host.waiting.size() > best->waiting.size()))
                    best = &host;
                ++it;
            }
            if (!best)
                break;
            const std::size_t job = best->waiting.front();
            best->waiting.pop_front();
            ++best->active;
            best->nextStart = now + options_.hostPause;
            start(job);
            any = true;
        }
        return any;
    }

    long pollMillis() const
    {
        // Woken by the sockets; no later than the next host pause or retry
        // comes due, nor than a stop request needs.
        auto wait = std::chrono::milliseconds(50);
        const auto now = Clock::now();
        const auto consider = [&](Clock::time_point at) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - now);
            // The cast drops fractions, so 0.4 ms left would be a wait of 0 and the loop would
            // spin; hence the floor of 1 ms. A host due in 30 ms gives 30, one due in 300 ms
            // leaves the 50.
            wait = std::min(wait, std::max(left, std::chrono::milliseconds(1)));
        };
        // With all slots taken nothing could start, so a pause running out is no reason to wake.
        if (static_cast<int>(transfers_.size()) < options_.maxTransfers) {
            for (const auto& [name, host] : hosts_)
                if (!host.waiting.empty() && host.active < options_.maxPerHost)
                    consider(host.nextStart);
            for (std::size_t job : delayed_)
                consider(jobs_[job].notBefore);
        }
        return static_cast<long>(wait.count());
    }

    void start(std::size_t job)
    {
        const Job& j = jobs_[job];
        CURL* easy = curl_easy_init();
        auto transfer = std::make_unique<Transfer>();
        transfer->easy = easy;
        transfer->job = job;
        transfer->maxBody = options_.maxBodyBytes;
        curl_easy_setopt(easy, CURLOPT_URL, j.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // Redirects come back to answered, which has to see each hop: it checks the target, looks
        // for loops and tells lasting moves from passing ones.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.totalTimeout.count()));
        curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent_.c_str());
        // Asks with HEAD first, which brings no body; answered switches the job to GET when the
        // reply to HEAD is doubtful.
        curl_easy_setopt(easy, CURLOPT_NOBODY, j.get ? 0L : 1L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &countBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_NONE);
        if (!options_.caFile.empty())
            curl_easy_setopt(easy, CURLOPT_CAINFO, options_.caFile.c_str());
        // No cookie engine (CURLOPT_COOKIEFILE is never set), and the proxy
        // settings are left to libcurl, which reads http_proxy, https_proxy
        // and no_proxy from the environment.
        curl_multi_add_handle(multi_, easy);
        transfers_.emplace(easy, std::move(transfer));
    }

    void collect()
    {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* easy = message->easy_handle;
            const CURLcode code = message->data.result;
            auto found = transfers_.find(easy);
            if (found == transfers_.end())
                continue;
            const std::size_t job = found->second->job;
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            long osErrno = 0;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
            curl_off_t retryAfter = -1;
            if (curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retryAfter) != CURLE_OK)
                retryAfter = -1;
            char* redirect = nullptr;
            curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirect);
            // The string belongs to the easy handle, so it is copied before the cleanup below. The
            // message does not outlast curl_multi_remove_handle either, which is why its fields
            // were read out first.
            const std::string redirectUrl = redirect ? redirect : "";
            curl_multi_remove_handle(multi_, easy);
            curl_easy_cleanup(easy);
            transfers_.erase(found);
            // The slot goes back before answered runs, because answered may change the job's host
            // to a redirect's target. The entry is still there: startWaiting keeps hosts that have
            // active transfers.
            auto host = hosts_.find(jobs_[job].host);
            if (host != hosts_.end())
                --host->second.active;
            answered(job, code, status, osErrno, retryAfter, redirectUrl);
            if (report_.outcome != Outcome::Finished)
                return;
        }
    }

    void answered(std::size_t jobIndex, CURLcode code, long status, long osErrno, curl_off_t retryAfter,
                  const std::string& redirect)
    {
        Job& job = jobs_[jobIndex];
        // A GET cut off after its first 64 KB answered all the same.
        const bool gotStatus = status > 0;
        // An HTTP status outranks the curl code: a transfer that times out in the middle of the
        // page is judged by its status. Without one, a first timeout is tried again and other
        // errors end the job.
        if (!gotStatus) {
            const Result result = resultOfError(code);
            if (result == Result::TimedOut && !job.retriedTimeout) {
                job.retriedTimeout = true;
                queue(jobIndex);
                return;
            }
            // Failures other than a missing name or route count as contact with the network, and
            // one of them rules out Offline for the rest of the run.
            if (isUnreachable(result, osErrno))
                unreachableHosts_.insert(job.host);
            else
                reached_ = true;
            finish(job.link, result, 0, reasonOf(code, osErrno), job);
            checkOffline();
            return;
        }
        reached_ = true;
        // Has to come before the redirect handling below, which changes job.host. If this answer
        // settles that there is a portal, the link stays without a result.
        if (!job.firstAnswerSeen) {
            job.firstAnswerSeen = true;
            firstAnswer(job, status, redirect);
            if (report_.outcome != Outcome::Finished)
                return;
        }
        // Some servers answer HEAD with these although the page exists, so GET has the last word.
        // With get set, the same status falls through to the steps below.
        if (!job.get && (status == 400 || status == 403 || status == 404 || status == 405 || status == 501)) {
            job.get = true;
            queue(jobIndex);
            return;
        }
        if ((status == 429 || status == 503) && !job.retriedBusy) {
            job.retriedBusy = true;
            auto wait = retryAfter >= 0 ? std::chrono::milliseconds(retryAfter * 1000) : options_.retryDefault;
            // The wait is capped: a Retry-After of 120 makes 120,000 ms, cut to 60,000 under the
            // default options. queue then parks the job in delayed_ until that moment.
            job.notBefore = Clock::now() + std::min(wait, options_.retryAfterCap);
            queue(jobIndex);
            return;
        }
        if (status >= 300 && status < 400 && !redirect.empty()) {
            const std::string scheme = schemeOf(redirect);
            if (scheme != "http" && scheme != "https") {
                finish(job.link, Result::BadUrl, status, "http と https のほかへの転送です", job, redirect);
                return;
            }
            const ParsedUrl next = parseUrl(redirect);
            if (next.hasPassword) {
                finish(job.link, Result::NotChecked, status, "転送先がパスワードを含むので確認しません", job, redirect);
                return;
            }
            if (!next.ok) {
                finish(job.link, Result::BadUrl, status, "転送先のアドレスが正しくありません", job, redirect);
                return;
            }
            // Both sides are in parseUrl's form. A page that leads to a second one and back again
            // ends here as ServerError.
            if (job.visited.count(next.url)) {
                finish(job.link, Result::ServerError, status, "転送がループしています", job, next.url);
                return;
            }
            // With the default of 10, ten redirects are followed and the eleventh ends the check.
            if (job.redirects >= options_.maxRedirects) {
                finish(job.link, Result::ServerError, status, "転送が多すぎます", job, next.url);
                return;
            }
            ++job.redirects;
            if (status != 301 && status != 308)
                job.temporaryHop = true;
            job.visited.insert(next.url);
            job.url = next.url;
            job.host = next.host;
            // The new address starts afresh, with HEAD, its own retries and no delay. redirects,
            // visited and temporaryHop carry on, as they describe the whole way.
            job.get = false;
            job.retriedTimeout = false;
            job.retriedBusy = false;
            job.notBefore = {};
            queue(jobIndex);
            return;
        }
        Result result = resultOfStatus(status);
        // A working page reached through redirects becomes one of the two moved results. An error
        // at the end of the way keeps its own result.
        if (result == Result::Works && job.redirects > 0)
            result = job.temporaryHop ? Result::MovedForNow : Result::MovedForGood;
        finish(job.link, result, status, {}, job);
    }

    // The first answers of several hosts decide whether a captive portal
    // stands in between: it sends every host to its own login page.
    void firstAnswer(const Job& job, long status, const std::string& redirect)
    {
        // Each origin host counts once, with the first answer that any of its lines got.
        if (portalDecided_ || options_.portalHosts == 0 || firstAnswers_.count(job.originHost))
            return;
        const bool redirected = status >= 300 && status < 400 && !redirect.empty();
        firstAnswers_[job.originHost] = redirected ? portalTargetOf(redirect, job.host) : std::string();
        // With the default of 3, two hosts decide nothing. The third settles it for the whole run:
        // one empty or different target among them means no portal, and later answers are not
        // looked at.
        if (firstAnswers_.size() < options_.portalHosts)
            return;
        portalDecided_ = true;
        const std::string& first = firstAnswers_.begin()->second;
        for (const auto& [host, target] : firstAnswers_)
            if (target.empty() || target != first)
                return;
        report_.outcome = Outcome::CaptivePortal;
        report_.portalUrl = first;
    }

    void checkOffline()
    {
        // Needs enough different hosts: with the default of 8, a book with links to five hosts is
        // not called offline, and its lines keep their own failures.
        if (!reached_ && options_.offlineHosts > 0 && unreachableHosts_.size() >= options_.offlineHosts)
            report_.outcome = Outcome::Offline;
    }

    void finish(std::size_t index, Result result, long status, std::string reason, const Job& job,
                std::string finalUrl = {})
    {
        if (finalUrl.empty() && job.redirects > 0)
            finalUrl = job.url;
        // Stored before the other overload runs, because that one passes the result on to
        // progress. Without an address from the caller, a redirected job gives the one it had
        // reached.
        results_[index].finalUrl = std::move(finalUrl);
        finish(index, result, status, std::move(reason));
    }

    // Must run once per link: finished_ ends the loop in go(), and a second call for the same link
    // would end it too early. The count given to progress already includes this link.
    void finish(std::size_t index, Result result, long status, std::string reason)
    {
        LinkResult& r = results_[index];
        r.result = result;
        r.status = status;
        r.reason = std::move(reason);
        done_[index] = true;
        ++finished_;
        if (progress_)
            progress_(r, finished_, links_.size());
    }

    const CheckOptions& options_;
    const std::atomic<bool>& stopping_;
    const std::vector<LinkLine>& links_;
    const Progress& progress_;
    std::string userAgent_;
    CURLM* multi_ = nullptr;
    std::vector<LinkResult> results_;
    std::vector<bool> done_;
    std::size_t finished_ = 0;
    // Jobs are added by prepare and not removed, so the indexes in the queues, in delayed_ and in
    // transfers stay good for the whole run.
    std::deque<Job> jobs_;
    std::map<std::string, HostState> hosts_;
    std::vector<std::size_t> delayed_;
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers_;
    std::set<std::string> unreachableHosts_;
    bool reached_ = false;
    std::map<std::string, std::string> firstAnswers_;
    bool portalDecided_ = false;
    CheckReport report_;
};

}  // namespace

// MovedForGood is false here although a page was reached, and so is Refused, where the page may
// well exist.
bool worksStill(Result result)
{
    return result == Result::Works || result == Result::MovedForNow;
}

std::vector<LinkLine> linksOfBook(std::string_view bookBytes)
{
    std::vector<LinkLine> links;
    int number = 0;
    forEachLine(bookBytes, [&](std::string_view line) {
        // Counted before lines without a URL are skipped, so the numbers are those of the whole
        // book, as applyLineEdits needs them.
        ++number;
        SplitLine split = SplitEntryLine(line);
        const std::string_view url = trimmed(split.url);
        if (url.empty())
            return;
        links.push_back({number, std::string(line), std::move(split.title), std::string(url)});
    });
    return links;
}

LinkChecker::LinkChecker(CheckOptions options) : options_(std::move(options))
{
    initCurlOnce();
}

// The Run borrows the arguments and this object's members, and is gone before the call returns.
CheckReport LinkChecker::run(const std::vector<LinkLine>& links, const Progress& progress)
{
    Run run(options_, stopping_, links, progress);
    return run.go();
}

std::string userAgent()
{
    // Joined as string literals, so NAVOKI_VERSION must be a quoted literal; with the fallback
    // above the result is "Navoki/0".
    return "Navoki/" NAVOKI_VERSION;
}

namespace {

struct ResultName {
    Result result;
    const char* key;
    const char* label;
};

// Links each result to its key and its label, for the three functions below. A result added to the
// enum needs a row here, or both its names come out empty.
constexpr ResultName kNames[] = {
    {Result::Works, "works", "有効"},
    {Result::MovedForGood, "moved", "移転しました"},
    {Result::MovedForNow, "redirected", "一時的な転送 (有効)"},
    {Result::Gone, "gone", "ページがありません"},
    {Result::Refused, "refused", "確認を拒否 (有効かもしれません)"},
    {Result::ServerError, "server-error", "サーバーのエラー"},
    {Result::TimedOut, "timeout", "時間切れ"},
    {Result::NameNotFound, "no-name", "ホスト名が見つかりません"},
    {Result::CannotConnect, "no-connection", "接続できません"},
    {Result::CertificateError, "certificate", "証明書のエラー"},
    {Result::BadUrl, "bad-url", "ｱﾄﾞﾚｽが正しくありません"},
    {Result::NotChecked, "not-checked", "確認しませんでした"},
};

}  // namespace

const char* labelOf(Result result)
{
    for (const ResultName& name : kNames)
        if (name.result == result)
            return name.label;
    return "";
}

const char* keyOf(Result result)
{
    for (const ResultName& name : kNames)
        if (name.result == result)
            return name.key;
    return "";
}

// The match is exact, case included. When no key fits, result is left as it was.
bool resultOfKey(std::string_view key, Result& result)
{
    for (const ResultName& name : kNames)
        if (key == name.key) {
            result = name.result;
            return true;
        }
    return false;
}

}  // namespace navoki::linkcheck
