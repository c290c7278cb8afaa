#include "Support/TestSupport.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvane {
namespace {

// The parent process id and state of `pid`, from /proc; none once it is gone.
struct ProcessState {
    pid_t parent = 0;
    char state = 0;
};
std::optional<ProcessState> stateOf(pid_t pid) {
    std::string stat;
    try {
        stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
    } catch (...) {
        return std::nullopt;
    }
    const size_t close = stat.rfind(')');
    if (stat.empty() || close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
    ProcessState state;
    state.state = stat[close + 2];
    state.parent = static_cast<pid_t>(std::stol(stat.substr(close + 4)));
    return state;
}

bool alive(pid_t pid) {
    const auto state = stateOf(pid);
    return state && state->state != 'Z';
}

// The processes whose parent is `pid`.
std::set<pid_t> childrenOf(pid_t pid) {
    std::set<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t child = static_cast<pid_t>(std::stol(name));
        if (const auto state = stateOf(child); state && state->parent == pid) children.insert(child);
    }
    return children;
}

template <class Predicate>
bool waitUntil(std::chrono::seconds limit, Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A test that runs its checks on a private desktop is killed outright (as a
// time-out does) while its checks run: the desktop and the checks end too.
TEST(ScreenFitDesktopTests, NothingTheDesktopScriptStartedOutlivesACallerKilledOutright) {
    // Without them there is no desktop to wait for.
    for (const char* program : {"Xvfb", "openbox", "xprop"}) {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            FAIL() << program << " is not installed (scripts/install-deps.sh installs it), so the desktop cannot start";
        }
    }
    test::TemporaryDirectory folder;
    const std::string script = MORVANE_SOURCE_DIR "/Tests/MorvaneMacTests/Tools/run-on-desktop.sh";
    const auto started = folder / "command.pid";
    const pid_t caller = test::forkTiedChild();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        // The caller: a shell that runs the script as its child and waits.
        const int log = ::open((folder / "caller.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::unsetenv("MORVANE_DESKTOP_CALLER");
        const std::string command = "echo $$ > \"$0.new\" && mv \"$0.new\" \"$0\" && exec sleep 600";
        ::execl("/bin/bash", "bash", "-c", "\"$0\" \"$@\" & wait", script.c_str(), folder.path().c_str(), "800x600",
                "20", "0", "0", "0", "/bin/sh", "-c", command.c_str(), started.c_str(), nullptr);
        ::_exit(127);
    }
    bool reaped = false;
    const auto callerEnded = [&] {
        int status = 0;
        if (!reaped && ::waitpid(caller, &status, WNOHANG) == caller) reaped = true;
        return reaped;
    };
    const auto reap = [&] {
        if (reaped) return;
        ::kill(caller, SIGKILL);
        int status = 0;
        while (::waitpid(caller, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
    };
    // The command runs once the desktop is up; a script that could not have
    // one says why and ends, and so does its caller.
    (void)waitUntil(std::chrono::seconds(300), [&] { return std::filesystem::exists(started) || callerEnded(); });
    if (!std::filesystem::exists(started)) {
        reap();
        FAIL() << "the command never ran on the desktop: " << test::readFile(folder / "caller.log");
    }
    const pid_t command = static_cast<pid_t>(std::stol(test::readFile(started)));
    const auto commandState = stateOf(command);
    ASSERT_TRUE(commandState);
    const pid_t desktop = commandState->parent;
    // The X server, the window manager and the command (and at times the
    // script's own short pause).
    std::set<pid_t> left = {desktop, command};
    std::set<std::string> names;
    for (const pid_t child : childrenOf(desktop)) {
        std::string name;
        try {
            name = test::readFile("/proc/" + std::to_string(child) + "/comm");
        } catch (...) {
            continue;
        }
        name = name.substr(0, name.find('\n'));
        if (name == "Xvfb" || name == "openbox") {
            names.insert(name);
            left.insert(child);
        }
    }
    EXPECT_EQ(names, (std::set<std::string>{"Xvfb", "openbox"})) << test::readFile(folder / "caller.log");

    reap();
    EXPECT_TRUE(waitUntil(std::chrono::seconds(5), [&] {
        std::erase_if(left, [](pid_t pid) { return !alive(pid); });
        return left.empty();
    })) << left.size() << " of the desktop's processes outlived its caller by 5 s";
    // Whatever a failure left is not left for the next test.
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
}

} // namespace
} // namespace morvane
