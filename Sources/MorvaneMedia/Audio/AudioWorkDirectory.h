#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

// A private folder for one audio operation's files: created in the user's
// temporary directory as the prefix followed by a fresh upper-case UUID,
// readable by the owner only (0700), and removed with everything in it when
// the value goes away. A failed removal is ignored: it must not turn a
// finished operation into a failure.
class AudioWorkDirectory {
public:
    // Throws std::filesystem::filesystem_error when the folder cannot be
    // made (including when the name is already taken).
    explicit AudioWorkDirectory(std::string_view prefix);
    // The same folder inside `parent` instead (which must exist: missing
    // folders are not created).
    AudioWorkDirectory(const std::filesystem::path& parent, std::string_view prefix);
    ~AudioWorkDirectory();
    AudioWorkDirectory(const AudioWorkDirectory&) = delete;
    AudioWorkDirectory& operator=(const AudioWorkDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes bytes to a new file in the folder (never over an existing one).
    // Throws std::filesystem::filesystem_error.
    std::filesystem::path writeFile(const std::string& name, const void* bytes, size_t size) const;

private:
    std::filesystem::path path_;
};

} // namespace morvane
