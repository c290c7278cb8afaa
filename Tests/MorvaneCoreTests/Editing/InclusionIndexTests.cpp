#include "MorvaneCore/Editing/CreatorCut.h"

#include <gtest/gtest.h>

#include <random>

namespace morvane {
namespace {

SourceMediaRange range(const std::string& clip, int64_t start, int64_t end) { return {SourceClipID(clip), start, end}; }

// The index answers as the whole plan does, also for plans that are not
// sorted, overlap themselves or touch the line's ranges at an edge.
TEST(InclusionIndex, AnswersAsTheWholePlan) {
    const std::vector<std::pair<std::vector<SourceMediaRange>, std::vector<SourceMediaRange>>> cases = {
        {{}, {range("a", 0, 10)}},
        {{range("a", 0, 10)}, {}},
        {{range("a", 0, 10)}, {range("a", 10, 20)}},
        {{range("a", 10, 20), range("a", 0, 10)}, {range("a", 5, 15)}},
        {{range("a", 0, 30), range("a", 5, 8)}, {range("a", 6, 7), range("b", 0, 1)}},
        {{range("a", 0, 4), range("b", 4, 8), range("a", 6, 12)}, {range("a", 3, 7), range("b", 5, 6)}},
    };
    for (const auto& [plan, line] : cases) {
        EXPECT_EQ(CreatorRangePlan::InclusionIndex(plan).inclusion(line), CreatorRangePlan::inclusion(line, plan));
    }

    // Many plans and lines of a few clips in a small time span, so that
    // every kind of overlap occurs.
    std::mt19937 random(7);
    const auto pick = [&](int below) { return static_cast<int64_t>(random() % static_cast<unsigned>(below)); };
    const auto ranges = [&](int count) {
        std::vector<SourceMediaRange> result;
        for (int i = 0; i < count; ++i) {
            const int64_t start = pick(40);
            result.push_back(range(std::string(1, static_cast<char>('a' + pick(3))), start, start + 1 + pick(10)));
        }
        return result;
    };
    for (int round = 0; round < 2000; ++round) {
        const auto plan = ranges(static_cast<int>(pick(8)));
        const CreatorRangePlan::InclusionIndex index(plan);
        for (int line = 0; line < 5; ++line) {
            const auto of = ranges(1 + static_cast<int>(pick(3)));
            ASSERT_EQ(index.inclusion(of), CreatorRangePlan::inclusion(of, plan)) << round << "/" << line;
        }
    }
}

} // namespace
} // namespace morvane
