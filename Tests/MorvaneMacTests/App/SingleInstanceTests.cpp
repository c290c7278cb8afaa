#include "MorvaneMac/App/SingleInstance.h"

#include "MorvaneMac/App/AppController.h"
#include "MorvaneMac/Windows/ProjectWindow.h"
#include "MorvaneMacTests/Support/LaunchSupport.h"
#include "MorvaneMacTests/Support/OfflineServiceGraph.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "MorvaneMacTests/Support/StandInReviews.h"
#include "Support/TestSupport.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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

sockaddr_un addressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// A socket bound at `path`, listening when asked; -1 after a failed check.
int boundSocket(const std::filesystem::path& path, bool listening) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    if (listening) {
        EXPECT_EQ(::listen(fd, 8), 0);
    }
    return fd;
}

bool answers(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

int connected(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    return fd;
}

// `fd` is a stream connected to the socket at `path`.
bool isConnectedTo(int fd, const std::filesystem::path& path) {
    sockaddr_un peer{};
    socklen_t size = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sun_family == AF_UNIX &&
           size > offsetof(sockaddr_un, sun_path) && path == peer.sun_path;
}

// A descriptor of this process connected to the socket at `path`; -1 when
// there is none.
int connectionTo(const std::filesystem::path& path) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (const int fd = std::stoi(name); isConnectedTo(fd, path)) return fd;
    }
    return -1;
}

// Every thread of the process `pid` is stopped.
bool allStopped(pid_t pid) {
    std::error_code error;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        // The state is the first field after the name, which is in brackets.
        // (A thread that has just ended has no file: asked again.)
        std::ifstream file(task.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const size_t end = stat.rfind(')');
        if (end == std::string::npos || end + 2 >= stat.size()) return false;
        if (stat[end + 2] != 'T' && stat[end + 2] != 't') return false;
        any = true;
    }
    return any && !error;
}

// Stops the process `pid` and waits until all of it has stopped. kill()
// returns once the stop is sent; each thread stops only when it next leaves
// the kernel, so on a busy machine a thread that is running, or is woken by
// a connection, can still serve it in between.
void stop(pid_t pid) {
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const QDeadlineTimer deadline(60'000);
    while (!allStopped(pid) && !deadline.hasExpired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(allStopped(pid)) << "process " << pid << " did not stop";
}

// Sends `request` as a later launch would and reads, running the event loop,
// until the first closes the connection: its whole answer, empty when it
// closed without one.
QByteArray sendRaw(const std::filesystem::path& socketPath, const QByteArray& request) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath.string()));
    EXPECT_TRUE(socket.waitForConnected(30'000));
    socket.write(request);
    QByteArray answer;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return socket.state() == QLocalSocket::UnconnectedState;
        },
        60'000));
    return answer + socket.readAll();
}

// --- The lock and the requests, in this process -----------------------------

TEST(SingleInstanceLockTests, OneHolderAtATimeAndTheNextOnceItIsGone) {
    test::TemporaryDirectory folder;
    {
        SingleInstance first(folder.path());
        ASSERT_EQ(first.claim(), SingleInstance::Claim::first);
        EXPECT_EQ(SingleInstance(folder.path()).claim(), SingleInstance::Claim::held);
        ASSERT_EQ(first.listen(), SingleInstance::Serving::serving);
        // Both are kept from the runtime folder's cleaning.
        for (const auto& path : {first.lockPath(), first.socketPath()}) {
            struct stat status {};
            ASSERT_EQ(::lstat(path.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, S_ISVTX | 0600u) << path;
        }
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

struct ServingFirst {
    test::TemporaryDirectory folder;
    SingleInstance instance{folder.path()};
    std::vector<Paths> requests;

    ServingFirst() {
        EXPECT_EQ(instance.launch({}), std::nullopt);
    }

    void deliver() {
        instance.deliver([this](Paths paths) { requests.push_back(std::move(paths)); });
    }

    // A later launch blocks, so it runs beside the event loop that delivers.
    int launch(const std::vector<std::string>& arguments) {
        const auto before = requests.size();
        int status = -1;
        std::thread later([&] { status = SingleInstance(folder.path()).launch(arguments).value_or(-1); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return requests.size() > before; }, 60'000));
        later.join();
        return status;
    }
};

TEST(SingleInstanceRequestTests, ALaterLaunchHandsOverItsFirstPackageOrAsksToRaise) {
    ServingFirst first;
    first.deliver();
    EXPECT_TRUE(isSocket(first.instance.socketPath()));
    EXPECT_EQ(first.launch({"-x", "talks/Talk.MORVANE", "/x/Other.morvane"}), 0);
    EXPECT_EQ(first.launch({"clip.mov"}), 0);
    EXPECT_EQ(first.requests, (std::vector<Paths>{{std::filesystem::current_path() / "talks/Talk.MORVANE"}, {}}));

    // Closing removes the socket and lets the lock go.
    first.instance.close();
    EXPECT_FALSE(std::filesystem::exists(first.instance.socketPath()));
    EXPECT_EQ(SingleInstance(first.folder.path()).claim(), SingleInstance::Claim::first);
}

TEST(SingleInstanceRequestTests, BeforeDeliveryLaunchesAreAnsweredAndTheLastPackageWaitsForTheWindow) {
    ServingFirst first;
    // No event loop is needed to answer them.
    for (const auto& arguments : {std::vector<std::string>{"/x/A.morvane"}, {}, {"/x/B.morvane"}, {}}) {
        EXPECT_EQ(SingleInstance(first.folder.path()).launch(arguments), 0);
    }
    EXPECT_TRUE(first.requests.empty());
    first.deliver();
    EXPECT_EQ(first.requests, (std::vector<Paths>{{"/x/B.morvane"}}));
}

TEST(SingleInstanceRequestTests, RefusedPathsGetTheirReasonAndOversizedRequestsAreDroppedWithALine) {
    ServingFirst first;
    first.deliver();
    const auto socket = first.instance.socketPath();
    struct Case {
        QByteArray request;
        QByteArray answer;
        int lines;
    };
    const std::vector<Case> cases = {
        {"Talk.morvane\n/x/clip.mov\n\n", "0not a .morvane package\n", 2},
        {QByteArray("/x/A\0.morvane\n\n", 15), "0not an absolute path\n", 1},
        {QByteArray(SingleInstance::maximumRequest + 1, 'a'), "", 1},
        {"/" + QByteArray(SingleInstance::maximumRequest, 'a') + ".morvane\n\n", "", 1},
    };
    for (const auto& [request, answer, lines] : cases) {
        SCOPED_TRACE(request.left(40).toStdString());
        testing::internal::CaptureStderr();
        EXPECT_EQ(sendRaw(socket, request), answer);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), lines) << said;
    }
    // A good path beside a refused one still goes through; nothing else did.
    testing::internal::CaptureStderr();
    EXPECT_EQ(sendRaw(socket, "relative.morvane\n/x/B.morvane\n\n"), "1");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ignored a path from a later launch that is not absolute\n");
    EXPECT_EQ(first.requests, (std::vector<Paths>{{"/x/B.morvane"}}));
}

TEST(SingleInstanceRequestTests, OnceQuittingHasBegunLaterLaunchesAreToldToWaitForTheLock) {
    ServingFirst first;
    first.deliver();
    // Quitting accepted in the window.
    first.instance.endDelivery();
    EXPECT_EQ(sendRaw(first.instance.socketPath(), "\n"), "2");
    EXPECT_EQ(sendRaw(first.instance.socketPath(), "/x/A.morvane\n\n"), "2");
    QTest::qWait(0);
    EXPECT_TRUE(first.requests.empty());
}

TEST(SingleInstanceRequestTests, ABusyInterfaceThreadDelaysTheOpeningButNeverTheAnswer) {
    ServingFirst first;
    first.deliver();
    std::atomic<int> status = -1;
    std::thread later([&] { status = SingleInstance(first.folder.path()).launch({"/x/A.morvane"}).value_or(-1); });
    // The interface thread is busy for longer than a later launch waits
    // (building the windows on a busy machine), and then joins the launch,
    // which ends by itself within its wait.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    later.join();
    EXPECT_EQ(status, 0) << "the later launch was not answered \"taken\" while the interface thread was busy";
    EXPECT_TRUE(first.requests.empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !first.requests.empty(); }, 60'000))
        << "the package was not opened once the interface thread was free";
    EXPECT_EQ(first.requests, (std::vector<Paths>{{"/x/A.morvane"}}));
}

TEST(SingleInstanceRequestTests, APackageWhoseLaunchGaveUpBeforeItsAnswerIsNeverOpened) {
    ServingFirst first;
    first.deliver();
    // A launch that stopped listening (as it does when its wait is over)
    // before its request was whole: the answer cannot reach it.
    const int gaveUp = connected(first.instance.socketPath());
    ASSERT_EQ(::send(gaveUp, "/x/Gone.morvane\n", 16, MSG_NOSIGNAL), 16);
    ASSERT_EQ(::shutdown(gaveUp, SHUT_RD), 0);
    ASSERT_EQ(::send(gaveUp, "\n", 1, MSG_NOSIGNAL), 1);
    // The next launch is served after it.
    std::atomic<int> status = -1;
    std::thread later([&] { status = SingleInstance(first.folder.path()).launch({"/x/B.morvane"}).value_or(-1); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !first.requests.empty(); }, 60'000));
    later.join();
    ::close(gaveUp);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(first.requests, (std::vector<Paths>{{"/x/B.morvane"}}));
}

// The user and system CPU time of a process so far, in clock ticks.
long long cpuTicks(pid_t pid) {
    std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The fields after the command, which may hold blanks, start after ")".
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long user = 0, system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) user = std::stoll(field);
        if (index == 15) {
            system = std::stoll(field);
            break;
        }
    }
    return user + system;
}

TEST(SingleInstanceRequestTests, OutOfDescriptorsTheHolderRestsAndAnswersOnceOneIsFree) {
    test::TemporaryDirectory folder;
    const auto said = folder / "stderr";
    int release[2], ready[2];
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t holder = test::forkTiedChild();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // The holder, alone in a process whose descriptors it then uses up.
        ::close(release[1]);
        ::close(ready[0]);
        const int log = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log < 0 || ::dup2(log, STDERR_FILENO) < 0) ::_exit(1);
        SingleInstance instance(folder.path());
        if (instance.launch({}) != std::nullopt) ::_exit(1);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        std::vector<int> used;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) used.push_back(fd);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(used.back());
        // Serves until the test ends it.
        while (::read(release[0], &byte, 1) != 0) {
        }
        ::_exit(0);
    }
    ::close(release[0]);
    ::close(ready[1]);
    const auto end = [&] {
        ::kill(holder, SIGKILL);
        int status = 0;
        while (::waitpid(holder, &status, 0) < 0 && errno == EINTR) {
        }
        ::close(release[1]);
        ::close(ready[0]);
    };
    pollfd serving{ready[0], POLLIN, 0};
    char byte = 0;
    if (::poll(&serving, 1, 60'000) != 1 || ::read(ready[0], &byte, 1) != 1) {
        end();
        FAIL() << "the holder did not start serving with its descriptors used up";
    }

    // A later launch that waits in the backlog while no descriptor is free.
    const int waiting = connected(folder / "kestrove.socket");
    ASSERT_EQ(::send(waiting, "/x/A.morvane\n\n", 14, MSG_NOSIGNAL), 14);
    const long long before = cpuTicks(holder);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long long spent = cpuTicks(holder) - before;
    // A thread that tried again at once would have used far more, even with
    // a share of a busy core.
    EXPECT_LT(spent, ::sysconf(_SC_CLK_TCK) / 5) << "the serving thread kept trying without rest";

    // One descriptor free: the waiting launch is answered, and the next.
    ASSERT_EQ(::write(release[1], &byte, 1), 1);
    pollfd answered{waiting, POLLIN, 0};
    EXPECT_EQ(::poll(&answered, 1, 60'000), 1) << "no answer once a descriptor was free";
    char answer = 0;
    EXPECT_EQ(::recv(waiting, &answer, 1, 0), 1);
    EXPECT_EQ(answer, SingleInstance::taken);
    ::close(waiting);
    EXPECT_EQ(SingleInstance(folder.path()).launch({"/x/B.morvane"}), 0);
    end();
    EXPECT_EQ(test::readFile(said),
              "cannot take a later launch's connection for now (Too many open files); trying again shortly\n");
}

TEST(SingleInstanceRequestTests, TheHolderReplacesAStaleSocketButNeitherALiveOneNorAnythingElse) {
    test::TemporaryDirectory folder;
    const auto socket = folder / "kestrove.socket";
    {
        // Left by a holder that ended.
        ::close(boundSocket(socket, false));
        SingleInstance first(folder.path());
        ASSERT_EQ(first.claim(), SingleInstance::Claim::first);
        ASSERT_EQ(first.listen(), SingleInstance::Serving::serving);
        EXPECT_EQ(sendRaw(socket, "\n"), "1") << "the new socket answers";
    }
    {
        // Someone listens there, though the lock was free.
        const int live = boundSocket(socket, true);
        const ino_t before = inode(socket);
        SingleInstance second(folder.path());
        ASSERT_EQ(second.claim(), SingleInstance::Claim::first);
        EXPECT_EQ(second.listen(), SingleInstance::Serving::occupied);
        second.close();
        EXPECT_EQ(inode(socket), before);
        ::close(live);
        std::filesystem::remove(socket);
    }
    // Anything else in its place is kept, and the holder runs unreachable.
    const int elsewhere = boundSocket(folder / "elsewhere", true);
    const std::vector<std::pair<std::string, std::function<void()>>> others = {
        {"a file", [&] { test::writeFile(socket, "kept"); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(socket.c_str(), 0600), 0); }},
        {"a link to a socket", [&] { std::filesystem::create_symlink(folder / "elsewhere", socket); }},
    };
    for (const auto& [what, make] : others) {
        SCOPED_TRACE(what);
        make();
        const auto before = std::filesystem::symlink_status(socket).type();
        SingleInstance third(folder.path());
        ASSERT_EQ(third.claim(), SingleInstance::Claim::first);
        testing::internal::CaptureStderr();
        EXPECT_EQ(third.listen(), SingleInstance::Serving::unreachable);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(socket.string() + " is not a socket"), std::string::npos) << said;
        third.close();
        EXPECT_EQ(std::filesystem::symlink_status(socket).type(), before);
        std::filesystem::remove(socket);
    }
    ::close(elsewhere);
}

// --- A quit the creator refuses ----------------------------------------------

// The first as the program makes it: the application's controller takes
// the later launches' packages and tells the holder when quitting is
// accepted. Its window shows "Talk" while an export renders.
struct FirstWithAnExport {
    test::TemporaryDirectory folder;
    SingleInstance instance{folder.path()};
    test::ScriptedPresenters presenters;
    // An export renders until it is cancelled, so quitting and closing ask first.
    std::shared_ptr<test::StandInReviews> reviews = std::make_shared<test::StandInReviews>(true);
    AppController controller{test::offlineServiceGraph(folder), presenters.presenters(), reviews};

    FirstWithAnExport() {
        EXPECT_EQ(instance.launch({}), std::nullopt);
        controller.onEnding = [this] { instance.endDelivery(); };
        instance.deliver([this](Paths paths) { paths.empty() ? controller.raise() : controller.open(paths); });
        controller.finishLaunching({package("Talk").string()});
        EXPECT_TRUE(shows("Talk"));
        controller.window()->reviewTranscript();
        EXPECT_TRUE(reviews->exports && reviews->exports->isExporting());
    }
    ~FirstWithAnExport() { instance.endDelivery(); }

    std::filesystem::path package(const std::string& name) const {
        ProjectPackageStore().create(folder / (name + ".morvane"), name);
        return folder / (name + ".morvane");
    }

    // The window has opened the package `name`.
    bool shows(const std::string& name) const {
        const ProjectWindow& window = *controller.window();
        return QTest::qWaitFor(
            [&] { return !window.busy() && window.snapshot() && window.snapshot()->project.name == name; }, 60'000);
    }

    // A later launch with the package `name`, run to its end. Told that the
    // first is quitting, it would wait for the lock a second, not half a
    // minute, before it gave up.
    int launch(const std::string& name) const {
        const auto path = package(name);
        std::atomic<int> status = -1;
        std::thread later([&] {
            status = SingleInstance(folder.path())
                         .launch({path.string()}, SingleInstance::answerTime, std::chrono::seconds(1))
                         .value_or(-1);
        });
        later.join();
        return status;
    }
};

TEST(SingleInstanceQuitTests, AQuitOrCloseAnsweredKeepRunningLeavesLaterLaunchesHandedOverAsBefore) {
    const std::vector<std::pair<std::string, std::function<void(FirstWithAnExport&)>>> refusals = {
        {"Quit", [](FirstWithAnExport& first) { first.controller.requestQuit(); }},
        {"Close", [](FirstWithAnExport& first) { EXPECT_FALSE(first.controller.window()->close()); }},
    };
    for (const auto& [action, refuse] : refusals) {
        SCOPED_TRACE(action);
        FirstWithAnExport first;
        // One launch comes while the question is up, and one after the
        // creator chose Keep Running, the first button.
        int whileAsked = -1;
        first.presenters.alerts->onShow = [&](const AlertRequest& request) {
            EXPECT_EQ(request.buttons, (QStringList{"Keep Running", QString::fromStdString("Stop and " + action)}));
            whileAsked = first.launch("WhileAsked");
        };
        refuse(first);
        first.presenters.alerts->onShow = nullptr;
        ASSERT_EQ(first.presenters.alerts->shown.size(), 1u);
        EXPECT_FALSE(first.controller.isEnding());
        EXPECT_TRUE(first.controller.window()->isVisible());
        EXPECT_EQ(whileAsked, 0);
        EXPECT_TRUE(first.shows("WhileAsked"));
        EXPECT_EQ(first.launch("AfterKeepRunning"), 0);
        EXPECT_TRUE(first.shows("AfterKeepRunning"));
    }
}

// --- Real processes of the built program -------------------------------------

// Launches of the program against private folders; every process still
// running at the end is killed and reaped.
class Launches {
public:
    test::TemporaryDirectory folder;
    QProcessEnvironment environment = test::launchEnvironment(folder.path());
    const std::filesystem::path runtime = folder / "runtime";
    const std::filesystem::path socket = runtime / "kestrove.socket";
    const std::filesystem::path lock = runtime / "kestrove.lock";
    QString program = MORVANE_MAC_EXECUTABLE;

    ~Launches() {
        for (auto& process : processes_) {
            if (process->state() != QProcess::NotRunning) process->kill();
            process->waitForFinished(30'000);
        }
    }

    static QString path(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

    QProcess& start(const QStringList& arguments = {}) {
        auto& process = *processes_.emplace_back(std::make_unique<QProcess>());
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(path(folder.path()));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForStarted(30'000));
        return process;
    }

    // Waits until `process` has said `line`.
    bool said(QProcess& process, const QByteArray& line) {
        QDeadlineTimer deadline(60'000);
        for (;;) {
            const bool running = process.state() != QProcess::NotRunning;
            output_[&process] += process.readAll();
            if (output_[&process].contains(line)) return true;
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
        EXPECT_TRUE(process.waitForFinished(60'000)) << "a later launch that did not end";
        output_[&process] += process.readAll();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        return {process.exitCode(), output_[&process].toStdString()};
    }

    std::filesystem::path package(const std::string& name) { return test::packageOpenedLongAgo(folder / name); }

    // `package` was opened since `before` was read, by whichever copy.
    static bool opened(const std::filesystem::path& package, const std::string& before) {
        return QTest::qWaitFor([&] { return test::lastOpened(package) != before; }, 60'000);
    }

    // A first copy that serves: it took a raise. (A later launch started at
    // once could have been first instead.)
    QProcess& first(const QStringList& arguments = {}) {
        QProcess& process = start(arguments);
        EXPECT_TRUE(QTest::qWaitFor([&] { return answers(socket) || process.state() == QProcess::NotRunning; },
                                    60'000));
        EXPECT_EQ(sendRaw(socket, "\n"), "1");
        return process;
    }

    // `process` is the first: it runs, opens the package of a later launch
    // and keeps its socket.
    void expectFirst(QProcess& process, const std::string& name) {
        const auto package = this->package(name);
        const auto before = test::lastOpened(package);
        const ino_t served = inode(socket);
        const auto later = run({path(package)});
        EXPECT_EQ(later.status, 0) << later.output;
        EXPECT_EQ(later.output, "");
        EXPECT_TRUE(opened(package, before));
        EXPECT_EQ(inode(socket), served);
        EXPECT_EQ(process.state(), QProcess::Running);
    }

    // With no copy left, a launch with the package `name` opens it and is
    // the first from then on.
    void expectTakesOver(const std::string& name) {
        const auto package = this->package(name);
        const auto before = test::lastOpened(package);
        QProcess& next = start({path(package)});
        EXPECT_TRUE(opened(package, before));
        expectFirst(next, "Later " + name);
    }

private:
    std::vector<std::unique_ptr<QProcess>> processes_;
    std::map<QProcess*, QByteArray> output_;
};

// Holds the lock of a runtime folder as a first copy would, on a socket whose
// answers the test writes, and quits when told.
class ScriptedHolder {
public:
    explicit ScriptedHolder(const std::filesystem::path& runtime, bool listening = true)
        : socket_(runtime / "kestrove.socket"),
          lock_(::open((runtime / "kestrove.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_EQ(::flock(lock_, LOCK_EX | LOCK_NB), 0);
        if (listening) listener_ = boundSocket(socket_, true);
    }
    ~ScriptedHolder() { quit(); }

    // Takes the next connection, reads its request and answers `answer`
    // (nothing: it closes the connection without an answer).
    std::string answerNext(const std::string& answer) {
        pollfd incoming{listener_, POLLIN, 0};
        EXPECT_EQ(::poll(&incoming, 1, 60'000), 1);
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        std::string request;
        char buffer[4096];
        while (!request.starts_with('\n') && request.find("\n\n") == std::string::npos) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, 60'000) != 1) break;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        EXPECT_EQ(::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL), static_cast<ssize_t>(answer.size()));
        ::close(fd);
        return request;
    }

    // The socket goes, then the lock.
    void quit() {
        if (listener_ >= 0) {
            ::close(std::exchange(listener_, -1));
            std::filesystem::remove(socket_);
        }
        if (lock_ >= 0) ::close(std::exchange(lock_, -1));
    }

private:
    std::filesystem::path socket_;
    int lock_;
    int listener_ = -1;
};

TEST(SingleInstanceLaunchTests, LaterLaunchesRaiseTheFirstOrOpenTheirPackageInItOverTheSameSocket) {
    Launches launches;
    QProcess& first = launches.first();
    const auto raise = launches.run();
    EXPECT_EQ(raise.status, 0);
    EXPECT_EQ(raise.output, "");
    launches.expectFirst(first, "Talk.morvane");
}

TEST(SingleInstanceLaunchTests, OnceTheFirstHasEndedTheNextLaunchBecomesTheFirst) {
    // Neither signal lets the first remove its socket; the lock goes with it.
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        Launches launches;
        QProcess& first = launches.first();
        ::kill(static_cast<pid_t>(first.processId()), signal);
        ASSERT_TRUE(first.waitForFinished(30'000));
        ASSERT_TRUE(isSocket(launches.socket)) << "a stale socket is left";

        launches.expectTakesOver("Talk.morvane");
    }
}

TEST(SingleInstanceLaunchTests, WithTheLockFileRemovedOrReplacedLaterLaunchesStillGoToTheFirst) {
    const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>> cases = {
        {"removed", [](const std::filesystem::path& lock) { std::filesystem::remove(lock); }},
        {"replaced",
         [](const std::filesystem::path& lock) {
             test::writeFile(lock.string() + ".new", "");
             std::filesystem::rename(lock.string() + ".new", lock);
         }},
    };
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        Launches launches;
        QProcess& first = launches.first();
        change(launches.lock);
        // No second copy takes the new file's lock and the first's socket.
        launches.expectFirst(first, "Talk.morvane");
        launches.expectFirst(first, "Other.morvane");

        // With the first gone, one launch takes over.
        first.kill();
        ASSERT_TRUE(first.waitForFinished(30'000));
        launches.expectTakesOver("Next.morvane");
    }
}

TEST(SingleInstanceLaunchTests, ALaunchWhileTheFirstIsStillStartingIsHandedOver) {
    Launches launches;
    const auto gate = launches.folder / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    launches.program = MORVANE_MAC_START_GATE_EXECUTABLE;
    launches.environment.insert("MORVANE_TEST_START_GATE", Launches::path(gate));
    const auto argument = launches.package("Argument.morvane");
    const auto early = launches.package("Early.morvane");
    const auto argumentBefore = test::lastOpened(argument), earlyBefore = test::lastOpened(early);
    QProcess& first = launches.start({Launches::path(argument)});
    launches.environment.remove("MORVANE_TEST_START_GATE");
    launches.program = MORVANE_MAC_EXECUTABLE;

    // The first waits at the gate, with its application not yet built, until
    // the test lets it go.
    int holding = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (holding = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; },
                                60'000));
    const auto raise = launches.run();
    EXPECT_EQ(raise.status, 0) << raise.output;
    const auto open = launches.run({Launches::path(early)});
    EXPECT_EQ(open.status, 0) << open.output;
    EXPECT_EQ(test::lastOpened(early), earlyBefore);
    ::close(holding);

    // The package that came during start-up wins over the arguments.
    EXPECT_TRUE(Launches::opened(early, earlyBefore));
    EXPECT_EQ(test::lastOpened(argument), argumentBefore);
    launches.expectFirst(first, "Talk.morvane");
}

TEST(SingleInstanceLaunchTests, TheInstalledProgramHasNoStartGateThatCouldHoldIt) {
    Launches launches;
    // A FIFO nobody writes to would hold a gate for ever.
    const auto gate = launches.folder / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    launches.environment.insert("MORVANE_TEST_START_GATE", Launches::path(gate));
    const auto talk = launches.package("Talk.morvane");
    const auto before = test::lastOpened(talk);
    QProcess& first = launches.start({Launches::path(talk)});
    EXPECT_TRUE(Launches::opened(talk, before)) << "the program did not build its window";
    launches.expectFirst(first, "Later.morvane");
}

TEST(SingleInstanceLaunchTests, ALaterLaunchFollowsTheFirstsAnswerAndTakesOverFromOneThatQuits) {
    struct Case {
        std::string answer;
        // The later launch's status; none: it became the first.
        std::optional<int> status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"1", 0, ""},
        {"0not a .morvane package\n", 1, "Kestrove is already running and refused the package: not a .morvane package\n"},
        // Quitting: closed before answering, or said so.
        {"", std::nullopt, ""},
        {"2", std::nullopt, ""},
    };
    for (const auto& [answer, status, says] : cases) {
        SCOPED_TRACE(answer);
        Launches launches;
        const auto talk = launches.package("Talk.morvane");
        const auto before = test::lastOpened(talk);
        ScriptedHolder holder(launches.runtime);
        QProcess& later = launches.start({Launches::path(talk)});
        EXPECT_EQ(holder.answerNext(answer), talk.string() + "\n\n");
        if (status) {
            ASSERT_TRUE(later.waitForFinished(60'000));
            EXPECT_EQ(later.exitCode(), *status);
            EXPECT_EQ(later.readAll().toStdString(), says);
            continue;
        }
        holder.quit();
        EXPECT_TRUE(Launches::opened(talk, before));
        launches.expectFirst(later, "Other.morvane");
    }
}

TEST(SingleInstanceLaunchTests, AFirstThatKeepsSayingItIsQuittingDoesNotHoldALaterLaunchForever) {
    test::TemporaryDirectory runtime;
    ScriptedHolder holder(runtime.path());
    std::atomic<bool> done = false;
    std::thread quitting([&] {
        while (!done) holder.answerNext("2");
    });
    testing::internal::CaptureStderr();
    const auto status =
        SingleInstance(runtime.path()).launch({}, SingleInstance::answerTime, std::chrono::milliseconds(300));
    const std::string said = testing::internal::GetCapturedStderr();
    done = true;
    // Wakes the holder from its wait for a connection.
    const int wake = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(runtime.path() / "kestrove.socket");
    EXPECT_EQ(::connect(wake, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    EXPECT_EQ(::send(wake, "\n", 1, MSG_NOSIGNAL), 1);
    quitting.join();
    ::close(wake);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(said, "Kestrove is already running and has been quitting for more than 300 ms; not starting a second copy\n");
}

TEST(SingleInstanceLaunchTests, WithoutAnAnswerALaterLaunchEndsWithStatusOneAndNoSecondCopy) {
    const auto expectNoAnswer = [](Launches& launches) {
        const auto later = launches.run();
        EXPECT_EQ(later.status, 1);
        EXPECT_NE(later.output.find("did not answer within 2000 ms; not starting a second copy"), std::string::npos)
            << later.output;
    };
    // A holder that is not listening, or listening but never accepting.
    for (const bool listening : {false, true}) {
        SCOPED_TRACE(listening);
        Launches launches;
        ScriptedHolder holder(launches.runtime, listening);
        expectNoAnswer(launches);
        EXPECT_EQ(isSocket(launches.socket), listening);
    }
    // A first copy that is stopped, and then goes on. The launch it kept
    // waiting has ended and closed its socket by then, so its request comes
    // to nothing; an answer given while the launch still holds its socket is
    // the next test's.
    Launches launches;
    QProcess& first = launches.first();
    const auto stopped = launches.package("Stopped.morvane");
    const auto stoppedBefore = test::lastOpened(stopped);
    const auto pid = static_cast<pid_t>(first.processId());
    ASSERT_NO_FATAL_FAILURE(stop(pid));
    const auto later = launches.run({Launches::path(stopped)});
    EXPECT_EQ(later.status, 1);
    EXPECT_NE(later.output.find("did not answer within 2000 ms; not starting a second copy"), std::string::npos)
        << later.output;
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    // Its request was in the socket before the next one.
    launches.expectFirst(first, "Talk.morvane");
    EXPECT_EQ(test::lastOpened(stopped), stoppedBefore);
}

TEST(SingleInstanceLaunchTests, AnAnswerGivenAfterALaterLaunchGaveUpNeverReachesItAndItsPackageIsNeverOpened) {
    Launches launches;
    QProcess& first = launches.first();
    const auto late = launches.package("Late.morvane");
    const auto lateBefore = test::lastOpened(late);
    const auto pid = static_cast<pid_t>(first.processId());
    // Stopped, the first reads the request only once the later launch has
    // given up.
    ASSERT_NO_FATAL_FAILURE(stop(pid));
    testing::internal::CaptureStderr();
    std::atomic<int> status = -1;
    std::thread later([&] { status = SingleInstance(launches.runtime).launch({late.string()}).value_or(-1); });
    // The later launch's connection, kept open here past the launch's end:
    // the first answers as if in the instant between the launch giving up
    // and closing its socket.
    int kept = -1;
    const QDeadlineTimer deadline(60'000);
    while (kept < 0 && status == -1 && !deadline.hasExpired()) {
        if (const int fd = connectionTo(launches.socket); fd >= 0) {
            kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            // Closed and its number taken again in between: not it.
            if (kept >= 0 && !isConnectedTo(kept, launches.socket)) ::close(std::exchange(kept, -1));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    later.join();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_GE(kept, 0) << "the later launch's connection was not found before the launch ended";
    EXPECT_EQ(status, 1);
    EXPECT_NE(said.find("did not answer within 2000 ms; not starting a second copy"), std::string::npos) << said;

    // Going on, the first reads the request, answers and closes the
    // connection; what it sent never reached the launch.
    pollfd closed{kept, 0, 0};
    EXPECT_EQ(::poll(&closed, 1, 60'000), 1) << "the first never closed the connection";
    char answer = 0;
    EXPECT_EQ(::recv(kept, &answer, 1, MSG_DONTWAIT), 0)
        << "the answer '" << answer << "' reached a launch that had given up";
    ::close(kept);
    // Answered before the next launch, its package would be opened first.
    launches.expectFirst(first, "Talk.morvane");
    EXPECT_EQ(test::lastOpened(late), lateBefore) << "the package of a launch that ended with status 1 was opened";
}

TEST(SingleInstanceLaunchTests, IdleAndCrowdingPeersAreClosedAndNeverHoldTheNextLaunch) {
    Launches launches;
    QProcess& first = launches.first();
    // More peers than are served at once, each with half a request, all
    // waiting to be accepted together.
    const auto pid = static_cast<pid_t>(first.processId());
    const size_t crowd = 16;
    std::vector<int> peers;
    ASSERT_NO_FATAL_FAILURE(stop(pid));
    for (size_t i = 0; i < SingleInstance::maximumConnections + crowd; ++i) {
        peers.push_back(connected(launches.socket));
        ASSERT_EQ(::send(peers.back(), "/x/A", 4, MSG_NOSIGNAL), 4);
    }
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    const auto isClosed = [](int peer, int wait) {
        pollfd closed{peer, POLLIN, 0};
        return ::poll(&closed, 1, wait) == 1;
    };
    // The oldest make room for the newest at once; the newest are served on
    // until their time is up.
    for (size_t i = 0; i < crowd; ++i) EXPECT_TRUE(isClosed(peers[i], 60'000)) << "peer " << i;
    size_t open = 0;
    for (size_t i = crowd; i < peers.size(); ++i) open += !isClosed(peers[i], 0);
    EXPECT_EQ(open, SingleInstance::maximumConnections) << "connections served at once";
    launches.expectFirst(first, "Talk.morvane");
    // Each is closed, without an answer, once its time is up.
    const QDeadlineTimer deadline(60'000);
    for (const int peer : peers) {
        pollfd closed{peer, POLLIN, 0};
        char byte = 0;
        EXPECT_EQ(::poll(&closed, 1, static_cast<int>(deadline.remainingTime())), 1);
        // Closed before its data was read, the connection is reset.
        const ssize_t n = ::recv(peer, &byte, 1, MSG_DONTWAIT);
        EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n << " " << std::strerror(errno);
        ::close(peer);
    }
}

TEST(SingleInstanceLaunchTests, BadFilesPathsAndRequestsAreRefusedWithALineAndNothingOpens) {
    Launches launches;
    // A FIFO where the lock file belongs: nothing starts.
    ASSERT_EQ(::mkfifo(launches.lock.c_str(), 0600), 0);
    const auto refused = launches.run();
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("is not a regular file"), std::string::npos) << refused.output;
    std::filesystem::remove(launches.lock);

    // A file where the socket belongs: the first runs, unreachable, and
    // later launches say so instead of starting.
    test::writeFile(launches.socket, "kept");
    QProcess& unreachable = launches.start();
    ASSERT_TRUE(launches.said(unreachable, "is not a socket"));
    const auto later = launches.run();
    EXPECT_EQ(later.status, 1);
    EXPECT_NE(later.output.find("is not a socket"), std::string::npos) << later.output;
    EXPECT_EQ(test::readFile(launches.socket), "kept");
    unreachable.kill();
    unreachable.waitForFinished(30'000);
    std::filesystem::remove(launches.socket);

    // A package path with a line break cannot travel, and is no raise.
    QProcess& first = launches.first();
    const auto broken = launches.run({Launches::path(launches.folder / "A\nB.morvane")});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.output.find("a package path with a line break cannot be handed to it"), std::string::npos)
        << broken.output;

    // Requests no launch of ours sends: a relative package path (one exists
    // in the first's working folder) and one over 1 MiB.
    const auto relative = launches.package("Relative.morvane");
    const auto relativeBefore = test::lastOpened(relative);
    EXPECT_EQ(sendRaw(launches.socket, "Relative.morvane\n\n"), "0not an absolute path\n");
    EXPECT_TRUE(launches.said(first, "ignored a path from a later launch that is not absolute"));
    EXPECT_EQ(sendRaw(launches.socket, QByteArray(SingleInstance::maximumRequest + 1, '/')), "");
    EXPECT_TRUE(launches.said(first, "ignored a request over 1 MiB"));

    // The first goes on and takes the next good request; the refused
    // package, asked for first, was never opened.
    launches.expectFirst(first, "Talk.morvane");
    EXPECT_EQ(test::lastOpened(relative), relativeBefore);
}

} // namespace
} // namespace morvane
