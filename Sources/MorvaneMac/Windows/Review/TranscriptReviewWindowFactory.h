#pragma once

#include "MorvaneMac/Windows/Presenters.h"
#include "MorvaneMac/Windows/ReviewWindowFactory.h"

namespace morvane {

class ExportController;

// The export of one package as the review windows of that package share it:
// exporting and cancelling go through its one controller.
class ReviewExportHandle : public ExportHandle {
public:
    ReviewExportHandle(std::filesystem::path package, std::shared_ptr<DesktopProjectService> service);

    const std::filesystem::path& package() const override { return package_; }
    bool isExporting() const override;
    void cancelExport() override;

    const std::shared_ptr<ExportController>& controller() const { return controller_; }

private:
    std::filesystem::path package_;
    std::shared_ptr<ExportController> controller_;
};

// Makes the application's transcript review windows, each reaching its
// package only through the shared project service.
class TranscriptReviewWindowFactory : public ReviewWindowFactory {
public:
    explicit TranscriptReviewWindowFactory(Presenters presenters);

    std::shared_ptr<ExportHandle> makeExportController(const std::filesystem::path& package,
                                                       std::shared_ptr<DesktopProjectService> service) override;
    std::unique_ptr<ReviewWindowHandle> openReview(const std::filesystem::path& package,
                                                   std::shared_ptr<DesktopProjectService> service,
                                                   std::shared_ptr<ExportHandle> exports,
                                                   ReviewWindowCallbacks callbacks) override;

private:
    Presenters presenters_;
};

} // namespace morvane
