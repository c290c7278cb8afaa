#include "MorvaneMac/App/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <memory>
#include <system_error>

namespace morvane {
namespace {

// Paths travel as UTF-8, one a line; a later launch sends at most this much.
constexpr qint64 maximumMessage = 1 << 20;
constexpr int waitMilliseconds = 2000;

} // namespace

QString SingleInstance::socketPath() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(folder).filePath("kestrove.socket");
}

bool SingleInstance::forward(const std::vector<std::string>& arguments, const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(waitMilliseconds)) return false;
    QByteArray message;
    for (const auto& argument : arguments) {
        if (argument.empty() || argument.find('\n') != std::string::npos) continue;
        std::error_code error;
        const auto absolute = std::filesystem::absolute(argument, error);
        message += QByteArray::fromStdString(error ? argument : absolute.lexically_normal().string());
        message += '\n';
    }
    socket.write(message);
    if (!socket.waitForBytesWritten(waitMilliseconds)) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(waitMilliseconds);
    return true;
}

bool SingleInstance::listen(std::function<void(std::vector<std::filesystem::path>)> onOpen, const QString& path) {
    onOpen_ = std::move(onOpen);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        // A socket left by a process that ended without closing it: nobody
        // answers there, so it may go.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(200)) return false;
        QLocalServer::removeServer(path);
        if (!server_->listen(path)) return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
                *buffer += socket->readAll();
                if (buffer->size() > maximumMessage) socket->abort();
            });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
                *buffer += socket->readAll();
                socket->deleteLater();
                if (buffer->size() > maximumMessage) return;
                std::vector<std::filesystem::path> paths;
                for (const auto& line : buffer->split('\n')) {
                    if (!line.isEmpty()) paths.emplace_back(line.toStdString());
                }
                if (onOpen_) onOpen_(std::move(paths));
            });
        }
    });
    return true;
}

} // namespace morvane
