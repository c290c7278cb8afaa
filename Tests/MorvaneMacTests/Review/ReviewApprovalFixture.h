#pragma once

#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindowFactory.h"
#include "MorvaneMacTests/Review/ShownLines.h"
#include "MorvaneMacTests/Service/ServiceTestSupport.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace morvane::test {

inline std::string text(const QLabel* label) { return label->text().toStdString(); }

// Review windows of the standard package over the real service, made by the
// application's factory with the package's one export handle.
class ReviewApprovalFixture : public StandardProjectTest {
protected:
    void SetUp() override {
        StandardProjectTest::SetUp();
        analyseThenShare();
    }
    // An AI Rough Cut without the false start, and the package's export
    // handle.
    void analyseThenShare() {
        h.dropFromCleanup("So today we");
        const auto analysed = analyze();
        ASSERT_TRUE(analysed.project.state.currentAICleanCutID.has_value());
        cutID = *analysed.project.state.currentAICleanCutID;
        exports = reviews.makeExportController(url, service);
        idleUses = service.use_count();
    }
    // Every window and every piece of work of one has let the service go.
    bool settled() const { return service.use_count() <= idleUses; }
    void TearDown() override {
        // Exports and session ends use the harness's service: let them end
        // before it goes.
        if (exports) QTRY_VERIFY_WITH_TIMEOUT(!exports->isExporting(), 60000);
        handle.reset();
        QTRY_VERIFY_WITH_TIMEOUT(closedSessions(), 30000);
        if (exports) QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
    }
    bool closedSessions() const {
        return ServiceHarness::column(url, "SELECT count(*) FROM edit_session WHERE closed_at IS NULL") == "0";
    }

    TranscriptReviewWindow* open(ReviewWindowCallbacks callbacks = {}) {
        handle = reviews.openReview(url, service, exports, std::move(callbacks));
        handle->raise();
        handle->refresh();
        TranscriptReviewWindow* window = test::openReviewWindow();
        EXPECT_NE(window, nullptr);
        if (window) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isBusy() && window->selectedCut(); }, 30000));
        }
        return window;
    }

    // A full viewing of the current cut.
    void recordWatched() { h.recordWatched(url, cutID); }

    // Approves through the window and waits for the refreshed buttons.
    void approve(TranscriptReviewWindow& window) {
        ASSERT_TRUE(window.approveButton->isEnabled());
        window.approveButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isBusy(), 30000);
        ASSERT_TRUE(window.exportButton->isEnabled()) << text(window.status);
    }

    std::string exportStatus(const TranscriptReviewWindow& window) const {
        return window.exportDetails->text().toStdString();
    }

    ScriptedPresenters presenters;
    TranscriptReviewWindowFactory reviews{presenters.presenters()};
    // Owns nothing, but counts who holds it.
    std::shared_ptr<DesktopProjectService> service{&h.service(), [](DesktopProjectService*) {}};
    long idleUses = 0;
    std::shared_ptr<ExportHandle> exports;
    std::unique_ptr<ReviewWindowHandle> handle;
    CutVariantID cutID;
};

} // namespace morvane::test
