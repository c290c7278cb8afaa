#include "MorvaneCore/Foundation/TextComparison.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace morvane::TextComparison {

namespace {

constexpr size_t kMaximumReferenceCharacters = 256;

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
struct TextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

void checkICU(UErrorCode status) {
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU failure: ") + u_errorName(status));
}

// Calls `visit(begin, end)` for each cluster, in byte offsets of `text`, until
// it returns false. The UTF-8 text is iterated in place, so the boundaries are
// byte offsets of the caller's text.
template <class Visit>
void forEachCluster(std::string_view text, Visit&& visit) {
    if (text.empty()) return;
    // ICU gives boundaries as int32_t offsets.
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("Text too long to split");
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, TextCloser> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    checkICU(status);
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    checkICU(status);
    ubrk_setUText(iterator.get(), utext.get(), &status);
    checkICU(status);
    int32_t begin = ubrk_first(iterator.get());
    for (int32_t end = ubrk_next(iterator.get()); end != UBRK_DONE; end = ubrk_next(iterator.get())) {
        if (!visit(static_cast<size_t>(begin), static_cast<size_t>(end))) return;
        begin = end;
    }
}

} // namespace

std::vector<std::string_view> graphemeClusters(std::string_view text) {
    std::vector<std::string_view> clusters;
    forEachCluster(text, [&](size_t begin, size_t end) {
        clusters.push_back(text.substr(begin, end - begin));
        return true;
    });
    return clusters;
}

size_t graphemeClusterCount(std::string_view text, size_t limit) {
    size_t count = 0;
    forEachCluster(text, [&](size_t, size_t) { return ++count < limit; });
    return count;
}

bool isValidReference(std::string_view text) {
    if (text.empty()) return false;
    // Far beyond 256 characters of any real text; ICU measures in int32_t.
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
    // Counting stops after 257 characters, so a long text is refused without
    // reading it all.
    if (graphemeClusterCount(text, kMaximumReferenceCharacters + 1) > kMaximumReferenceCharacters) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t offset = 0; offset < length;) {
        UChar32 scalar;
        U8_NEXT(bytes, offset, length, scalar);
        // Ill-formed bytes would either reach a database as garbage or make a
        // later JSON write fail, so they break the rule here.
        if (scalar < 0x20) return false;
        if (u_hasBinaryProperty(scalar, UCHAR_WHITE_SPACE)) return false;
    }
    return true;
}

} // namespace morvane::TextComparison
