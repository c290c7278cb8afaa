#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The text-cleanup provider's answer: the passages of the transcript to keep,
// each an exact quotation of consecutive rows. Its JSON keys are the field
// names, every key required; other keys are ignored.
struct TextCleanupResponse {
    struct Passage {
        // Row labels: "u" followed by the row number.
        std::string startRow;
        std::string endRow;
        // The quotation of the kept speech.
        std::string text;
        bool operator==(const Passage&) const = default;
    };

    std::vector<Passage> passages;
    // The provider's own summary.
    std::string summary;
    bool operator==(const TextCleanupResponse&) const = default;
};

nlohmann::json encodeTextCleanupResponse(const TextCleanupResponse& response);
// Throws JSONReadError.
TextCleanupResponse decodeTextCleanupResponse(const nlohmann::json& value);
// Parses the text (an object, not a fragment) and decodes it; throws JSONReadError.
TextCleanupResponse decodeTextCleanupResponse(std::string_view text);

} // namespace morvane
