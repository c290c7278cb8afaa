#pragma once

#include "MorvaneMac/Windows/Presenters.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace morvane::test {

// Answers alerts from a queue (the first button when it runs dry) and keeps
// every alert it was shown.
class ScriptedAlerts final : public AlertPresenter {
public:
    int runModal(QWidget*, const AlertRequest& request) override {
        shown.push_back(request);
        // The accessory lives only as long as the alert: look at it here.
        if (onShow) onShow(request);
        if (answers.empty()) return 1000;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<int> answers;
    std::vector<AlertRequest> shown;
    std::function<void(const AlertRequest&)> onShow;
};

// Hands out the paths it is given; nothing means the user cancelled.
class ScriptedPanels final : public FilePanelPresenter {
public:
    std::optional<std::filesystem::path> chooseSaveLocation(QWidget*, const SavePanelRequest& request) override {
        saveRequests.push_back(request);
        return next();
    }
    std::optional<std::filesystem::path> chooseFile(QWidget*, const OpenPanelRequest& request) override {
        openRequests.push_back(request);
        return next();
    }
    // From `fileLists` while it holds any; otherwise one path as chooseFile.
    std::vector<std::filesystem::path> chooseFiles(QWidget* parent, const OpenPanelRequest& request) override {
        if (fileLists.empty()) return FilePanelPresenter::chooseFiles(parent, request);
        openRequests.push_back(request);
        auto files = fileLists.front();
        fileLists.pop_front();
        return files;
    }

    std::deque<std::optional<std::filesystem::path>> paths;
    std::deque<std::vector<std::filesystem::path>> fileLists;
    std::vector<SavePanelRequest> saveRequests;
    std::vector<OpenPanelRequest> openRequests;

private:
    std::optional<std::filesystem::path> next() {
        if (paths.empty()) return std::nullopt;
        auto path = paths.front();
        paths.pop_front();
        return path;
    }
};

class RecordingWebPages final : public WebPagePresenter {
public:
    void open(const QUrl& page) override { opened.push_back(page); }
    std::vector<QUrl> opened;
};

struct ScriptedPresenters {
    std::shared_ptr<ScriptedAlerts> alerts = std::make_shared<ScriptedAlerts>();
    std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
    std::shared_ptr<RecordingWebPages> web = std::make_shared<RecordingWebPages>();

    Presenters presenters() const { return {alerts, panels, web}; }
};

} // namespace morvane::test
