#pragma once

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneMedia/Player/PlayerExecutor.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace morvane {

class DesktopProjectService;

// One local MP4 export of an approved cut at a time, for one package: it
// records the request, renders it, and keeps a one-line status (with an
// optional tool tip) for the review windows of the package to show. The
// project window owns it, so an export goes on after its review window
// closes.
//
// Used on the interface thread; the service work runs on a thread of its
// own and reports back through `executor`. The work holds the controller
// weakly: a controller that goes first is told nothing more, and the export
// still finishes in the store.
class ExportController : public std::enable_shared_from_this<ExportController> {
public:
    // Without a service the controller never exports (windows built over
    // substitute calls in tests).
    ExportController(std::filesystem::path package, std::shared_ptr<DesktopProjectService> service,
                     std::shared_ptr<PlayerExecutor> executor);

    // Starts one export of `cut` to `destination`; ignored while one runs.
    void exportCut(const EditingCutSnapshot& cut, const std::filesystem::path& destination);
    // Asks the running export to stop; it reports the cancellation itself.
    void cancel();

    bool isRunning() const { return task_.has_value(); }
    bool isRequesting() const { return isRequesting_; }
    // The latest export wrote its file (false while one runs).
    bool isComplete() const { return complete_; }
    const std::string& details() const { return details_; }
    const std::optional<std::string>& detailsToolTip() const { return detailsToolTip_; }

    // Called after every change of the state above.
    std::function<void()> onChange = [] {};

private:
    void finish(std::stop_source job, std::string details, std::optional<std::optional<std::string>> toolTip,
                bool complete = false);

    std::filesystem::path package_;
    std::shared_ptr<DesktopProjectService> service_;
    std::shared_ptr<PlayerExecutor> executor_;
    std::optional<std::stop_source> task_;
    bool isRequesting_ = false;
    bool complete_ = false;
    std::string details_;
    std::optional<std::string> detailsToolTip_;
};

} // namespace morvane
