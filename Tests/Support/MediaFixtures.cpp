/*
 * Makes media and other test files by running shell commands once and caching the results in one
 * directory shared by threads and test processes. commandFixture does the work for the rest. It
 * names each file after a hash of its command, builds it under a private name while holding an
 * in-process mutex, and publishes it with a hard link so that an existing copy is kept.
 * mediaFixture and cutShortFixture only write commands for it. framePSNRs runs ffmpeg's psnr
 * filter and reads the per-frame averages back from the stats log it writes.
 */
#include "Support/MediaFixtures.h"

#include "MorvaneCore/Foundation/Crypto.h"
#include "Support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace morvane::test {

// The directory is created on every call. A set, non-empty $MORVANE_TEST_TMP wins; otherwise the
// folder name carries the user id, so users of one machine keep separate folders.
std::filesystem::path mediaFixtureDirectory() {
    std::filesystem::path directory;
    if (const char* env = std::getenv("MORVANE_TEST_TMP"); env && *env) {
        directory = std::filesystem::path(env) / "media-fixtures";
    } else {
        directory = std::filesystem::temp_directory_path() /
                    ("morvane-media-fixtures-" + std::to_string(::getuid()));
    }
    std::filesystem::create_directories(directory);
    return directory;
}

// Each embedded quote becomes '\'' (close, escaped quote, reopen), so a'b yields 'a'\''b'.
std::string shellQuoted(const std::filesystem::path& path) {
    std::string quoted = "'";
    for (char c : path.string()) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::filesystem::path commandFixture(const std::string& fileName, const std::string& command) {
    // Threads of one process build fixtures one at a time, so two threads never run the same
    // command at once. Other processes are kept apart by the hard-link publishing below.
    static std::mutex mutex;
    std::lock_guard guard(mutex);

    const std::filesystem::path directory = mediaFixtureDirectory();
    // For example, "tone.m4a" becomes "<first 16 hash characters>-tone.m4a". The extension stays
    // last, so ffmpeg still picks the container from it.
    const std::filesystem::path path = directory / (sha256Hex(command).substr(0, 16) + "-" + fileName);
    if (std::filesystem::exists(path)) return path;

    // Written under a private name and published with a hard link, so a
    // concurrent test process never sees half a file, and a file another
    // process already published (and may be inspecting) is never replaced.
    const std::filesystem::path partial =
        directory / ("partial-" + std::to_string(::getpid()) + "-" + fileName);
    std::string expanded = command;
    const std::string placeholder = "{output}";
    // Moving past the inserted text keeps a partial path that itself contains "{output}" from
    // being replaced again.
    for (size_t at = expanded.find(placeholder); at != std::string::npos;
         at = expanded.find(placeholder, at)) {
        const std::string quoted = shellQuoted(partial);
        expanded.replace(at, placeholder.size(), quoted);
        at += quoted.size();
    }
    std::string output;
    // Standard error is merged so that the exception below carries the tool's diagnostics.
    const int status = runCommand(expanded + " 2>&1", &output);
    // A command that exits 0 but writes nothing is a failure too.
    if (status != 0 || !std::filesystem::exists(partial)) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw std::runtime_error("could not make fixture " + fileName + ": " + expanded + "\n" + output);
    }
    std::error_code linkError;
    // When another process published first, this fails with file_exists and that file is returned.
    // The partial name is removed either way; the published link keeps the data.
    std::filesystem::create_hard_link(partial, path, linkError);
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    if (linkError && linkError != std::errc::file_exists) {
        throw std::filesystem::filesystem_error("could not publish fixture", path, linkError);
    }
    return path;
}

std::filesystem::path mediaFixture(const std::string& fileName, const std::string& ffmpegArguments) {
    return commandFixture(fileName,
                          "ffmpeg -nostdin -hide_banner -loglevel error -y " + ffmpegArguments + " {output}");
}

// Integer arithmetic rounds down: a 1000-byte source at 30 gives head -c 300.
std::filesystem::path cutShortFixture(const std::filesystem::path& source, int percent) {
    const std::string quoted = shellQuoted(source);
    return commandFixture("cut" + std::to_string(percent) + "-" + source.filename().string(),
                          "head -c $(( $(stat -c %s " + quoted + ") * " + std::to_string(percent) + " / 100 )) " +
                              quoted + " > {output}");
}

std::vector<double> framePSNRs(const std::filesystem::path& file, const std::filesystem::path& reference,
                               const std::string& referenceFilter) {
    const auto stats = file.parent_path() / (file.filename().string() + ".psnr.log");
    const std::string command = "ffmpeg -nostdin -v error -i " + shellQuoted(file) + " -i " + shellQuoted(reference) +
                                " -lavfi '[1:v]" + referenceFilter + "[r];[0:v][r]psnr=stats_file=" +
                                stats.string() + "' -f null - 2>&1";
    std::string output;
    if (runCommand(command, &output) != 0) throw std::runtime_error("ffmpeg failed: " + command + "\n" + output);
    std::ifstream lines(stats);
    std::vector<double> values;
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("psnr_avg:");
        if (at == std::string::npos) continue;
        // The value runs from just past "psnr_avg:" (9 characters) to the next space, so
        // "psnr_avg:42.50 psnr_y:..." yields "42.50". With no space, it runs to the end of the
        // line.
        const std::string value = line.substr(at + 9, line.find(' ', at) - at - 9);
        // Identical pictures report "inf", which is stored as 1000.
        values.push_back(value == "inf" ? 1000.0 : std::stod(value));
    }
    std::filesystem::remove(stats);
    return values;
}

} // namespace morvane::test
