// Sends a 99,999,999-byte WAV to a Doubao peer on 127.0.0.1 through the
// client (body encoding, TLS upload, answer decoding and evidence included)
// and, for comparison, the same body by the curl command line; prints the
// median time ratio and the client's peak memory growth against the WAV size.
// The peer runs in a child process so that its buffers count for neither side.

#include "MorvaneCloud/Doubao/DoubaoTranscriptionClient.h"
#include "MorvaneCloud/HTTP/URLSessionCloudHTTP.h"
#include "MorvaneCloudTests/Support/FakeHTTPSPeer.h"
#include "MorvaneCloudTests/Support/MemoryCloudSettings.h"
#include "MorvaneCore/Concurrency/Task.h"
#include "Support/TestSupport.h"

#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace morvane::bench {
namespace {

// Size of the silent WAV body in bytes; the memory ratio and the MiB line both divide by it, e.g.
// 99,999,999 / 1,048,576 prints as 95 MiB after integer division.
constexpr size_t kWAVBytes = 99'999'999;
// Given to the client as the clip's duration in microseconds.
constexpr int64_t kDurationUS = 3'124'998'000;
// Set as the credential on the access object and sent by curl in its key header, so both senders
// present the same key.
constexpr const char* kKey = "doubao-bench-key-0123456789";
const std::string kAnswer =
    R"({"result":{"text":"你好","utterances":[{"text":"你好","start_time":0,"end_time":1000,)"
    R"("words":[{"text":"你好","start_time":0,"end_time":1000}]}]}})";

// The peer: reads and drops each body, answers one short utterance.
[[noreturn]] void servePeer(int portPipe) {
    // main reads these certificates before forking, so the child's copy names the same files whose
    // CA the client and curl are given.
    const auto& certificates = test::TestCertificates::shared();
    httplib::SSLServer server(certificates.certificateFile.c_str(), certificates.keyFile.c_str());
    // Lifts the body size cap so the roughly 100 MB upload is not refused.
    server.set_payload_max_length(std::numeric_limits<size_t>::max());
    server.Post("/api/v3/auc/bigmodel/recognize/flash",
                [](const httplib::Request&, httplib::Response& response, const httplib::ContentReader& reader) {
                    // The content reader hands the body over in pieces; only their lengths are
                    // summed, so the peer never holds the whole body.
                    size_t received = 0;
                    reader([&](const char*, size_t length) {
                        received += length;
                        return true;
                    });
                    // Any non-empty body gets "20000000" in the status header; an empty one gets
                    // "0".
                    response.set_header("X-Api-Status-Code", received > 0 ? "20000000" : "0");
                    response.set_content(kAnswer, "application/json");
                });
    // The port picked here reaches the parent through the pipe before the accept loop starts; a
    // short write ends the child with status 1.
    const int port = server.bind_to_any_port("127.0.0.1");
    if (write(portPipe, &port, sizeof port) != sizeof port) _exit(1);
    server.listen_after_bind();
    // _exit ends the child without running the exit handlers and static destructors it inherited
    // through fork.
    _exit(0);
}

// Returns the audio unchanged as its only chunk, so one request carries all the bytes.
class PassThrough final : public TranscriptionAudioPreparationClient {
public:
    std::vector<TranscriptionAudioChunk> prepare(const TranscriptionAudio& audio) override {
        return {TranscriptionAudioChunk{audio, 0}};
    }
};

// Finds the "Name:" line in the process's own status file; the colon in the prefix test keeps
// similar field names from matching, and stoll skips the spaces and stops at " kB", e.g. "VmHWM:
// 204800 kB" gives 204800. Returns -1 when the field is absent.
int64_t statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
    }
    return -1;
}

// Sorts a copy; with the five samples used here it returns the third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace
} // namespace morvane::bench

int main() {
    using namespace morvane;
    using namespace morvane::bench;
    const auto& certificates = test::TestCertificates::shared();
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return 1;
    const pid_t peer = fork();
    if (peer == 0) servePeer(pipeEnds[1]);
    int port = 0;
    // A short read or a non-positive port means the child did not bind or report, and the parent
    // exits with 1.
    if (read(pipeEnds[0], &port, sizeof port) != sizeof port || port <= 0) return 1;
    // In curl's --connect-to form: requests for the service host on port 443 go to the child's
    // loopback port, and the same string is given to the client's options.
    const std::string connectTo = "openspeech.bytedance.com:443:127.0.0.1:" + std::to_string(port);

    auto storage = std::make_shared<test::MemoryCloudSettings>();
    auto access = std::make_shared<CloudAccess>(storage);
    access->grantConsent(std::chrono::system_clock::now());
    access->configureDoubaoCredential(kKey);
    URLSessionCloudHTTP::Options options;
    options.caFile = certificates.caFile;
    options.connectTo = {connectTo};
    auto connection = std::make_shared<OpenAIConnection>(
        access, std::make_shared<URLSessionCloudHTTP>(ResponseWait::longRunningAudio(), options),
        ResponseWait::longRunningAudio());
    DoubaoTranscriptionClient client(connection, std::make_shared<PassThrough>(), 1);

    // A WAV header over a silent body of exactly the limit.
    auto bytes = std::make_shared<std::vector<uint8_t>>(kWAVBytes, 0);
    // Sixteen characters plus the literal's terminator; the embedded zero bytes rule out a length
    // by strlen, so exactly 16 are copied and the rest of the body stays zero.
    const char header[] = "RIFF\0\0\0\0WAVEfmt ";
    std::copy(header, header + 16, bytes->begin());
    TranscriptionAudio audio{SourceClipID("clip"), bytes, "audio/wav", kDurationUS};
    const TranscriptionRequest request{TranscriptionRunID("bench"), DoubaoTranscriptionClient::configuration(), {audio}};

    test::TemporaryDirectory folder;
    const auto bodyFile = folder.path() / "body.json";
    {
        // The block closes the file before curl reads it and drops the body string before the
        // memory baseline is taken.
        std::ofstream out(bodyFile, std::ios::binary);
        const std::string body = DoubaoTranscriptionClient::requestBody(audio.byteView());
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
    }
    std::ostringstream command;
    // -sS hides progress but keeps errors, --fail turns an HTTP error into a nonzero exit, and the
    // empty Expect header stops curl waiting for a 100-continue before the large body.
    command << "curl -sS -o /dev/null --fail --cacert '" << certificates.caFile.string() << "' --connect-to " << connectTo
            << " -H 'X-Api-Key: " << kKey << "' -H 'X-Api-Resource-Id: volc.bigasr.auc_turbo'"
            << " -H 'X-Api-Request-Id: 00000000-0000-4000-8000-000000000000' -H 'X-Api-Sequence: -1'"
            << " -H 'Content-Type: application/json' -H 'Expect:' --data-binary '@" << bodyFile.string() << "'"
            << " https://openspeech.bytedance.com/api/v3/auc/bigmodel/recognize/flash";

    const auto sendByClient = [&] {
        // The output callback discards every result; only the round trip's time and memory are
        // measured.
        Task<void>::start([&] { client.transcribeClips(request, [](const TranscriptionOutput&) {}); }).value();
    };

    // Memory first, on a quiet process: the peak above what is resident
    // with the WAV in hand.
    std::ofstream("/proc/self/clear_refs") << "5";
    // Writing 5 to clear_refs just before resets VmHWM to the current resident size, so the peak
    // read after the send reflects this send alone.
    const int64_t residentKB = statusKilobytes("VmRSS");
    sendByClient();
    const int64_t peakKB = statusKilobytes("VmHWM");
    // Growth in bytes over body size, e.g. a rise of 195,312 kB gives 195,312 × 1024 / 99,999,999
    // ≈ 2.0.
    const double memoryRatio = static_cast<double>(peakKB - residentKB) * 1024.0 / static_cast<double>(kWAVBytes);

    std::vector<double> clientSeconds;
    std::vector<double> curlSeconds;
    // Client and curl alternate within each repetition, so slow drift of the machine falls on
    // both.
    for (int repetition = 0; repetition < 5; ++repetition) {
        auto start = std::chrono::steady_clock::now();
        sendByClient();
        clientSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        if (std::system(command.str().c_str()) != 0) {
            std::cerr << "curl failed\n";
            return 1;
        }
        curlSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    kill(peer, SIGTERM);
    waitpid(peer, nullptr, 0);

    std::cout << "doubao-upload client " << median(clientSeconds) << " s, curl " << median(curlSeconds)
              << " s (medians of 5, alternating)\n";
    std::cout << "doubao-upload peak memory growth " << (peakKB - residentKB) / 1024 << " MiB for a "
              << kWAVBytes / (1024 * 1024) << " MiB WAV\n";
    // The aims are only printed; the exit status does not depend on them.
    std::cout << "ratio doubao-upload-time " << median(clientSeconds) / median(curlSeconds) << " (aim <= 1.2)\n";
    std::cout << "ratio doubao-upload-memory " << memoryRatio << " (aim <= 2.5)\n";
    return 0;
}
