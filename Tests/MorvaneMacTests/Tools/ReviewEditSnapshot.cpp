/*
 * Builds a package from two generated clips with a sealed transcript and a clean cut, opens the
 * transcript review window over a real DesktopProjectService, drives edits through it and saves
 * pictures of the window and of two alerts. PicturedAlerts stands in for the alert presenter: it
 * shows every alert, saves a picture only for messages it has a name for, and answers with the
 * last button. The steps depend on their order: a removal first, then an edit from a second
 * session, so that the window's next removal is refused. The result is 0 when every picture was
 * saved and 1 otherwise.
 */
#include "MorvaneMacTests/Tools/ReviewEditSnapshot.h"

#include "MorvaneMac/Presentation/ReviewEditTexts.h"
#include "MorvaneMac/Service/DesktopProjectService.h"
#include "MorvaneMac/Service/UserDefaults.h"
#include "MorvaneMac/Windows/AlertDialog.h"
#include "MorvaneMac/Windows/Review/ReviewEditDialogs.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "MorvaneMacTests/Tools/ReviewSnapshot.h"
#include "MorvaneMedia/Audio/AVFoundationAudioExtractor.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "Support/CutPackageBuilder.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>

#include <map>

namespace morvane {

namespace {

// Shows each alert as the application would, saves its picture under the
// name given for its message, and answers Cancel.
class PicturedAlerts final : public AlertPresenter {
public:
    PicturedAlerts(QDir folder, std::map<QString, QString> names) : folder_(folder), names_(std::move(names)) {}

    int runModal(QWidget* parent, const AlertRequest& request) override {
        // picture runs before the && so every alert is still shown and pictured after an earlier
        // failure; ok stays false once any picture has failed.
        ok = picture(parent, request) && ok;
        // The last button's code: with two buttons it is firstButton + 1.
        return AlertDialog::firstButton + static_cast<int>(request.buttons.size()) - 1;
    }

    bool picture(QWidget* parent, const AlertRequest& request) {
        AlertDialog alert(parent, request.message, request.informative, request.buttons, request.accessory);
        alert.show();
        // Lets the dialog lay out and paint before its picture is taken.
        QApplication::processEvents();
        const auto name = names_.find(request.message);
        // A message with no name counts as saved; only named messages are written.
        const bool saved = name == names_.end() || saveSnapshot(alert, folder_, name->second);
        alert.hide();
        // The accessory stays its caller's.
        if (request.accessory) request.accessory->setParent(nullptr);
        return saved;
    }

    bool ok = true;

private:
    QDir folder_;
    std::map<QString, QString> names_;
};

// Generates a clip of `seconds` with a sine tone of `frequency` Hz and copies it into `folder`,
// replacing any earlier copy, so the package refers to a file under that folder.
std::filesystem::path clipFile(const std::filesystem::path& folder, const std::string& name, int seconds,
                               int frequency) {
    const auto made = test::mediaFixture(
        name, "-f lavfi -i testsrc=size=320x240:rate=30 -f lavfi -i sine=frequency=" + std::to_string(frequency) +
                  ":sample_rate=48000 -t " + std::to_string(seconds) +
                  " -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest");
    const auto copy = folder / name;
    std::filesystem::copy_file(made, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

} // namespace

int snapshotReviewEditing(const QDir& folder) {
    test::TemporaryDirectory temporary;
    const auto a = clipFile(temporary.path(), "A001_interview.mp4", 26, 440);
    const auto b = clipFile(temporary.path(), "A002_broll.mp4", 14, 660);
    test::CutPackageBuilder package(temporary.path(), "Interview");
    AVFoundationMediaInspector inspector;
    package.confirmFiles({inspector.inspect(Location::file(a), {}), inspector.inspect(Location::file(b), {})});
    const SourceClipID first = package.clip("A001_interview.mp4");
    const SourceClipID second = package.clip("A002_broll.mp4");
    const TranscriptionOutput output = interviewTalk(first, second);
    package.sealTranscript(output);
    package.addCleanCut(package.addAnalysisRun());

    // Only the audio extractor, a reusable media inspector and in-memory defaults are given; every
    // other collaborator is null.
    auto service = std::make_shared<DesktopProjectService>(
        nullptr, std::nullopt, std::make_shared<AVFoundationAudioExtractor>(), nullptr, nullptr,
        std::make_shared<ReusableMediaInspector>(std::make_unique<AVFoundationMediaInspector>()), nullptr,
        std::make_shared<MemoryUserDefaults>());
    // Only the "Correct this line" alert is saved; any other alert is shown, answered and not
    // pictured.
    auto alerts = std::make_shared<PicturedAlerts>(
        folder, std::map<QString, QString>{{"Correct this line", "dialog-correct-text.png"}});
    Presenters presenters{alerts, std::make_shared<test::ScriptedPanels>(), nullptr};

    TranscriptReviewWindow window(package.package(), service, presenters);
    window.resize(1600, 1000);
    window.show();
    window.refresh();
    waitUntilIdle(window);
    // Selects every visible row whose text matches, then updates the buttons so the actions match
    // the new selection.
    const auto select = [&](const std::string& text) {
        for (const auto& row : window.transcript->logic().visibleRows) {
            if (row.text == text) window.transcript->select(row.id);
        }
        window.updateButtons();
    };

    // The first take goes: the AI cut forks the creator's cut.
    select(output.utterances[1].text);
    window.removeUtterance();
    waitUntilIdle(window);
    bool ok = saveSnapshot(window, folder, "review-creator-cut.png");

    select(output.utterances[3].text);
    // Opens the "Correct this line" alert, which PicturedAlerts saves and answers with its last
    // button.
    window.correctText();

    // Another session edits the creator cut first; the window's next edit
    // is refused.
    const EditingCutSnapshot shown = *window.selectedCut();
    const EditSessionID other = service->beginEditSession(package.package());
    service->editUtterance(package.package(), shown, shown.id, UtteranceID(package.utteranceIDs()[4]), false, other);
    service->endEditSession(package.package(), other);
    select(output.utterances[5].text);
    window.removeUtterance();
    waitUntilIdle(window);
    ok = saveSnapshot(window, folder, "review-edit-failed.png") && ok;

    // The AI cut edges' second dialog, as the window builds it for a removal
    // adjusted before.
    auto fields = ReviewEditDialogs::timeFields(QSize(340, 110), ReviewEditTexts::secondsField(6'350'000),
                                                ReviewEditTexts::secondsField(11'900'000), "Removal start seconds",
                                                "Removal end seconds");
    // `fields` keeps ownership of the view; picture detaches it from the dialog afterwards, so the
    // dialog's deletion leaves it alone. The fields start at 6'350'000 and 11'900'000, inside the
    // removal's 6'000'000 to 12'400'000.
    const AlertRequest edges =
        ReviewEditDialogs::request(ReviewEditTexts::adjustRemoval(6'000'000, 12'400'000), fields.view.get());
    PicturedAlerts named(folder, {{edges.message, "dialog-cut-edges.png"}});
    // The first presenter's result joins in here, so a failed correct-text picture also fails the
    // run.
    ok = named.picture(&window, edges) && alerts->ok && ok;

    // The session ends before the package folder goes.
    bool ended = false;
    // The loop turns events until the window calls back.
    window.prepareForTermination([&] { ended = true; });
    while (!ended) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    window.close();
    // Delivers the close before the function returns.
    QApplication::processEvents();
    return ok ? 0 : 1;
}

} // namespace morvane
