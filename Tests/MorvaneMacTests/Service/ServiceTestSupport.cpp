/*
 * Fakes both cloud providers on a local HTTPS peer and builds a real service graph against it, so
 * tests can drive the project service end to end. The speech handler recovers the uploaded WAV and
 * measures its length. It picks its canned lines by that length, rounded to whole seconds, and can
 * hold requests while counting how many are in flight. The cleanup handler rebuilds the request's
 * rows and answers them all except one dropped text, optionally holding its body to watch for a
 * hang-up. The helpers create and confirm packages, record a full preview viewing, and query a
 * package's SQLite database directly.
 */
#include "MorvaneMacTests/Service/ServiceTestSupport.h"

#include "MorvaneCore/Editing/CutPreview.h"
#include "MorvaneCore/Foundation/Base64.h"
#include "MorvaneCore/SQLite/SQLiteDatabase.h"
#include "Support/MediaFixtures.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <thread>

namespace morvane::test {

namespace {

// Reads four bytes at `at` as an unsigned little-endian value, most significant byte first; for
// example, the bytes 80 3E 00 00 give 0x3E80 = 16000. Throws std::out_of_range if fewer than four
// bytes remain.
uint32_t littleEndian32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes.at(at + i));
    return value;
}

// The WAV the request carries in "audio"/"data".
std::string requestWAV(const std::string& body) {
    // A body with no "data" string gives an empty WAV, which the caller measures as 0 seconds.
    const std::string marker = R"("data":")";
    const size_t start = body.find(marker);
    if (start == std::string::npos) return {};
    const size_t from = start + marker.size();
    // Takes everything up to the next quote, or to the body's end if none follows; a payload that
    // does not decode also yields an empty string.
    return base64Decode(std::string_view(body).substr(from, body.find('"', from) - from)).value_or("");
}

} // namespace

std::filesystem::path spokenClip(const std::string& name, const std::string& sentence, int seconds,
                                 bool cameraClock) {
    // Only the sound of the sentence comes from espeak-ng; the picture comes from the lavfi test
    // source in the ffmpeg call below.
    const auto voice = commandFixture(name + ".wav", "espeak-ng -v en -w {output} '" + sentence + "'");
    const std::string d = std::to_string(seconds);
    // A sound 1.7 ms longer than the picture, in a movie of 600ths.
    const std::string length = cameraClock ? d + ".0017 -movie_timescale 600" : d;
    return mediaFixture(name + ".mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:d=" + d + " -i " +
                                           shellQuoted(voice) + " -filter:a apad -map 0:v -map 1:a -t " + length +
                                           " -c:v libx264 -pix_fmt yuv420p -c:a aac -aac_pns 0 -ac 1 -ar 16000");
}

std::string speechAnswer(const std::vector<SpokenLine>& lines, int64_t durationMS) {
    nlohmann::json utterances = nlohmann::json::array();
    std::string text;
    for (const auto& line : lines) {
        // The utterance texts are joined with no separator to make the overall "text".
        text += line.text;
        utterances.push_back({{"text", line.text},
                              {"start_time", line.startMS},
                              {"end_time", line.endMS},
                              {"words",
                               {{{"text", line.text},
                                 {"start_time", line.startMS},
                                 {"end_time", line.endMS},
                                 {"confidence", 0.9}}}}});
    }
    // The duration is in milliseconds, as the caller passes it.
    return nlohmann::json{{"result", {{"text", text}, {"utterances", utterances}}},
                          {"audio_info", {{"duration", durationMS}}}}
        .dump();
}

std::vector<std::pair<std::string, std::string>> cleanupRows(const std::string& requestBody) {
    const std::string input = nlohmann::json::parse(requestBody).at("input").get<std::string>();
    // Blocks of "[u1 | clip 1 | ...]\ntext" separated by blank lines.
    std::vector<std::pair<std::string, std::string>> rows;
    size_t at = 0;
    while (at < input.size()) {
        // Each block after the first starts at a "[" that follows a blank line, so a single
        // newline inside a row's text does not split it.
        size_t end = input.find("\n\n[", at);
        const std::string block = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t newline = block.find('\n');
        const std::string header = block.substr(0, newline);
        // The label runs from after "[" to the first space; for "[u1 | clip 1 | ...]" that is
        // "u1". A block without a newline gets empty text.
        rows.emplace_back(header.substr(1, header.find(' ') - 1),
                          newline == std::string::npos ? "" : block.substr(newline + 1));
        if (end == std::string::npos) break;
        // Skipping the two newlines lands `at` on the next block's "[".
        at = end + 2;
    }
    return rows;
}

std::string cleanupAnswer(const std::string& requestBody, const std::string& dropping) {
    nlohmann::json passages = nlohmann::json::array();
    for (const auto& [label, text] : cleanupRows(requestBody)) {
        // Only an exact match drops a row; "So today we" drops the false start but not "So today
        // we talk about recording."
        if (text == dropping) continue;
        passages.push_back({{"startRow", label}, {"endRow", label}, {"text", text}});
    }
    return completedResponse(
        nlohmann::json{{"passages", passages}, {"summary", "The talk without its false start."}}.dump());
}

ServiceHarness::ServiceHarness() {
    peer.on("POST", kSpeechPath,
            [this](const httplib::Request& request, httplib::Response& response) { answerSpeech(request, response); });
    peer.on("POST", kCleanupPath, [this](const httplib::Request& request, httplib::Response& response) {
        std::string dropping;
        {
            std::lock_guard lock(mutex_);
            // Copied under the lock because dropFromCleanup() may change it from the test thread
            // while the peer answers.
            dropping = dropping_;
        }
        response.set_header("x-request-id", "req_1");
        // The hold is decided once, when the request arrives. Releasing later ends the provider's
        // loop, which then writes the real answer.
        if (!holdingCleanup_) {
            response.set_content(cleanupAnswer(request.body, dropping), "application/json");
            return;
        }
        ++heldCleanups_;
        // White space before a JSON answer changes nothing; writing it shows
        // whether the client is still there.
        response.set_chunked_content_provider(
            "application/json", [this, answer = cleanupAnswer(request.body, dropping)](size_t, httplib::DataSink& sink) {
                while (holdingCleanup_) {
                    if (!sink.write(" ", 1)) {
                        cleanupDropped_ = true;
                        return false;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                sink.write(answer.data(), answer.size());
                sink.done();
                return true;
            });
    });
    // Each model that credential validation may query gets its own GET route, answered with a
    // minimal model object.
    for (const auto& model : CloudAccess::validationModels()) {
        peer.on("GET", "/v1/models/" + model, [model](const httplib::Request&, httplib::Response& response) {
            response.set_content(nlohmann::json{{"id", model}, {"object", "model"}}.dump(), "application/json");
        });
    }
    ServiceGraph::Options options;
    options.settingsStorage = settings;
    options.markerPath = folder / "settings" / "cloud-processing-denied";
    options.preferences = preferences;
    options.caFile = TestCertificates::shared().caFile.string();
    // The peer's two connect-to entries send both providers' hosts to the one local peer, trusted
    // through the test CA file.
    options.connectTo = {peer.connectTo(), peer.doubaoConnectTo()};
    graph = std::make_unique<ServiceGraph>(options);
}

ServiceHarness::~ServiceHarness() {
    // A held request must not outlive the test.
    releaseSpeech();
    // Clearing the cleanup hold also lets any chunked provider still looping write its answer and
    // finish.
    releaseCleanup();
}

void ServiceHarness::authorize() {
    // Consent is granted before the keys are set and validated. Without it, capturing cloud
    // authorization throws consentRequired, as the end-to-end test checks.
    graph->cloudAccess->grantConsent(std::chrono::system_clock::now());
    graph->cloudAccess->configureCredential(kTestKey);
    graph->cloudAccess->configureDoubaoCredential(kDoubaoKey);
    graph->cloud->validateCredential();
}

void ServiceHarness::speak(int seconds, std::vector<SpokenLine> lines) {
    std::lock_guard lock(mutex_);
    lines_[seconds] = std::move(lines);
}

void ServiceHarness::holdSpeech(int from) {
    // holdFrom_ is set before holding_, so a handler that sees holding_ true also sees the new
    // threshold.
    holdFrom_ = from;
    holding_ = true;
}

bool ServiceHarness::waitForSpeech(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Counted where the answer is made, not where the peer records the
    // request: a request recorded but not yet in its handler is not yet
    // held, and a release then lets it pass as if it had never been in
    // flight beside the others.
    while (static_cast<size_t>(arrived_.load()) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::optional<std::string> ServiceHarness::column(const std::filesystem::path& package, const std::string& sql,
                                                  const std::vector<std::string>& bindings) {
    // Opens the package's database file directly, beside the service's own connection.
    SQLiteDatabase database(package / ProjectPackageStore::databaseFileName, false, true);
    SQLiteBindings values;
    for (const auto& binding : bindings) values.push_back(binding);
    const auto rows = database.textRows(sql, values);
    // Absent when there is no row or the first row has no columns.
    if (rows.empty() || rows[0].empty()) return std::nullopt;
    return rows[0][0];
}

std::string ServiceHarness::runOutcome(const std::filesystem::path& package, const TranscriptionRunID& run) {
    return column(package, "SELECT lifecycle_state || ' ' || COALESCE(error_code, '-') FROM transcription_run "
                           "WHERE id = ?",
                  {run.rawValue})
        .value_or("<none>");
}

void ServiceHarness::releaseSpeech() {
    // The flag is cleared before the peer lets go, so requests that reach the handler afterwards
    // are not kept again.
    holding_ = false;
    peer.release();
}

std::vector<int> ServiceHarness::spokenSeconds() {
    std::lock_guard lock(mutex_);
    return spokenSeconds_;
}

void ServiceHarness::dropFromCleanup(std::string text) {
    std::lock_guard lock(mutex_);
    dropping_ = std::move(text);
}

void ServiceHarness::answerSpeech(const httplib::Request& request, httplib::Response& response) {
    const int now = ++inFlight_;
    // Raises mostInFlight_ to `now` with compare-and-swap. A failed exchange reloads `most`, and
    // the loop stops once another thread has stored a value at least as large.
    for (int most = mostInFlight_.load(); now > most && !mostInFlight_.compare_exchange_weak(most, now);) {
    }
    const std::string wav = requestWAV(request.body);
    const double seconds =
        wav.size() > 44 ? static_cast<double>(wav.size() - 44) / littleEndian32(wav, 28) : 0;
    // Rounding lets a camera-clock clip of about 3.0017 s still find the lines given by speak(3,
    // ...).
    const int rounded = static_cast<int>(std::lround(seconds));
    std::vector<SpokenLine> lines;
    {
        std::lock_guard lock(mutex_);
        spokenSeconds_.push_back(rounded);
        if (auto found = lines_.find(rounded); found != lines_.end()) lines = found->second;
    }
    // arrived_ counts every request over the harness's life and is never reset, so holdFrom_
    // compares against that total.
    const int index = arrived_++;
    if (holding_ && index >= holdFrom_) peer.keep();
    // A length with no lines registered gets the "no speech" answer, with an empty JSON body.
    if (lines.empty()) {
        response.set_header("X-Api-Status-Code", "20000003");
        response.set_content("{}", "application/json");
    } else {
        response.set_header("X-Api-Status-Code", "20000000");
        // The millisecond duration is truncated, not rounded.
        response.set_content(speechAnswer(lines, static_cast<int64_t>(seconds * 1000)), "application/json");
    }
    --inFlight_;
}

std::vector<std::filesystem::path> ServiceHarness::standardClips(bool cameraClock) {
    const std::string clock = cameraClock ? "-camera-clock" : "";
    // The three clips differ in length (3, 4 and 5 s) so the speech handler can tell them apart;
    // the camera-clock variants get their own fixture names.
    return {spokenClip("service-welcome" + clock, "Welcome to the workshop.", 3, cameraClock),
            spokenClip("service-false-start" + clock, "So today we. So today we talk about recording.", 4, cameraClock),
            spokenClip("service-thanks" + clock, "Thanks for watching and see you soon.", 5, cameraClock)};
}

void ServiceHarness::speakStandardClips() {
    speak(3, {{"Welcome to the workshop.", 200, 2000}});
    // The 4 s clip yields two lines; the first, "So today we", is the false start that
    // dropFromCleanup("So today we") removes from the cleanup answer.
    speak(4, {{"So today we", 100, 900}, {"So today we talk about recording.", 1200, 3500}});
    speak(5, {{"Thanks for watching and see you soon.", 200, 3000}});
}

DesktopSnapshot ServiceHarness::confirmedProject(const std::vector<std::filesystem::path>& clips,
                                                 const std::string& name) {
    const auto package = folder / (name + ".morvane");
    const DesktopSnapshot created = service().create(package);
    std::vector<Location> files;
    for (const auto& clip : clips) {
        // Each copy is prefixed with the package name, so several projects in one folder do not
        // collide, since copy_file fails when the target exists.
        const auto copy = folder / (name + "-" + clip.filename().string());
        std::filesystem::copy_file(clip, copy);
        files.push_back(Location::file(copy));
    }
    const DesktopSnapshot imported = service().importMedia(files, created.project, std::nullopt);
    return service().confirm(imported.project, imported.sequence->id);
}

void ServiceHarness::recordWatched(const std::filesystem::path& package, const CutVariantID& cut) {
    const CutPreviewSnapshot snapshot = service().previewCut(package, cut, true);
    CutPreviewCoverage coverage(snapshot);
    // Observes in 100 ms steps, clamping the last one; a 350,000 µs cut is observed at 100k, 200k,
    // 300k and 350k.
    for (int64_t position = 0; position < snapshot.cut.durationUS;) {
        position = std::min(position + 100'000, snapshot.cut.durationUS);
        coverage.observe(position, 100'000, true);
    }
    // The completion is tagged with the inspector's current generation, as a preview prepared with
    // that inspector expects.
    service().completePreview(package, coverage.completion(), service().mediaInspector()->generation());
}

} // namespace morvane::test
