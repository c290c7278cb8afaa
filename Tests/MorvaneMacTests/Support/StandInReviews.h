#pragma once

#include "MorvaneMac/Windows/ReviewWindowFactory.h"

#include <filesystem>
#include <memory>

namespace morvane::test {

// Stands in for the review window and the package's export controller in
// tests of the project window and the application: no review window is ever
// shown. It counts how often one was opened and keeps the last export
// controller it made. An export made `rendering` renders until it is
// cancelled, so quitting and closing ask first.
class StandInReviews final : public ReviewWindowFactory {
public:
    class Export final : public ExportHandle {
    public:
        Export(std::filesystem::path package, bool rendering) : package_(std::move(package)), rendering_(rendering) {}
        const std::filesystem::path& package() const override { return package_; }
        bool isExporting() const override { return rendering_; }
        void cancelExport() override { rendering_ = false; }

    private:
        std::filesystem::path package_;
        bool rendering_;
    };

    class Review final : public ReviewWindowHandle {
    public:
        explicit Review(std::filesystem::path package) : package_(std::move(package)) {}
        const std::filesystem::path& package() const override { return package_; }
        bool isOpen() const override { return true; }
        void raise() override {}
        void refresh() override {}
        void close() override {}
        bool isTaskRunning() const override { return false; }
        void cancelTask() override {}
        void prepareForTermination(std::function<void()> done) override { done(); }

    private:
        std::filesystem::path package_;
    };

    explicit StandInReviews(bool rendering = false) : rendering_(rendering) {}

    std::shared_ptr<ExportHandle> makeExportController(const std::filesystem::path& package,
                                                       std::shared_ptr<DesktopProjectService>) override {
        exports = std::make_shared<Export>(package, rendering_);
        return exports;
    }
    std::unique_ptr<ReviewWindowHandle> openReview(const std::filesystem::path& package,
                                                   std::shared_ptr<DesktopProjectService>, std::shared_ptr<ExportHandle>,
                                                   ReviewWindowCallbacks) override {
        ++opened;
        return std::make_unique<Review>(package);
    }

    std::shared_ptr<Export> exports;
    int opened = 0;

private:
    bool rendering_;
};

} // namespace morvane::test
