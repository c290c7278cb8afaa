#pragma once

#include "MorvaneCore/Foundation/DateCodec.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Sequence/InspectedMediaCompatibility.h"
#include "MorvaneCore/Sequence/MediaInspectionClient.h"
#include "MorvaneMedia/Inspection/MediaInspectionError.h"
#include "MorvaneMedia/Layer/BlockingOperationCancellation.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace morvane {

// Reads one recording and describes it as a SourceClipImport: the SHA-256 of
// the whole file, the metadata kept for every clip, and the orientation and
// frame-rate constancy compared when a sequence is confirmed. A file it cannot
// describe exactly is refused with a MediaInspectionError. Keeps no state; any
// number of inspections may run at once.
class AVFoundationMediaInspector final : public MediaInspectionClient {
public:
    // Called between the fingerprint and the second look at the file's size
    // and modification time; lets tests change a file at that moment.
    using BeforeSecondFileRead = std::function<void(const std::filesystem::path&)>;

    AVFoundationMediaInspector() = default;
    explicit AVFoundationMediaInspector(BeforeSecondFileRead beforeSecondFileRead)
        : beforeSecondFileRead_(std::move(beforeSecondFileRead)) {}

    // Throws MediaInspectionError or CancellationError only.
    SourceClipImport inspect(const Location& location, std::stop_token stop) override;

    // Runs one blocking unit of media work (reading packets, hashing a file,
    // writing audio) on the calling thread, handing it a fresh token that
    // `stop` cancels. The work checks the token between units of work and
    // registers the reader it reads from, so a stop also ends a read in
    // progress. The work runs exactly once:
    //  - an exception from the work reaches the caller unchanged, even when
    //    `stop` was requested meanwhile (the work's own failure wins);
    //  - a value is dropped in favour of CancellationError when `stop` has
    //    been requested by the time the work returns.
    // A stop requested before the call cancels the token before the work
    // starts; the work still runs, and sees it at its first check.
    template <class Work>
    static auto runBlocking(std::stop_token stop, Work&& work)
        -> std::invoke_result_t<Work&, BlockingOperationCancellation&>;

    // Pure rules of the inspection, exposed for tests.

    // The frame rate and constancy of a video track, from every sample's
    // presentation time and duration in one time base.
    struct FrameTiming {
        int64_t numerator = 0;
        int64_t denominator = 0;
        bool constant = true;
        bool operator==(const FrameTiming&) const = default;
    };
    struct SampleTiming {
        int64_t presentationTime = 0;
        // Not usable when below 1.
        int64_t duration = 0;
    };
    // Throws MediaInspectionError("Invalid video frame timing.") for a
    // reference duration below 1 or two samples at one presentation time.
    static FrameTiming frameTiming(std::vector<SampleTiming> samples, int64_t timeBaseNumerator,
                                   int64_t timeBaseDenominator, const std::string& filename);

    // Whether a video track's media data, ending at `mediaEndUS`, stops more
    // than one frame (at the track's frame rate) before `declaredEndUS`, the
    // end its file's header declares: the mark of a file cut short.
    static bool endsShort(int64_t mediaEndUS, int64_t declaredEndUS, const FrameTiming& timing);

    // Bits per luma sample: the measured depth when there is one, else from
    // the HEVC ("hvcC") or H.264 ("avcC") configuration record, else 8.
    static int64_t bitDepth(std::optional<int64_t> bitsPerComponent,
                            std::optional<std::span<const uint8_t>> hvcC,
                            std::optional<std::span<const uint8_t>> avcC);

    // The four bytes of a codec code, most significant first, as text (the
    // bytes read as Mac OS Roman).
    static std::string fourCharacterCode(uint32_t code);

    // The display orientation of a 2x2 transform (a, b, c, d), each
    // coefficient snapped to -1, 0 or 1 within 1e-6; nothing for any other.
    static std::optional<InspectedMediaCompatibility::Orientation> orientation(double a, double b, double c,
                                                                               double d);

    // A capture date as recordings store it: ISO 8601 date and time with a
    // "Z" or numeric offset, optional fraction. Nothing for any other text.
    static std::optional<Timestamp> captureDate(std::string_view text);

private:
    SourceClipImport inspectFile(const Location& location, std::stop_token stop) const;

    BeforeSecondFileRead beforeSecondFileRead_;
};

template <class Work>
auto AVFoundationMediaInspector::runBlocking(std::stop_token stop, Work&& work)
    -> std::invoke_result_t<Work&, BlockingOperationCancellation&> {
    using Result = std::invoke_result_t<Work&, BlockingOperationCancellation&>;
    BlockingOperationCancellation cancellation;
    struct Cancel {
        BlockingOperationCancellation* cancellation;
        void operator()() noexcept {
            try {
                cancellation->cancel();
            } catch (...) {
                // Only a failing mutex can throw here; the flag then stays
                // unset and the value check below still catches the stop.
            }
        }
    };
    // Runs at once when the stop was already requested. Its destructor waits
    // for a cancel() running on another thread, so the token outlives it.
    std::stop_callback<Cancel> onStop(stop, Cancel{&cancellation});
    if constexpr (std::is_void_v<Result>) {
        work(cancellation);
        if (stop.stop_requested()) throw CancellationError();
    } else {
        Result value = work(cancellation);
        if (stop.stop_requested()) throw CancellationError();
        return value;
    }
}

} // namespace morvane
