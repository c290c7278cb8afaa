#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QLocalServer;

namespace morvane {

// One process per user owns the open packages. The first launch listens on a
// local socket in the user's runtime folder; a later one hands its arguments
// (made absolute) to it and ends. Only the owner of the folder can reach the
// socket: the folder is the user's own and the socket allows only the user.
class SingleInstance : public QObject {
public:
    // The socket's path: "kestrove.socket" in $XDG_RUNTIME_DIR, else in the
    // runtime folder Qt falls back to.
    static QString socketPath();

    // Sends `arguments` to a running first launch. True when one took them.
    static bool forward(const std::vector<std::string>& arguments, const QString& path = socketPath());

    // Listens for later launches; `onOpen` receives each one's paths on the
    // interface thread. False when the socket cannot be made (the process then
    // runs on its own).
    bool listen(std::function<void(std::vector<std::filesystem::path>)> onOpen, const QString& path = socketPath());

private:
    QLocalServer* server_ = nullptr;
    std::function<void(std::vector<std::filesystem::path>)> onOpen_;
};

} // namespace morvane
