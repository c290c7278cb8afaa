#pragma once

// A real service graph over real HTTPS on 127.0.0.1: the fake peer of the
// cloud tests answers both providers, the cloud settings live in memory and
// the clips are spoken by espeak-ng over an ffmpeg test picture.

#include "MorvaneCloudTests/Support/CloudTestSupport.h"
#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCloudTests/Support/DoubaoTestSupport.h"
#include "MorvaneMac/Service/ServiceGraph.h"
#include "Support/TestSupport.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace morvane::test {

inline constexpr const char* kSpeechPath = "/api/v3/auc/bigmodel/recognize/flash";
inline constexpr const char* kCleanupPath = "/v1/responses";

// Speech over a test picture, padded (or cut) to `seconds`. The peer tells
// clips apart by their length, so the clips of one test differ in it. On a
// camera's clock the movie counts time in 600ths of a second, as many
// cameras' do, and the sound runs a little past `seconds`: the clip's length
// is then not a whole number of milliseconds.
std::filesystem::path spokenClip(const std::string& name, const std::string& sentence, int seconds,
                                 bool cameraClock = false);

// One recognised line of a speech answer, in milliseconds of the clip.
struct SpokenLine {
    std::string text;
    int64_t startMS = 0;
    int64_t endMS = 0;
};

// The Doubao answer of the given lines, each carried by one word.
std::string speechAnswer(const std::vector<SpokenLine>& lines, int64_t durationMS);

// The rows of a text-cleanup request's "input" as label and text.
std::vector<std::pair<std::string, std::string>> cleanupRows(const std::string& requestBody);

// A Responses answer keeping every row of the request whose text is not
// `dropping`, one passage per row.
std::string cleanupAnswer(const std::string& requestBody, const std::string& dropping);

class ServiceHarness {
    // Declared first so the peer's handlers, which use it, end before it does.
    std::mutex mutex_;
    std::map<int, std::vector<SpokenLine>> lines_;
    std::vector<int> spokenSeconds_;
    std::string dropping_;
    std::atomic<bool> holding_{false};
    std::atomic<int> holdFrom_{0};
    std::atomic<int> arrived_{0};
    std::atomic<int> inFlight_{0};
    std::atomic<int> mostInFlight_{0};
    std::atomic<bool> holdingCleanup_{false};
    std::atomic<int> heldCleanups_{0};
    std::atomic<bool> cleanupDropped_{false};

public:
    ServiceHarness();
    ~ServiceHarness();

    DesktopProjectService& service() { return *graph->service; }

    // Consent, both keys, and the OpenAI key validated through the peer.
    void authorize();

    // The lines the speech peer answers for a clip of this many seconds;
    // a clip it has no lines for is answered "no speech".
    void speak(int seconds, std::vector<SpokenLine> lines);
    // Holds every speech request from the `from`th on (counting from 0)
    // until releaseSpeech() or the harness's end; a test may keep them held
    // on purpose (its client gives them up).
    void holdSpeech(int from = 0);
    // Waits (bounded) until `count` speech requests have reached their
    // handler (and, while held, are held there).
    bool waitForSpeech(size_t count);
    void releaseSpeech();
    // Most speech requests in flight at once so far.
    int mostSpeechAtOnce() const { return mostInFlight_.load(); }
    void resetMostSpeechAtOnce() { mostInFlight_ = 0; }
    size_t speechRequests() { return peer.hits(kSpeechPath); }
    size_t cleanupRequests() { return peer.hits(kCleanupPath); }
    // The clip lengths (seconds) of the speech requests in arrival order.
    std::vector<int> spokenSeconds();

    // Text-cleanup answers leave out the rows with exactly this text.
    void dropFromCleanup(std::string text);
    // Text-cleanup answers start (headers and blank chunks) but hold their
    // body until releaseCleanup(); a client that hangs up meanwhile is seen
    // as a dropped connection.
    void holdCleanup() { holdingCleanup_ = true; }
    void releaseCleanup() { holdingCleanup_ = false; }
    int heldCleanups() const { return heldCleanups_.load(); }
    bool cleanupConnectionDropped() const { return cleanupDropped_.load(); }

    // A new package with the three clips imported (in the order given) and
    // confirmed through the service.
    DesktopSnapshot confirmedProject(const std::vector<std::filesystem::path>& clips,
                                     const std::string& name = "Talk");
    // A full viewing of `cut` recorded as the preview controller records
    // one, without playing it in real time.
    void recordWatched(const std::filesystem::path& package, const CutVariantID& cut);
    // The three standard clips: 3 s, 4 s opening with a false start, 5 s
    // (on a camera's clock, as `spokenClip` makes them, a little longer).
    static std::vector<std::filesystem::path> standardClips(bool cameraClock = false);
    // The answers for the standard clips.
    void speakStandardClips();

    // The first column of the first row of a query on the package's
    // database; absent for no row or NULL.
    static std::optional<std::string> column(const std::filesystem::path& package, const std::string& sql,
                                             const std::vector<std::string>& bindings = {});
    // "state code" of a run: lifecycle state and error code ("-" for none).
    static std::string runOutcome(const std::filesystem::path& package, const TranscriptionRunID& run);

    // What a call throws, as an error id ("none" when nothing).
    static std::string thrown(const std::function<void()>& call) { return thrownID(call); }

    TemporaryDirectory folder;
    FakeHTTPSPeer peer;
    std::shared_ptr<MemoryUserDefaults> preferences = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<MemoryCloudSettings> settings = std::make_shared<MemoryCloudSettings>();
    std::unique_ptr<ServiceGraph> graph;

private:
    void answerSpeech(const httplib::Request& request, httplib::Response& response);
};

// A harness with consent and keys, the standard clips' answers, and one
// package of the standard clips confirmed.
class StandardProjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        h.authorize();
        h.speakStandardClips();
        project = h.confirmedProject(ServiceHarness::standardClips());
        url = project.project.packageURL;
    }

    // A transcription in a task of its own, as a window starts one.
    Task<DesktopSnapshot> startTranscription(DesktopProjectService::ProgressSink progress = {}) {
        return Task<DesktopSnapshot>::start([this, progress] {
            return h.service().startAnalysis(url, project.sequence->id, std::nullopt, true, progress);
        });
    }
    DesktopSnapshot transcribe(DesktopProjectService::ProgressSink progress = {}) {
        return startTranscription(std::move(progress)).value();
    }
    // An AI Rough Cut, transcribing first when needed.
    DesktopSnapshot analyze() {
        return Task<DesktopSnapshot>::start([this] {
                   return h.service().startAnalysis(url, project.sequence->id, std::nullopt, false);
               })
            .value();
    }
    std::vector<TranscriptionRunSnapshot> runs() { return h.service().cloudRunStatus(url); }

    ServiceHarness h;
    DesktopSnapshot project;
    std::filesystem::path url;
};

} // namespace morvane::test
