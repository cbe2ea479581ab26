// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the update tests: each path answers a
// fixed response, every request is counted per path, and a path can be told to
// hold its requests unanswered (to exercise the request timeout) until the test
// answers them, or to send its body slowly.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <map>
#include <string>

namespace zin::test {

class FeedServer : public QObject {
public:
    struct Response {
        int status = 200;
        QByteArray body;
        bool hang = false; // accept the request, answer only on answerHeld()
        // Send the head at once, then the body one byte every tricklePause, so the
        // transfer never stalls yet takes body.size() pauses to end.
        bool trickle = false;
    };

    static constexpr std::chrono::milliseconds tricklePause{100};

    FeedServer() {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
        m_listening = m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool isListening() const { return m_listening; }
    quint16 port() const { return m_server.serverPort(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    void set(const QString& path, Response response) { m_routes[path] = std::move(response); }
    void remove(const QString& path) { m_routes.remove(path); }
    int requests(const QString& path) const { return m_counts.value(path, 0); }
    // Responses written so far (held requests count once answered).
    int answered(const QString& path) const { return m_answered.value(path, 0); }

    // Answers every request held on `path` with `response` (its `hang` is ignored),
    // which also becomes the path's response from now on.
    void answerHeld(const QString& path, Response response) {
        response.hang = false;
        m_routes[path] = response;
        const QList<QPointer<QTcpSocket>> held = m_held.take(path);
        for (const QPointer<QTcpSocket>& socket : held) {
            if (socket) {
                reply(socket, path, response);
            }
        }
    }

private:
    void serve(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        m_buffers.remove(socket);
        const QString path =
            requestLine.size() >= 2 ? QUrl(QString::fromLatin1(requestLine[1])).path() : QString();
        m_counts[path] += 1;

        Response response{404, "not found", false};
        if (auto it = m_routes.find(path); it != m_routes.end()) {
            response = it.value();
        }
        if (response.hang) {
            m_held[path].append(QPointer<QTcpSocket>(socket));
            return;
        }
        reply(socket, path, response);
    }

    void reply(QTcpSocket* socket, const QString& path, const Response& response) {
        m_answered[path] += 1;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
        head += "Content-Type: application/octet-stream\r\n";
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        if (!response.trickle || response.body.isEmpty()) {
            socket->write(head + response.body);
            socket->disconnectFromHost();
            return;
        }
        socket->write(head);
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket,
                [socket, timer, body = response.body, sent = qsizetype(0)]() mutable {
                    if (socket->state() != QAbstractSocket::ConnectedState) {
                        timer->stop();
                        return;
                    }
                    socket->write(body.mid(sent++, 1));
                    if (sent == body.size()) {
                        timer->stop();
                        socket->disconnectFromHost();
                    }
                });
        timer->start(tricklePause);
    }

    QTcpServer m_server;
    bool m_listening = false;
    QHash<QString, Response> m_routes;
    QHash<QString, int> m_counts;
    QHash<QString, int> m_answered;
    QHash<QString, QList<QPointer<QTcpSocket>>> m_held;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

} // namespace zin::test
