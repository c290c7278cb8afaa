#pragma once

// A review window over the real service on the standard three-clip project,
// for the editing tests: the package's database read with SQL, lines picked
// by their text, and the session ended before the harness goes.

#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"

#include "MorvaneMac/Models/TranscriptTableModel.h"
#include "MorvaneMacTests/Service/ServiceTestSupport.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace morvane::test {

class ReviewEditTest : public StandardProjectTest {
protected:
    void TearDown() override {
        if (!window) return;
        // The session ends on a worker after the close; it must end before
        // the harness's service goes.
        window->close();
        QTRY_COMPARE_WITH_TIMEOUT(sql("SELECT count(*) FROM edit_session WHERE closed_at IS NULL"), std::string("0"),
                                  30000);
    }

    // The first column of the first row, "<null>" for none.
    std::string sql(const std::string& query) { return ServiceHarness::column(url, query).value_or("<null>"); }
    std::string currentCreatorHash() {
        return sql("SELECT resolved_plan_hash FROM cut_variant WHERE id = (SELECT current_creator_cut_id FROM "
                   "project_state)");
    }
    // What a refused edit must leave as it was.
    std::string editState() {
        return sql("SELECT (SELECT count(*) FROM edit_operation) || ' ' || (SELECT count(*) FROM cut_variant) || ' ' "
                   "|| (SELECT group_concat(state_revision) FROM cut_variant)");
    }

    // Analyses the project and opens a loaded window over it.
    void openWindow(MenuCommands* commands = nullptr) {
        ASSERT_TRUE(analyze().project.state.currentAICleanCutID.has_value());
        const std::shared_ptr<DesktopProjectService> service(std::shared_ptr<void>(), &h.service());
        window = std::make_unique<TranscriptReviewWindow>(url, service, presenters.presenters());
        if (commands) window->installMenu(*commands);
        window->show();
        window->refresh();
        waitIdle();
        ASSERT_TRUE(window->editSession().has_value());
    }
    void waitIdle() { QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 30000); }

    // The table row of the line with this text (or of the row with this id),
    // -1 when none shows.
    int rowOf(const std::string& textOrID) {
        auto& table = *window->transcript;
        for (int r = 0; r < table.model().rowCount(); ++r) {
            const auto* row = table.logic().line(static_cast<size_t>(r));
            if (row && (row->text == textOrID || row->id == textOrID)) return r;
        }
        return -1;
    }
    const TranscriptReviewRow* row(const std::string& textOrID) {
        const int r = rowOf(textOrID);
        return r < 0 ? nullptr : window->transcript->logic().line(static_cast<size_t>(r));
    }
    void select(const std::string& textOrID) {
        const auto* line = row(textOrID);
        ASSERT_NE(line, nullptr) << textOrID;
        window->transcript->select(line->id);
        window->updateButtons();
    }
    // The no-speech row that follows the line with this text.
    std::string pauseAfter(const std::string& text) {
        const int r = rowOf(text);
        const auto* next = r < 0 ? nullptr : window->transcript->logic().line(static_cast<size_t>(r + 1));
        return next && next->kind == TranscriptReviewRow::Kind::nonSpeech ? next->id : std::string();
    }
    void removeLine(const std::string& text) {
        select(text);
        ASSERT_TRUE(window->removeButton->isEnabled()) << text;
        window->removeButton->click();
        waitIdle();
    }

    ScriptedPresenters presenters;
    std::unique_ptr<TranscriptReviewWindow> window;
};

} // namespace morvane::test
