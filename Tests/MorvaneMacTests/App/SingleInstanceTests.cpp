#include "MorvaneMac/App/SingleInstance.h"

#include "MorvaneMacTests/Support/OpenedStamp.h"
#include "Support/TestSupport.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace morvane {
namespace {

using Paths = std::vector<std::filesystem::path>;

bool isSocket(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

ino_t inode(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// What an ended holder leaves behind: a socket file nobody listens on.
void leaveStaleSocket(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Sends `request` as a later launch would and waits, running the event loop,
// for the answer byte; empty when the first closed the connection without one.
QByteArray sendRaw(const std::filesystem::path& socketPath, const QByteArray& request) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath.string()));
    EXPECT_TRUE(socket.waitForConnected(30'000));
    socket.write(request);
    QByteArray answer;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return !answer.isEmpty() || socket.state() == QLocalSocket::UnconnectedState;
        },
        30'000));
    return answer;
}

// --- The lock and the requests, in this process -----------------------------

TEST(SingleInstanceLockTests, OneHolderAtATimeAndTheNextOnceItIsGone) {
    test::TemporaryDirectory folder;
    {
        SingleInstance first(folder.path());
        ASSERT_EQ(first.claim(), SingleInstance::Claim::first);
        EXPECT_EQ(SingleInstance(folder.path()).claim(), SingleInstance::Claim::held);
        struct stat status {};
        ASSERT_EQ(::stat(first.lockPath().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(SingleInstance(folder.path()).claim(), SingleInstance::Claim::first);
}

TEST(SingleInstanceLockTests, ALockFileThatIsNoPlainFileOfOursIsRefusedWithALine) {
    const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>> cases = {
        {"a symbolic link",
         [](const std::filesystem::path& lock) {
             std::filesystem::create_symlink(lock.parent_path() / "elsewhere", lock);
         }},
        {"a FIFO", [](const std::filesystem::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
        {"a folder", [](const std::filesystem::path& lock) { std::filesystem::create_directory(lock); }},
    };
    for (const auto& [what, make] : cases) {
        SCOPED_TRACE(what);
        test::TemporaryDirectory folder;
        SingleInstance instance(folder.path());
        make(instance.lockPath());
        testing::internal::CaptureStderr();
        EXPECT_EQ(instance.claim(), SingleInstance::Claim::refused);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(instance.lockPath().string()), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere")) << "the link was not followed";
    }
    // Without a runtime folder the lock would land in the working folder.
    testing::internal::CaptureStderr();
    EXPECT_EQ(SingleInstance("relative").claim(), SingleInstance::Claim::refused);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_FALSE(std::filesystem::exists("relative"));
}

struct ListeningFirst {
    test::TemporaryDirectory folder;
    SingleInstance instance{folder.path()};
    std::vector<Paths> requests;

    ListeningFirst() {
        EXPECT_EQ(instance.claim(), SingleInstance::Claim::first);
        EXPECT_TRUE(instance.listen([this](Paths paths) { requests.push_back(std::move(paths)); }));
    }

    // `forward` blocks, so it runs beside the event loop that answers.
    int forward(const std::vector<std::string>& arguments) {
        const auto before = requests.size();
        int status = -1;
        std::thread later([&] { status = SingleInstance::forward(arguments, instance.socketPath()); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return requests.size() > before; }, 30'000));
        later.join();
        return status;
    }
};

TEST(SingleInstanceRequestTests, ALaterLaunchHandsOverItsFirstPackageOrAsksToRaise) {
    ListeningFirst first;
    EXPECT_TRUE(isSocket(first.instance.socketPath()));
    EXPECT_EQ(first.forward({"-x", "talks/Talk.MORVANE", "/x/Other.morvane"}), 0);
    EXPECT_EQ(first.forward({"clip.mov"}), 0);
    EXPECT_EQ(first.requests, (std::vector<Paths>{{std::filesystem::current_path() / "talks/Talk.MORVANE"}, {}}));

    // Closing removes the socket; the lock is let go with the object.
    first.instance.close();
    EXPECT_FALSE(std::filesystem::exists(first.instance.socketPath()));
}

TEST(SingleInstanceRequestTests, RefusedPathsAndOversizedRequestsAreIgnoredWithALineAndTheFirstGoesOn) {
    ListeningFirst first;
    const std::string socket = first.instance.socketPath().string();
    struct Case {
        QByteArray request;
        QByteArray answer;
        int lines;
    };
    const std::vector<Case> cases = {
        {"Talk.morvane\n/x/clip.mov\n\n", "1", 2},
        {QByteArray("/x/A\0.morvane\n\n", 15), "1", 1},
        {QByteArray(SingleInstance::maximumRequest + 1, 'a'), "", 1},
        {"/" + QByteArray(SingleInstance::maximumRequest, 'a') + ".morvane\n\n", "", 1},
    };
    for (const auto& [request, answer, lines] : cases) {
        SCOPED_TRACE(request.left(40).toStdString());
        testing::internal::CaptureStderr();
        EXPECT_EQ(sendRaw(socket, request), answer);
        // An unanswered request was dropped before the line ended the wait.
        QTest::qWait(0);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), lines) << said;
    }
    // A good path beside a refused one still goes through; nothing else did.
    testing::internal::CaptureStderr();
    EXPECT_EQ(sendRaw(socket, "relative.morvane\n/x/B.morvane\n\n"), "1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first.requests.empty(); }, 30'000));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ignored a path from a later launch that is not absolute\n");
    EXPECT_EQ(first.requests, (std::vector<Paths>{{"/x/B.morvane"}}));
}

TEST(SingleInstanceRequestTests, ALaterLaunchThatGetsNoAnswerEndsWithStatusOneAndALine) {
    test::TemporaryDirectory folder;
    const auto socket = folder / "kestrove.socket";
    const auto forward = [&] {
        testing::internal::CaptureStderr();
        EXPECT_EQ(SingleInstance::forward({}, socket, std::chrono::milliseconds(300)), 1);
        return testing::internal::GetCapturedStderr();
    };
    // Nobody listening yet.
    EXPECT_NE(forward().find("did not answer"), std::string::npos);
    // Listening, but never answering: the event loop does not run meanwhile.
    {
        QLocalServer silent;
        ASSERT_TRUE(silent.listen(QString::fromStdString(socket.string())));
        EXPECT_NE(forward().find("did not answer"), std::string::npos);
    }
    // Something else in the socket's place.
    test::writeFile(socket, "not a socket");
    EXPECT_NE(forward().find("is not a socket"), std::string::npos);
}

TEST(SingleInstanceRequestTests, TheHolderReplacesAStaleSocketButNothingElse) {
    test::TemporaryDirectory folder;
    SingleInstance first(folder.path());
    ASSERT_EQ(first.claim(), SingleInstance::Claim::first);
    leaveStaleSocket(first.socketPath());
    ASSERT_TRUE(isSocket(first.socketPath()));
    ASSERT_TRUE(first.listen([](Paths) {}));
    QLocalSocket probe;
    probe.connectToServer(QString::fromStdString(first.socketPath().string()));
    EXPECT_TRUE(probe.waitForConnected(30'000)) << "the new socket answers";
    first.close();

    test::writeFile(first.socketPath(), "kept");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(first.listen([](Paths) {}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is not a socket"), std::string::npos);
    EXPECT_EQ(test::readFile(first.socketPath()), "kept");
}

// --- Real processes of the built program -------------------------------------

constexpr const char* ready = "trace: ready";
constexpr const char* active = "trace: project window active";

// Launches of the program against private runtime, settings and data folders;
// every process still running at the end is killed and reaped.
class Launches {
public:
    test::TemporaryDirectory folder;
    const std::filesystem::path runtime = folder / "runtime";
    const std::filesystem::path socket = runtime / "kestrove.socket";

    Launches() {
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        environment_.insert("QT_QPA_PLATFORM", "offscreen");
        environment_.insert("XDG_RUNTIME_DIR", path(runtime));
        for (const auto& [name, sub] : {std::pair{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                                        {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"}}) {
            environment_.insert(name, path(folder / sub));
        }
        environment_.insert("MORVANE_TRACE_INSTANCE", "1");
        // No keyring in tests: the settings read fails closed.
        environment_.remove("DBUS_SESSION_BUS_ADDRESS");
    }

    ~Launches() {
        for (auto& process : processes_) {
            if (process->state() != QProcess::NotRunning) process->kill();
            process->waitForFinished(30'000);
        }
    }

    static QString path(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

    QProcess& start(const QStringList& arguments = {}) {
        auto& process = *processes_.emplace_back(std::make_unique<QProcess>());
        process.setProcessEnvironment(environment_);
        process.setWorkingDirectory(path(folder.path()));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(MORVANE_MAC_EXECUTABLE, arguments);
        EXPECT_TRUE(process.waitForStarted(30'000));
        return process;
    }

    // Waits until `process` has said `line` `times` times in all.
    bool said(QProcess& process, const QByteArray& line, int times = 1) {
        QDeadlineTimer deadline(60'000);
        for (;;) {
            const bool running = process.state() != QProcess::NotRunning;
            output_[&process] += process.readAll();
            if (output_[&process].count(line) >= times) return true;
            if (!running || deadline.hasExpired()) return false;
            process.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 1000)));
        }
    }

    struct Ended {
        int status = -1;
        std::string output;
    };
    // A launch run to its end.
    Ended run(const QStringList& arguments = {}) {
        QProcess& process = start(arguments);
        EXPECT_TRUE(process.waitForFinished(60'000));
        output_[&process] += process.readAll();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        return {process.exitCode(), output_[&process].toStdString()};
    }

    std::filesystem::path package(const std::string& name) { return test::packageOpenedLongAgo(folder / name); }

private:
    QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
    std::vector<std::unique_ptr<QProcess>> processes_;
    std::map<QProcess*, QByteArray> output_;
};

TEST(SingleInstanceLaunchTests, LaterLaunchesRaiseTheFirstOrOpenTheirPackageInItOverTheSameSocket) {
    Launches launches;
    const auto talk = launches.package("Talk.morvane");
    const auto before = test::lastOpened(talk);
    QProcess& first = launches.start();
    ASSERT_TRUE(launches.said(first, ready));
    const ino_t socket = inode(launches.socket);
    ASSERT_NE(socket, 0u);

    const auto raise = launches.run();
    EXPECT_EQ(raise.status, 0);
    EXPECT_EQ(raise.output, "");
    EXPECT_TRUE(launches.said(first, active));

    const auto open = launches.run({Launches::path(talk)});
    EXPECT_EQ(open.status, 0);
    EXPECT_EQ(open.output, "");
    EXPECT_TRUE(QTest::qWaitFor([&] { return test::lastOpened(talk) != before; }, 60'000));
    EXPECT_TRUE(launches.said(first, active, 2));

    EXPECT_EQ(inode(launches.socket), socket);
    EXPECT_TRUE(isSocket(launches.socket));
    EXPECT_EQ(first.state(), QProcess::Running);
}

TEST(SingleInstanceLaunchTests, OnceTheFirstHasEndedTheNextLaunchBecomesTheFirst) {
    // Neither signal lets the first remove its socket; the lock goes with it.
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        Launches launches;
        QProcess& first = launches.start();
        ASSERT_TRUE(launches.said(first, ready));
        ::kill(static_cast<pid_t>(first.processId()), signal);
        ASSERT_TRUE(first.waitForFinished(30'000));
        ASSERT_TRUE(isSocket(launches.socket)) << "a stale socket is left";

        QProcess& next = launches.start();
        ASSERT_TRUE(launches.said(next, ready));
        EXPECT_EQ(launches.run().status, 0);
        EXPECT_TRUE(launches.said(next, active));
    }
}

TEST(SingleInstanceLaunchTests, WithoutAnAnswerALaterLaunchEndsWithStatusOneAndNoSecondCopy) {
    Launches launches;
    // This process holds the lock: first without listening, then listening
    // but never answering, as its event loop does not run meanwhile.
    SingleInstance holder(launches.runtime);
    ASSERT_EQ(holder.claim(), SingleInstance::Claim::first);
    for (const bool listening : {false, true}) {
        SCOPED_TRACE(listening);
        if (listening) {
            ASSERT_TRUE(holder.listen([](Paths) {}));
        }
        const auto later = launches.run();
        EXPECT_EQ(later.status, 1);
        EXPECT_NE(later.output.find("did not answer within 2000 ms; not starting a second copy"), std::string::npos)
            << later.output;
        EXPECT_EQ(isSocket(launches.socket), listening);
    }
}

TEST(SingleInstanceLaunchTests, BadFilesAndRequestsAreRefusedWithALineAndNothingOpens) {
    Launches launches;
    // A FIFO where the lock file belongs: nothing starts.
    ASSERT_EQ(::mkfifo((launches.runtime / "kestrove.lock").c_str(), 0600), 0);
    const auto refused = launches.run();
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("is not a regular file"), std::string::npos) << refused.output;
    std::filesystem::remove(launches.runtime / "kestrove.lock");

    // A file where the socket belongs: the first runs, unreachable, and
    // later launches say so instead of starting.
    test::writeFile(launches.socket, "kept");
    QProcess& unreachable = launches.start();
    ASSERT_TRUE(launches.said(unreachable, "is not a socket"));
    ASSERT_TRUE(launches.said(unreachable, ready));
    const auto later = launches.run();
    EXPECT_EQ(later.status, 1);
    EXPECT_NE(later.output.find("is not a socket"), std::string::npos) << later.output;
    EXPECT_EQ(test::readFile(launches.socket), "kept");
    unreachable.kill();
    unreachable.waitForFinished(30'000);
    std::filesystem::remove(launches.socket);

    // Requests no launch of ours sends: a relative package path (one exists
    // in the first's working folder) and one over 1 MiB.
    const auto relative = launches.package("Relative.morvane");
    const auto talk = launches.package("Talk.morvane");
    const auto relativeBefore = test::lastOpened(relative), talkBefore = test::lastOpened(talk);
    QProcess& first = launches.start();
    ASSERT_TRUE(launches.said(first, ready));
    EXPECT_EQ(sendRaw(launches.socket, "Relative.morvane\n\n"), "1");
    EXPECT_TRUE(launches.said(first, "ignored a path from a later launch that is not absolute"));
    EXPECT_EQ(sendRaw(launches.socket, QByteArray(SingleInstance::maximumRequest + 1, '/')), "");
    EXPECT_TRUE(launches.said(first, "ignored a request over 1 MiB"));

    // The first goes on and takes the next good request; the refused
    // package, asked for first, was never opened.
    EXPECT_EQ(launches.run({Launches::path(talk)}).status, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return test::lastOpened(talk) != talkBefore; }, 60'000));
    EXPECT_EQ(test::lastOpened(relative), relativeBefore);
    EXPECT_EQ(first.state(), QProcess::Running);
}

} // namespace
} // namespace morvane
