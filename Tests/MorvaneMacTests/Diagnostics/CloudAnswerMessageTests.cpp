// Whatever bytes a cloud peer answers with, the client ends with its own
// answer error, and the text a window shows for it quotes none of them.

#include "MorvaneCloud/Doubao/DoubaoTranscriptionClient.h"
#include "MorvaneCloud/TextCleanup/OpenAITextCleanupClient.h"
#include "MorvaneCloudTests/Support/DoubaoTestSupport.h"
#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"

#include <gtest/gtest.h>

#include <random>

namespace morvane {
namespace {

constexpr const char* kFlashPath = "/api/v3/auc/bigmodel/recognize/flash";
// Planted in every answer that has room for text, so a message quoting the
// answer shows it.
constexpr const char* kMarker = "Xyzzy";

std::string randomBytes(size_t size) {
    std::mt19937 random(37);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

struct BadAnswer {
    std::string name;
    std::string body;
};

// The same four kinds of bad answer for each exchange, each in the shape the
// exchange's good answer has, so the reader gets as far as it can.
std::vector<BadAnswer> badAnswers(const std::string& good, const std::string& wrongShape) {
    return {
        {"truncated", good.substr(0, good.size() * 2 / 3)},
        {"5 MB of random bytes", randomBytes(5 * 1024 * 1024)},
        {"not UTF-8", "{\"result\":{\"text\":\"\xA8\xFF" + std::string(kMarker) + "\"}} \xC0\xAF"},
        {"JSON of another shape", wrongShape},
    };
}

std::string doubaoGood() { return test::speechAnswer(std::string(kMarker) + "你好", 100, 900); }

struct Exchange {
    std::string name;
    std::vector<BadAnswer> answers;
    // Runs the client against a peer answering `body`; returns what it threw.
    std::function<std::exception_ptr(const std::string& body)> run;
    std::string errorID;
    std::string sentence;
    DiagnosticCode code;
};

std::exception_ptr caught(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

std::exception_ptr viaResponses(const std::string& body) {
    test::FakeHTTPSPeer peer;
    peer.on("POST", "/v1/responses", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        response.set_content(body, "application/json");
    });
    test::AuthorizedAccess setup(true);
    OpenAITextCleanupClient client(test::connectionTo(peer, setup.access, ResponseWait::extended()));
    TakeAnalysisInput input;
    input.runID = AnalysisRunID("run");
    input.utterances = {{"first", "A", 0, 0, std::nullopt, std::nullopt}};
    return caught([&] {
        setup.access->withOperation(std::nullopt, [&] { return client.cleanup(input, [](std::string_view) {}); });
    });
}

std::exception_ptr viaDoubao(const std::string& body, const std::string& providerStatus) {
    test::FakeHTTPSPeer peer;
    peer.on("POST", kFlashPath, [&](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        response.set_header("X-Api-Status-Code", providerStatus);
        response.set_content(body, "application/json");
    });
    test::DoubaoAccess setup;
    URLSessionCloudHTTP::Options options;
    options.caFile = test::TestCertificates::shared().caFile;
    options.connectTo = {peer.doubaoConnectTo()};
    auto connection = std::make_shared<OpenAIConnection>(
        setup.access, std::make_shared<URLSessionCloudHTTP>(ResponseWait::longRunningAudio(), options),
        ResponseWait::longRunningAudio());
    DoubaoTranscriptionClient client(connection, std::make_shared<test::ScriptedPreparer>(), 1);
    const TranscriptionRequest request{TranscriptionRunID("r"), DoubaoTranscriptionClient::configuration(),
                                       {test::audioOf("clip", 2'000'000, test::wavBytes(64'044, 1))}};
    return caught([&] {
        Task<void>::start([&] { client.transcribeClips(request, [](const TranscriptionOutput&) {}); }).value();
    });
}

std::vector<Exchange> exchanges() {
    const std::string cleanupSentence = "The cloud reply was incomplete or invalid. Your saved results are unchanged.";
    const std::string doubaoSentence = "Doubao returned an inconsistent transcript. Your saved results are unchanged.";
    // A completed answer whose output text is the model's JSON of the wrong
    // shape: the reader fails on the inner text, not on the answer.
    const std::string wrongOutput = test::completedResponse("{\"passages\":\"" + std::string(kMarker) + "\"}");
    return {
        {"Responses answer",
         badAnswers(test::completedResponse("{\"passages\":[{\"startRow\":\"u1\",\"endRow\":\"u1\",\"text\":\"" +
                                            std::string(kMarker) + "\"}],\"summary\":\"s\"}"),
                    wrongOutput),
         viaResponses, "CloudProviderError.invalidResponse", cleanupSentence, DiagnosticCode::projectAnalyze},
        {"Doubao answer",
         badAnswers(doubaoGood(), "{\"result\":{\"text\":\"" + std::string(kMarker) + "\",\"utterances\":\"" +
                                      std::string(kMarker) + "\"}}"),
         [](const std::string& body) { return viaDoubao(body, "20000000"); }, "DoubaoError.invalidOutput",
         doubaoSentence, DiagnosticCode::projectTranscribe},
        {"Doubao no-speech answer",
         badAnswers("{\"result\":{\"text\":\"\",\"utterances\":[],\"note\":\"" + std::string(kMarker) + "\"}}",
                    "{\"result\":{\"text\":[\"" + std::string(kMarker) + "\"]}}"),
         [](const std::string& body) { return viaDoubao(body, "20000003"); }, "DoubaoError.invalidOutput",
         doubaoSentence, DiagnosticCode::projectTranscribe},
    };
}

TEST(CloudAnswerMessageTests, EveryUnreadableAnswerEndsInTheClientsErrorAndItsFixedSentence) {
    for (const Exchange& exchange : exchanges()) {
        for (const BadAnswer& answer : exchange.answers) {
            SCOPED_TRACE(exchange.name + ": " + answer.name);
            const std::exception_ptr error = exchange.run(answer.body);
            ASSERT_TRUE(error);
            EXPECT_EQ(ReviewDiagnostics::sanitized(error), exchange.errorID);

            // The whole text is fixed, so nothing of the answer can be in it.
            const std::string bracket =
                "[" + DiagnosticCodes::rawValue(exchange.code) + " \u00B7 " + exchange.errorID + "]";
            EXPECT_EQ(ReviewDiagnostics::describe(error, exchange.code), exchange.sentence + "\n" + bracket);
            EXPECT_EQ(ReviewDiagnostics::report(error, exchange.code, "The work stopped."),
                      "The work stopped. " + bracket + "\n" + exchange.sentence);
            EXPECT_EQ(ReviewDiagnostics::reportText().find(kMarker), std::string::npos);
        }
    }
}

} // namespace
} // namespace morvane
