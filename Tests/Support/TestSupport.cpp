/*
 * Small helpers shared by tests: self-removing temporary directories, whole-file reads and writes,
 * a UUID text check, shell commands with captured output, forked children that die with the test,
 * folders of an exact path length and an xvfb-run prefix. They keep no shared state.
 */
#include "Support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <csignal>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvane::test {

TemporaryDirectory::TemporaryDirectory() {
    std::filesystem::path base;
    if (const char* env = std::getenv("MORVANE_TEST_TMP"); env && *env) {
        base = env;
    } else {
        base = std::filesystem::temp_directory_path();
    }
    std::filesystem::create_directories(base);
    std::string pattern = (base / "morvane-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in the pattern buffer in place and creates the directory.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // Owner permissions are added back on the top directory so that a test that made it read-only
    // cannot block remove_all. Errors are ignored in the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out << bytes;
}

bool isUUIDText(const std::string& text, UUIDLetters letters) {
    // 36 is 32 hex digits plus 4 dashes.
    if (text.size() != 36) return false;
    const std::string digits = letters == UUIDLetters::lower ? "0123456789abcdef" : "0123456789ABCDEF";
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : digits.find(text[i]) == std::string::npos) return false;
    }
    const std::string variants = letters == UUIDLetters::lower ? "89ab" : "89AB";
    // Index 14 is the version digit and index 19 the variant digit.
    return text[14] == '4' && variants.find(text[19]) != std::string::npos;
}

int runCommand(const std::string& command, std::string* output) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string collected;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) collected.append(buffer, n);
    int status = ::pclose(pipe);
    if (output) *output = collected;
    // A command ended by a signal reports -1, the same as a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t forkTiedChild() {
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl ran, the death signal would never come; a changed parent
        // id reveals this.
        if (::getppid() != parent) ::_exit(1);
    }
    return child;
}

std::filesystem::path folderOfLength(const std::filesystem::path& base, size_t length) {
    std::filesystem::create_directories(base);
    std::filesystem::path path = std::filesystem::canonical(base);
    // One byte of each room is kept for a separator. With a 10-byte base and length 500, the
    // components take 200, 200 and then 87 bytes, reaching 211, 412 and 500.
    while (path.native().size() < length) {
        const size_t room = length - path.native().size() - 1;
        // Never leave room for a separator alone.
        const size_t take = room <= 200 ? room : room - 200 < 2 ? 150 : 200;
        path /= std::string(take, 'd');
    }
    std::filesystem::create_directories(path);
    // This is reached with a wrong size only when the resolved base already exceeds length.
    if (path.native().size() != length) throw std::runtime_error("folderOfLength: base is too long");
    return path;
}

std::string xvfbRun(const std::string& screen) {
    // Displays 100 to 30099 are derived from the pid, so searches start away from 99.
    return "xvfb-run -a -n " + std::to_string(100 + ::getpid() % 30'000) + " -s '-screen 0 " + screen + "'";
}

} // namespace morvane::test
