#pragma once

#include <filesystem>
#include <string>

namespace morvane {

// Where a file is, as a URL: usually a local file, but a caller can hand over
// another kind of URL, which the operations that need a local file refuse.
struct Location {
    // "file" for a local file; otherwise the URL's scheme, lower case.
    std::string scheme = "file";
    // For a file: its path. Otherwise the rest of the URL after "scheme:".
    std::string path;

    static Location file(const std::filesystem::path& path) { return Location{"file", path.string()}; }

    bool isFileURL() const { return scheme == "file"; }
    std::filesystem::path filePath() const { return path; }
    // The last path component, ignoring trailing separators.
    std::string lastPathComponent() const;
    // "." and ".." resolved lexically and trailing separators dropped, without
    // touching the disk.
    Location standardized() const;

    bool operator==(const Location&) const = default;
};

} // namespace morvane
