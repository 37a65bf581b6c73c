#pragma once

// The link check's test server (tests/support/link_server.py) as a child
// process: plain HTTP on one port over several loopback addresses, TLS with a
// self-signed certificate made by openssl on a second port, and counters
// (connections open at once per address, bytes sent, requests per path).

#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef LINK_SERVER_SCRIPT
#error "LINK_SERVER_SCRIPT names tests/support/link_server.py"
#endif

namespace testing_support {

class LinkServer {
public:
    // Starts on `addresses` (127.0.0.x); false when it could not.
    bool start(const QStringList& addresses, bool tls = true, int delayMs = 0)
    {
        // A proxy of the machine the tests run on must not stand between
        // the check and this server.
        qputenv("no_proxy", "127.0.0.0/8,localhost");
        QStringList arguments{QStringLiteral(LINK_SERVER_SCRIPT), QStringLiteral("--addresses"),
                              addresses.join(QLatin1Char(','))};
        if (delayMs > 0)
            arguments << QStringLiteral("--delay-ms") << QString::number(delayMs);
        if (tls) {
            cert_ = dir_.filePath(QStringLiteral("cert.pem"));
            const QString key = dir_.filePath(QStringLiteral("key.pem"));
            QProcess openssl;
            openssl.setStandardOutputFile(QProcess::nullDevice());
            openssl.setStandardErrorFile(QProcess::nullDevice());
            openssl.start(
                QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                 QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                 QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert_, QStringLiteral("-days"),
                 QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                 QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
            const bool made = openssl.waitForFinished(20000) && openssl.exitCode() == 0;
            if (!made)
                return false;
            arguments << QStringLiteral("--cert") << cert_ << QStringLiteral("--key") << key;
        }
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("python3"), arguments);
        const QList<QByteArray> ready = readLine().split(' ');
        if (ready.size() != 3 || ready.at(0) != "ready")
            return false;
        port_ = ready.at(1).toInt();
        tlsPort_ = ready.at(2).toInt();
        return port_ > 0;
    }

    ~LinkServer()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.write("quit\n");
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished(1000);
    }

    int port() const { return port_; }
    int tlsPort() const { return tlsPort_; }
    QString certFile() const { return cert_; }

    // "http://ADDRESS:PORT" + path.
    QByteArray url(const QByteArray& path, const QByteArray& address = "127.0.0.1") const
    {
        return "http://" + address + ':' + QByteArray::number(port_) + path;
    }

    // The counters: "all" and each address for the most connections open at
    // once, "bytes" for what /big sent, "hit:/PATH" for requests per path.
    QMap<QByteArray, qint64> stats()
    {
        process_.write("stats\n");
        const QList<QByteArray> words = readLine().split(' ');
        QMap<QByteArray, qint64> counts;
        if (words.size() < 2 || words.at(0) != "stats")
            return counts;
        counts.insert("bytes", words.at(1).toLongLong());
        for (qsizetype i = 2; i < words.size(); ++i) {
            const qsizetype eq = words.at(i).lastIndexOf('=');
            if (eq > 0)
                counts.insert(words.at(i).left(eq), words.at(i).mid(eq + 1).toLongLong());
        }
        return counts;
    }

    void reset()
    {
        process_.write("reset\n");
        readLine();
    }

    // A loopback port where nothing listens (bound, then let go).
    static int closedPort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        ::close(fd);
        return port;
    }

private:
    QByteArray readLine()
    {
        for (int tries = 0; tries < 100 && !process_.canReadLine(); ++tries)
            process_.waitForReadyRead(100);
        return process_.readLine().trimmed();
    }

    QTemporaryDir dir_;
    QProcess process_;
    QString cert_;
    int port_ = 0;
    int tlsPort_ = 0;
};

}  // namespace testing_support
