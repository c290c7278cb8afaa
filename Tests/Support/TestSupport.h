#pragma once

#include <filesystem>
#include <string>

#include <sys/types.h>

namespace morvane::test {

// A fresh directory for one test, removed when the value goes away. Lives
// under $MORVANE_TEST_TMP (set by CTest to the build tree) or the system's
// temporary directory.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

enum class UUIDLetters { lower, upper };
// True for a canonical version-4 UUID text (8-4-4-4-12 hex digits) whose
// letters are all of the given case.
bool isUUIDText(const std::string& text, UUIDLetters letters);

// Runs a shell command and returns its exit status; standard output goes to
// `output` when given.
int runCommand(const std::string& command, std::string* output = nullptr);

// Forks a child of the test process (0 in the child, -1 when it cannot):
// the child dies with the test process, and ends at once when that has
// already gone. Buffered output is written first, so the child never writes
// it again.
pid_t forkTiedChild();

// A folder under `base` (both made here) whose resolved path is exactly
// `length` bytes, nested from names short enough for the file system.
std::filesystem::path folderOfLength(const std::filesystem::path& base, size_t length);

// The start of a shell command that runs what follows on a virtual X server
// of its own, whose screen is `screen` ("1600x1000x24"). Every xvfb-run on
// the machine, a concurrent test's too, tries display 99 first, and two that
// pick the same display at once fail: this one starts its search at a
// display of the test process's own.
std::string xvfbRun(const std::string& screen);

} // namespace morvane::test
