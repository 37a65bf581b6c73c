// The link check's speed and memory: 2,000 URLs over 100 loopback hosts
// (127.0.0.2 to 127.0.0.101), every answer delayed 100 ms by a web server of
// the benchmark's own (tests/support/link_server.py). The check runs with the
// program's own limits (16 at once, 2 per host, a pause per host); its wall
// time is set against the floor those limits allow and against
// `curl --parallel --parallel-max 16 --head` on the same list, in the same
// run. Peak memory is the process's own (the check runs in it).

#include "bench_timing.h"
#include "linkcheck/link_check.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

#ifndef LINK_SERVER_SCRIPT
#error "LINK_SERVER_SCRIPT names tests/support/link_server.py"
#endif

namespace {

constexpr int kHosts = 100;
constexpr int kDelayMs = 100;

QByteArray readLine(QProcess& process)
{
    for (int tries = 0; tries < 300 && !process.canReadLine(); ++tries)
        process.waitForReadyRead(100);
    return process.readLine().trimmed();
}

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    qputenv("no_proxy", "127.0.0.0/8");

    QStringList addresses;
    for (int i = 0; i < kHosts; ++i)
        addresses << QStringLiteral("127.0.0.%1").arg(i + 2);
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral("python3"),
                 {QStringLiteral(LINK_SERVER_SCRIPT), QStringLiteral("--addresses"), addresses.join(QLatin1Char(',')),
                  QStringLiteral("--delay-ms"), QString::number(kDelayMs)});
    const QList<QByteArray> ready = readLine(server).split(' ');
    if (ready.size() != 3 || ready.at(0) != "ready") {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const QByteArray port = ready.at(1);

    std::vector<navoki::linkcheck::LinkLine> links;
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("urls.curl")));
    if (!config.open(QIODevice::WriteOnly))
        return 1;
    for (int i = 0; i < count; ++i) {
        const QByteArray url =
            "http://127.0.0." + QByteArray::number(2 + i % kHosts) + ':' + port + "/ok?n=" + QByteArray::number(i);
        navoki::linkcheck::LinkLine link;
        link.lineNumber = i + 1;
        link.url = url.toStdString();
        links.push_back(std::move(link));
        config.write("url = \"" + url + "\"\noutput = \"/dev/null\"\n");
    }
    config.close();

    navoki::linkcheck::CheckOptions options;
    if (const char* pause = std::getenv("BENCH_PAUSE_MS"))
        options.hostPause = std::chrono::milliseconds(std::atoi(pause));
    if (const char* perHost = std::getenv("BENCH_PER_HOST"))
        options.maxPerHost = std::atoi(perHost);
    // The floor: every answer takes the delay; at most maxTransfers at once
    // overall, and on one host at most maxPerHost at once, their starts at
    // least the pause apart.
    const int perHost = (count + kHosts - 1) / kHosts;
    const double overall = std::ceil(double(count) / options.maxTransfers) * kDelayMs;
    const double hostBound = std::max(std::ceil(double(perHost) / options.maxPerHost) * kDelayMs,
                                      (perHost - 1) * double(options.hostPause.count()) + kDelayMs);
    const double floor = std::max(overall, hostBound);

    // Each in turn, `rounds` times, the yardstick first: the server's first
    // answers are slower (Python loads what it needs), and neither side
    // should pay for that alone.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    std::vector<double> oursRuns;
    std::vector<double> curlRuns;
    std::size_t working = 0;
    int curlExit = -1;
    for (int round = 0; round < rounds; ++round) {
        curlRuns.push_back(bench::millisecondsOf([&] {
            QProcess process;
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(QProcess::nullDevice());
            process.start(QStringLiteral("curl"),
                          {QStringLiteral("--silent"), QStringLiteral("--parallel"), QStringLiteral("--parallel-max"),
                           QStringLiteral("16"), QStringLiteral("--head"), QStringLiteral("--config"),
                           config.fileName()});
            process.waitForFinished(-1);
            curlExit = process.exitCode();
        }));
        working = 0;
        oursRuns.push_back(bench::millisecondsOf([&] {
            navoki::linkcheck::LinkChecker checker(options);
            const navoki::linkcheck::CheckReport report = checker.run(links);
            for (const auto& r : report.results)
                working += r.result == navoki::linkcheck::Result::Works;
        }));
    }
    const double ours = bench::median(oursRuns);
    const double curl = bench::median(curlRuns);
    const double memory = peakMegabytes();

    server.write("quit\n");
    server.closeWriteChannel();
    if (!server.waitForFinished(5000))
        server.kill();

    std::printf("%d URLs over %d hosts, answers delayed %d ms, median of %d runs each\n", count, kHosts, kDelayMs,
                rounds);
    std::printf("  floor of the limits   %8.0f ms\n", floor);
    std::printf("  Navoki --check        %8.0f ms   %.3f x floor   (%zu of %d working)\n", ours, ours / floor, working,
                count);
    std::printf("  curl --parallel       %8.0f ms   %.3f x floor   (exit %d)\n", curl, curl / floor, curlExit);
    std::printf("  Navoki / curl         %8.3f\n", ours / curl);
    std::printf("  peak memory           %8.1f MB\n", memory);
    return working == static_cast<std::size_t>(count) ? 0 : 1;
}
