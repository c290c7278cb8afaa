#include "MorvaneCore/Foundation/Error.h"

#include "MorvaneCore/Foundation/LogSink.h"
#include "MorvaneCore/Foundation/TextComparison.h"

#include <algorithm>
#include <filesystem>

namespace morvane {

std::string Error::errorID() const {
    std::string id = typeName();
    const std::string kase = caseName();
    if (kase.empty()) return id;
    id += '.';
    id += kase;
    const auto numbers = numericPayload();
    if (!numbers.empty()) {
        id += '(';
        for (size_t i = 0; i < numbers.size(); ++i) {
            if (i) id += ',';
            id += numbers[i];
        }
        id += ')';
    }
    return id;
}

const char* Error::what() const noexcept {
    try {
        if (whatCache_.empty()) {
            auto message = userMessage();
            whatCache_ = message ? *message : errorID();
        }
        return whatCache_.c_str();
    } catch (...) {
        return "morvane::Error";
    }
}

namespace {

constexpr std::string_view logCategory = "Errors";
constexpr std::string_view hiddenPath = "<private>";

// The text of an error that is not ours, as the log may keep it.
std::string loggableDetail(const std::exception& error) {
    std::string text = error.what();
    // The log has no private redaction; the paths a file-system error names
    // are the creator's, so they stay out as they do from every other entry.
    if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        // The longer first, so a path that begins with the other is hidden whole.
        auto paths = std::minmax(file->path1().native(), file->path2().native(),
                                 [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        for (const std::string& path : {paths.first, paths.second}) {
            if (path.empty()) continue;
            for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + hiddenPath.size())) {
                text.replace(at, path.size(), hiddenPath);
            }
        }
    }
    return TextComparison::boundedText(text, maximumErrorTextCharacters);
}

} // namespace

std::string describedForPeople(const std::exception& error, std::string_view failed) {
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        if (auto message = own->userMessage()) return *message;
        return own->errorID();
    }
    Log::write(logCategory, LogLevel::error, std::string(failed) + " detail: " + loggableDetail(error));
    return std::string(failed);
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace morvane
