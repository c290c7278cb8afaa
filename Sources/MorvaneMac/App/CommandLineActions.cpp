/*
 * Handles the --create-project option on raw file descriptors, before any interface object exists.
 * It looks for the flag anywhere in the arguments and resolves the next argument to an absolute
 * path. It then creates the package there and opens it again, reports on stdout or stderr, and
 * returns the exit status.
 */
#include "MorvaneMac/App/CommandLineActions.h"

#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Package/ProjectPackageErrors.h"
#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace morvane {

// Loops because write may accept only part of the buffer. An interrupted call is retried; any
// other error, or zero bytes written, drops the rest of the line without a report.
void CommandLineActions::writeLine(int fd, const std::string& text) {
    const std::string line = text + "\n";
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<size_t>(n);
    }
}

std::optional<int> CommandLineActions::run(const std::vector<std::string>& arguments,
                                           const ProjectPackageStore& store) {
    // Only the first occurrence counts, and the argument after it is taken as the path whatever it
    // is, even another flag.
    const auto flag = std::find(arguments.begin(), arguments.end(), "--create-project");
    if (flag == arguments.end()) return std::nullopt;
    if (flag + 1 == arguments.end()) {
        writeLine(STDERR_FILENO, "usage: MorvaneMac --create-project <path>.morvane");
        return 2;
    }
    try {
        // A relative path is taken against the current directory.
        const std::filesystem::path location = withoutTrailingSeparators(std::filesystem::absolute(*(flag + 1)));
        const std::string name = lastPathComponentDeletingExtension(location);
        store.create(location, name);
        // The new package is opened straight away, so status 0 means it was both created and
        // readable.
        store.open(location);
        writeLine(STDOUT_FILENO, "created " + location.string());
        return 0;
    } catch (const ProjectPackageStoreError& error) {
        // The reason printed is always the sanitized text.
        std::string reason = ReviewDiagnostics::sanitized(std::current_exception());
        // The one failure the creator can mend from the shell gets its sentence.
        if (error.kase == ProjectPackageStoreError::Case::pathTooLong) {
            // pathTooLong puts the explanation in front and the sanitized text in brackets; with
            // no explanation the line starts with " [".
            reason = ReviewDiagnostics::explanation(std::current_exception()).value_or("") + " [" + reason + "]";
        }
        writeLine(STDERR_FILENO, "could not create the project: " + reason);
        return 1;
    } catch (...) {
        writeLine(STDERR_FILENO, "could not create the project: " + ReviewDiagnostics::sanitized(std::current_exception()));
        return 1;
    }
}

} // namespace morvane
