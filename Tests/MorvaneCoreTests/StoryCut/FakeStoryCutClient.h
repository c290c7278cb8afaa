#pragma once

#include "MorvaneCore/StoryCut/StoryCut.h"

#include <functional>
#include <utility>
#include <vector>

namespace morvane::test {

// An in-process provider: hands out `answer` for each request and keeps the
// requests it was given.
class FakeStoryCutClient final : public StoryCutClient {
public:
    explicit FakeStoryCutClient(std::function<StoryCutProposal(const StoryCutInput&)> answer)
        : answer(std::move(answer)) {}
    StoryCutProposal proposeStoryCut(const StoryCutInput& input) override {
        inputs.push_back(input);
        return answer(input);
    }
    std::function<StoryCutProposal(const StoryCutInput&)> answer;
    std::vector<StoryCutInput> inputs;
};

} // namespace morvane::test
