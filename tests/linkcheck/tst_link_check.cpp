#include "linkcheck/link_check.h"
#include "linkcheck/link_edit.h"

#include "support/link_server.h"

#include <QtTest>

using namespace navoki::linkcheck;
using testing_support::LinkServer;

Q_DECLARE_METATYPE(navoki::linkcheck::Result)

namespace {

// Short limits, so that the time-outs and the retries take a moment only.
CheckOptions quickOptions()
{
    CheckOptions options;
    options.connectTimeout = std::chrono::milliseconds(1000);
    options.totalTimeout = std::chrono::milliseconds(400);
    options.hostPause = std::chrono::milliseconds(0);
    options.retryAfterCap = std::chrono::milliseconds(50);
    options.retryDefault = std::chrono::milliseconds(50);
    options.offlineHosts = 3;
    return options;
}

LinkLine linkTo(const QByteArray& url, int number = 1)
{
    LinkLine link;
    link.lineNumber = number;
    link.title = "title";
    link.url = url.toStdString();
    link.line = std::string(24, ' ') + ' ' + link.url;
    return link;
}

}  // namespace

class TestLinkCheck : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cases_data();
    void cases();
    void certificateAuthorityGiven();
    void perHostAndOverallLimits();
    void proxyFromTheEnvironment();
    void captivePortal();
    void nothingReachable();
    void someNamesUnknownIsNotOffline();
    void stopKeepsWhatWasFound();
    void linksOfWholeBook();
    void labelsAndKeys();
    void lineEdits_data();
    void lineEdits();
    void urlReplacedInLine();

private:
    LinkServer server_;
};

void TestLinkCheck::initTestCase()
{
    QVERIFY2(server_.start({"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}), "the test server did not start");
}

void TestLinkCheck::cases_data()
{
    QTest::addColumn<QByteArray>("url");  // %P: the server's port, %T: its TLS port, %C: a closed port
    QTest::addColumn<Result>("result");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("finalUrl");  // %P as above
    QTest::addColumn<QByteArray>("hitPath");   // a path whose requests are counted
    QTest::addColumn<int>("hits");

    const QByteArray ok = "http://127.0.0.1:%P/ok";
    QTest::newRow("200") << ok << Result::Works << 200 << QByteArray() << QByteArray("/ok") << 1;
    QTest::newRow("HEAD 405 then GET 200")
        << QByteArray("http://127.0.0.1:%P/head405") << Result::Works << 200 << QByteArray()
        << QByteArray("/head405") << 2;
    QTest::newRow("HEAD 404 then GET 200")
        << QByteArray("http://127.0.0.1:%P/head404") << Result::Works << 200 << QByteArray()
        << QByteArray("/head404") << 2;
    QTest::newRow("301 chain across hosts")
        << QByteArray("http://127.0.0.2:%P/chain1") << Result::MovedForGood << 200
        << QByteArray("http://127.0.0.2:%P/ok") << QByteArray("/chain3") << 1;
    QTest::newRow("302") << QByteArray("http://127.0.0.1:%P/temp") << Result::MovedForNow << 200 << ok
                         << QByteArray("/temp") << 1;
    QTest::newRow("redirect loop") << QByteArray("http://127.0.0.1:%P/loopa") << Result::ServerError << 301
                                   << QByteArray("http://127.0.0.1:%P/loopa") << QByteArray("/loopa") << 1;
    QTest::newRow("redirect to file:") << QByteArray("http://127.0.0.1:%P/tofile") << Result::BadUrl << 302
                                       << QByteArray("file:///etc/passwd") << QByteArray("/tofile") << 1;
    QTest::newRow("404") << QByteArray("http://127.0.0.1:%P/gone404") << Result::Gone << 404 << QByteArray()
                         << QByteArray("/gone404") << 2;
    QTest::newRow("410") << QByteArray("http://127.0.0.1:%P/gone410") << Result::Gone << 410 << QByteArray()
                         << QByteArray("/gone410") << 1;
    QTest::newRow("403, also to GET") << QByteArray("http://127.0.0.1:%P/forbidden") << Result::Refused << 403
                                      << QByteArray() << QByteArray("/forbidden") << 2;
    QTest::newRow("429 with Retry-After, retried once")
        << QByteArray("http://127.0.0.1:%P/ratelimit") << Result::Refused << 429 << QByteArray()
        << QByteArray("/ratelimit") << 2;
    QTest::newRow("503, then 200") << QByteArray("http://127.0.0.1:%P/busy") << Result::Works << 200 << QByteArray()
                                   << QByteArray("/busy") << 2;
    QTest::newRow("accepts, never answers: retried once")
        << QByteArray("http://127.0.0.1:%P/hang") << Result::TimedOut << 0 << QByteArray() << QByteArray("/hang")
        << 2;
    QTest::newRow("connection refused") << QByteArray("http://127.0.0.1:%C/ok") << Result::CannotConnect << 0
                                        << QByteArray() << QByteArray() << 0;
    QTest::newRow("reset") << QByteArray("http://127.0.0.1:%P/reset") << Result::CannotConnect << 0 << QByteArray()
                           << QByteArray("/reset") << 1;
    QTest::newRow("self-signed certificate") << QByteArray("https://127.0.0.1:%T/ok") << Result::CertificateError << 0
                                             << QByteArray() << QByteArray("/ok") << 0;
    QTest::newRow(".invalid host") << QByteArray("http://no-such-host.invalid/") << Result::NameNotFound << 0
                                   << QByteArray() << QByteArray() << 0;
    QTest::newRow("100 MB body, GET cut off") << QByteArray("http://127.0.0.1:%P/big") << Result::Works << 200
                                              << QByteArray() << QByteArray("/big") << 2;
    QTest::newRow("password in the URL: nothing sent")
        << QByteArray("http://user:secret@127.0.0.1:%P/ok") << Result::NotChecked << 0 << QByteArray()
        << QByteArray("/ok") << 0;
    QTest::newRow("other scheme") << QByteArray("ftp://127.0.0.1:%P/ok") << Result::NotChecked << 0 << QByteArray()
                                  << QByteArray("/ok") << 0;
    QTest::newRow("no scheme") << QByteArray("www.example.com/") << Result::BadUrl << 0 << QByteArray()
                               << QByteArray() << 0;
    QTest::newRow("not a URL") << QByteArray("http://") << Result::BadUrl << 0 << QByteArray() << QByteArray() << 0;
}

void TestLinkCheck::cases()
{
    QFETCH(QByteArray, url);
    QFETCH(Result, result);
    QFETCH(int, status);
    QFETCH(QByteArray, finalUrl);
    QFETCH(QByteArray, hitPath);
    QFETCH(int, hits);
    const auto fill = [&](QByteArray text) {
        return text.replace("%P", QByteArray::number(server_.port()))
            .replace("%T", QByteArray::number(server_.tlsPort()))
            .replace("%C", QByteArray::number(LinkServer::closedPort()));
    };
    server_.reset();
    LinkChecker checker(quickOptions());
    std::size_t reported = 0;
    const CheckReport report = checker.run({linkTo(fill(url), 7)}, [&](const LinkResult& r, std::size_t done,
                                                                       std::size_t total) {
        ++reported;
        QCOMPARE(r.lineNumber, 7);
        QCOMPARE(done, std::size_t(1));
        QCOMPARE(total, std::size_t(1));
    });
    QCOMPARE(int(report.outcome), int(Outcome::Finished));
    QCOMPARE(reported, std::size_t(1));
    QCOMPARE(report.results.size(), std::size_t(1));
    const LinkResult& found = report.results.front();
    QVERIFY2(found.result == result, keyOf(found.result));
    QCOMPARE(found.status, long(status));
    QCOMPARE(QByteArray::fromStdString(found.finalUrl), fill(finalUrl));
    const QMap<QByteArray, qint64> stats = server_.stats();
    if (!hitPath.isEmpty())
        QCOMPARE(stats.value("hit:" + hitPath), qint64(hits));
    // The GET of the 100 MB page stops after its first 64 KB: what the
    // server got out before the connection closed is the sockets' buffers.
    QVERIFY(stats.value("bytes") < 16 * 1024 * 1024);
}

void TestLinkCheck::certificateAuthorityGiven()
{
    // The same self-signed server works once its certificate is trusted:
    // the TLS path itself is sound.
    CheckOptions options = quickOptions();
    options.caFile = server_.certFile().toStdString();
    LinkChecker checker(options);
    const CheckReport report =
        checker.run({linkTo("https://127.0.0.1:" + QByteArray::number(server_.tlsPort()) + "/ok")});
    QCOMPARE(report.results.size(), std::size_t(1));
    QVERIFY2(report.results.front().result == Result::Works, report.results.front().reason.c_str());
}

void TestLinkCheck::perHostAndOverallLimits()
{
    server_.reset();
    std::vector<LinkLine> links;
    for (int i = 0; i < 8; ++i)
        for (const QByteArray host : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
            links.push_back(linkTo(server_.url("/slow?ms=150&n=" + QByteArray::number(i), host)));
    CheckOptions options = quickOptions();
    options.totalTimeout = std::chrono::milliseconds(5000);
    options.maxTransfers = 5;
    LinkChecker checker(options);
    const CheckReport report = checker.run(links);
    QCOMPARE(report.results.size(), links.size());
    for (const LinkResult& r : report.results)
        QCOMPARE(int(r.result), int(Result::Works));
    const QMap<QByteArray, qint64> stats = server_.stats();
    for (const QByteArray host : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
        QCOMPARE(stats.value(host), qint64(2));
    QVERIFY(stats.value("all") <= 5);
    QVERIFY(stats.value("all") >= 4);
}

void TestLinkCheck::proxyFromTheEnvironment()
{
    // The test server answers a proxy's request for any host by its path:
    // a name that resolves nowhere works only through the proxy, and a host
    // no_proxy names is asked directly.
    const QByteArray noProxy = qgetenv("no_proxy");
    qputenv("http_proxy", "http://127.0.0.1:" + QByteArray::number(server_.port()));
    qputenv("no_proxy", "direct.invalid");
    LinkChecker checker(quickOptions());
    const CheckReport report =
        checker.run({linkTo("http://through-the-proxy.invalid/ok"), linkTo("http://direct.invalid/ok")});
    qunsetenv("http_proxy");
    qputenv("no_proxy", noProxy);
    QCOMPARE(report.results.size(), std::size_t(2));
    QCOMPARE(int(report.results.at(0).result), int(Result::Works));
    QCOMPARE(int(report.results.at(1).result), int(Result::NameNotFound));
}

void TestLinkCheck::captivePortal()
{
    std::vector<LinkLine> links;
    for (const QByteArray host : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
        for (int i = 0; i < 3; ++i)
            links.push_back(linkTo(server_.url("/portal?n=" + QByteArray::number(i), host)));
    LinkChecker checker(quickOptions());
    const CheckReport report = checker.run(links);
    QCOMPARE(int(report.outcome), int(Outcome::CaptivePortal));
    QCOMPARE(QByteArray::fromStdString(report.portalUrl), server_.url("/login"));
    for (const LinkResult& r : report.results)
        QVERIFY(r.result != Result::Gone);
}

void TestLinkCheck::nothingReachable()
{
    std::vector<LinkLine> links;
    for (int i = 0; i < 6; ++i)
        links.push_back(linkTo("http://host" + QByteArray::number(i) + ".invalid/page"));
    LinkChecker checker(quickOptions());
    const CheckReport report = checker.run(links);
    QCOMPARE(int(report.outcome), int(Outcome::Offline));
}

void TestLinkCheck::someNamesUnknownIsNotOffline()
{
    std::vector<LinkLine> links{linkTo(server_.url("/slow?ms=50"))};
    for (int i = 0; i < 2; ++i)
        links.push_back(linkTo("http://host" + QByteArray::number(i) + ".invalid/page"));
    LinkChecker checker(quickOptions());
    const CheckReport report = checker.run(links);
    QCOMPARE(int(report.outcome), int(Outcome::Finished));
    QCOMPARE(report.results.size(), std::size_t(3));
    QCOMPARE(int(report.results.at(1).result), int(Result::NameNotFound));
}

void TestLinkCheck::stopKeepsWhatWasFound()
{
    std::vector<LinkLine> links;
    for (int i = 0; i < 6; ++i)
        links.push_back(linkTo(server_.url("/slow?ms=100&n=" + QByteArray::number(i)), i + 1));
    CheckOptions options = quickOptions();
    options.totalTimeout = std::chrono::milliseconds(5000);
    options.maxTransfers = 1;
    LinkChecker checker(options);
    const CheckReport report = checker.run(links, [&](const LinkResult&, std::size_t done, std::size_t) {
        if (done == 2)
            checker.stop();
    });
    QCOMPARE(int(report.outcome), int(Outcome::Stopped));
    QCOMPARE(report.results.size(), std::size_t(2));
    QCOMPARE(report.results.at(0).lineNumber, 1);
    QCOMPARE(int(report.results.at(1).result), int(Result::Works));
}

void TestLinkCheck::linksOfWholeBook()
{
    QByteArray book;
    for (int i = 1; i <= 120; ++i) {
        QByteArray title = "t" + QByteArray::number(i);
        title.resize(24, ' ');
        book += title + (i == 50 ? QByteArray() : " http://example.invalid/" + QByteArray::number(i)) + "\r\n";
    }
    book += "after the end                    http://example.invalid/x\r\n";
    book.insert(book.lastIndexOf("after"), '\x1a');
    const std::vector<LinkLine> links = linksOfBook(book.toStdString());
    QCOMPARE(links.size(), std::size_t(119));  // line 50 has no URL; nothing after the Ctrl-Z
    QCOMPARE(links.at(48).lineNumber, 49);
    QCOMPARE(links.at(49).lineNumber, 51);
    QCOMPARE(links.back().lineNumber, 120);
    QCOMPARE(links.back().url, std::string("http://example.invalid/120"));
    QCOMPARE(links.back().title.substr(0, 4), std::string("t120"));
    QCOMPARE(links.back().line.size(), std::size_t(24 + 1 + 26));
}

void TestLinkCheck::labelsAndKeys()
{
    QCOMPARE(QByteArray::fromStdString(userAgent()).left(7), QByteArray("Navoki/"));
    QSet<QByteArray> labels;
    for (int i = 0; i <= int(Result::NotChecked); ++i) {
        const auto result = Result(i);
        Result back{};
        QVERIFY(resultOfKey(keyOf(result), back));
        QCOMPARE(int(back), i);
        labels.insert(labelOf(result));
    }
    QCOMPARE(labels.size(), int(Result::NotChecked) + 1);
}

void TestLinkCheck::lineEdits_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("number");
    QTest::addColumn<QByteArray>("line");         // as checked
    QTest::addColumn<QByteArray>("replacement");  // null: delete
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("applied");

    const QByteArray del;
    QTest::newRow("delete, CR LF") << QByteArray("a\r\nb\r\nc\r\n") << 2 << QByteArray("b") << del
                                   << QByteArray("a\r\nc\r\n") << true;
    QTest::newRow("delete the last line, no line end")
        << QByteArray("a\r\nb") << 2 << QByteArray("b") << del << QByteArray("a\r\n") << true;
    QTest::newRow("replace, CR alone kept") << QByteArray("a\rb\rc") << 2 << QByteArray("b") << QByteArray("B")
                                            << QByteArray("a\rB\rc") << true;
    QTest::newRow("changed since the check") << QByteArray("a\r\nx\r\n") << 2 << QByteArray("b") << del
                                             << QByteArray("a\r\nx\r\n") << false;
    QTest::newRow("the bytes from the Ctrl-Z on stay")
        << QByteArray("a\r\nb\x1atail\r\n") << 2 << QByteArray("b") << del << QByteArray("a\r\n\x1atail\r\n")
        << true;
    QTest::newRow("no line after the Ctrl-Z") << QByteArray("a\r\n\x1atail") << 2 << QByteArray("tail") << del
                                              << QByteArray("a\r\n\x1atail") << false;
    QTest::newRow("a lone LF is part of the line")
        << QByteArray("a\nb\r\nc") << 1 << QByteArray("a\nb") << del << QByteArray("c") << true;
    QTest::newRow("empty lines count") << QByteArray("\r\n\r\nc\r\n") << 3 << QByteArray("c") << QByteArray("C")
                                       << QByteArray("\r\n\r\nC\r\n") << true;
}

void TestLinkCheck::lineEdits()
{
    QFETCH(QByteArray, content);
    QFETCH(int, number);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, replacement);
    QFETCH(QByteArray, expected);
    QFETCH(bool, applied);
    LineEdit edit{number, line.toStdString(), std::nullopt};
    if (!replacement.isNull())
        edit.replacement = replacement.toStdString();
    const EditedBook edited = applyLineEdits(content.toStdString(), {edit});
    QCOMPARE(QByteArray::fromStdString(edited.content), expected);
    QCOMPARE(edited.applied, applied ? std::vector<int>{number} : std::vector<int>{});
    QCOMPARE(edited.skipped, applied ? std::vector<int>{} : std::vector<int>{number});
}

void TestLinkCheck::urlReplacedInLine()
{
    // The title field and the byte after it stay; the URL field is replaced.
    const std::string line = std::string("\x83\x65\x83\x58\x83\x67") + std::string(18, ' ') + "X" + "http://old/";
    QCOMPARE(lineWithUrl(line, "https://new/").value_or("-"),
             std::string("\x83\x65\x83\x58\x83\x67") + std::string(18, ' ') + "X" + "https://new/");
    QVERIFY(!lineWithUrl(line, "http://a/\r\nb"));
    QVERIFY(!lineWithUrl(line, "http://a/\x1a"));
    QVERIFY(!lineWithUrl(line, ""));
}

QTEST_GUILESS_MAIN(TestLinkCheck)
#include "tst_link_check.moc"
