#pragma once

// Stand-in renderers for the export coordinator: the real one is a media
// adapter, and the coordinator only relies on the rendering seam.

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Export/LocalMP4RenderingClient.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "Support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

namespace morvane::test {

// Renders by running `body`, counting calls.
class FakeRenderer final : public LocalMP4RenderingClient {
public:
    explicit FakeRenderer(std::function<LocalExportOutput(const LocalExportPlan&)> body) : body_(std::move(body)) {}
    LocalExportOutput render(const LocalExportPlan& plan) override {
        ++calls;
        return body_(plan);
    }
    std::atomic<int> calls{0};

private:
    std::function<LocalExportOutput(const LocalExportPlan&)> body_;
};

// Writes real bytes at the destination and reports them as a renderer does,
// with the duration off by `durationOffsetUS`.
inline std::function<LocalExportOutput(const LocalExportPlan&)> writingFile(int64_t durationOffsetUS = 0) {
    return [durationOffsetUS](const LocalExportPlan& plan) {
        const std::string bytes = "rendered " + plan.planHash + " " + std::to_string(plan.segments.size());
        writeFile(plan.destination.filePath(), bytes);
        return LocalExportOutput{sha256Hex(bytes), static_cast<int64_t>(bytes.size()),
                                 plan.durationUS + durationOffsetUS};
    };
}

struct RendererFailure : std::runtime_error {
    RendererFailure() : std::runtime_error("the encoder gave up") {}
};

// Says when it started, then waits until its task is stopped and ends with a
// CancellationError, as a renderer does.
inline std::function<LocalExportOutput(const LocalExportPlan&)> blockingUntilStopped(std::promise<void>& started) {
    return [&started](const LocalExportPlan&) -> LocalExportOutput {
        started.set_value();
        while (!TaskContext::isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        throw CancellationError();
    };
}

} // namespace morvane::test
