/*
 * Inspects a local movie file and turns it into a SourceClipImport. inspectFile() first reads the
 * file's size and modification time, then opens the file through FFmpeg. It requires one video
 * track with an axis-aligned transform, a whole-number display size and a known colour format. It
 * reads every video packet to find the frame rate and to spot a file that was cut short, hashes
 * the whole file, then reads the size and time again and refuses the file if either changed.
 * inspect() is the public entry: it turns every failure except cancellation into a
 * MediaInspectionError that names the file, and the static rules work on plain values that
 * inspectFile passes in.
 */
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneMedia/Audio/AVFoundationMediaSelection.h"
#include "MorvaneMedia/Layer/FileFingerprint.h"
#include "MorvaneMedia/Layer/FFmpegError.h"
#include "MorvaneMedia/Layer/MediaAttributeMapping.h"
#include "MorvaneMedia/Layer/MediaInput.h"
#include "MorvaneMedia/Layer/MediaTime.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace morvane {

namespace {

// Reasons shown to people inside MediaInspectionError, next to the file name; each refusal in
// inspectFile picks one of these.
constexpr const char* notLocalReason = "Choose a local movie file.";
constexpr const char* notRegularReason = "Not a regular movie file.";
constexpr const char* oneVideoTrackReason = "Inspection requires one video track.";
constexpr const char* transformReason = "Unsupported rotation, scaling, or skew in the video transform.";
constexpr const char* colourFormatReason = "Unsupported video colour format.";
constexpr const char* displaySizeReason = "Unsupported display dimensions or pixel aspect ratio.";
constexpr const char* incompleteTimingReason = "Incomplete video timing.";
constexpr const char* invalidTimingReason = "Invalid video frame timing.";
constexpr const char* missingDurationReason = "Missing movie duration.";
constexpr const char* unsupportedAudioReason = "Unsupported audio format information.";
constexpr const char* fileChangedReason = "The file changed during inspection. Try again after it finishes writing.";
constexpr const char* invalidVideoReason = "Invalid video dimensions or frame timing.";
constexpr const char* invalidAudioReason = "Invalid audio format information.";
constexpr const char* damagedReason = "The file appears damaged or incomplete.";

// Keeps the error number, so a missing file can be told from other failures.
std::system_error systemFailure(int error) { return std::system_error(error, std::generic_category()); }

// duration_cast to Timestamp's own tick; any part finer than that tick is dropped.
Timestamp timestampFrom(int64_t seconds, uint32_t nanoseconds) {
    return Timestamp(std::chrono::duration_cast<Timestamp::duration>(std::chrono::seconds(seconds) +
                                                                      std::chrono::nanoseconds(nanoseconds)));
}

// What the file system says about the file, read twice per inspection: a
// recording still being written must not be fingerprinted half-way.
struct ResourceValues {
    // False unless statx reported the type and it is a regular file, so a directory, device or
    // unknown type is refused.
    bool isRegularFile = false;
    // Each optional is empty when statx did not fill that field; two reads that both lack it still
    // compare equal.
    std::optional<int64_t> fileSize;
    // Seconds and nanoseconds kept apart and compared exactly, so a change within the same second
    // is still seen.
    std::optional<std::pair<int64_t, uint32_t>> contentModified;
    // Birth time, which some file systems do not record; then this stays empty.
    std::optional<Timestamp> created;
};

// Throws std::system_error carrying errno when the path cannot be stat'ed (for example ENOENT),
// which inspect() reports with the system's text.
ResourceValues readResourceValues(const std::filesystem::path& path) {
    struct statx values {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &values) != 0) {
        throw systemFailure(errno);
    }
    ResourceValues result;
    result.isRegularFile = (values.stx_mask & STATX_TYPE) && S_ISREG(values.stx_mode);
    if (values.stx_mask & STATX_SIZE) result.fileSize = static_cast<int64_t>(values.stx_size);
    if (values.stx_mask & STATX_MTIME) {
        result.contentModified = std::pair<int64_t, uint32_t>(values.stx_mtime.tv_sec, values.stx_mtime.tv_nsec);
    }
    if (values.stx_mask & STATX_BTIME) result.created = timestampFrom(values.stx_btime.tv_sec, values.stx_btime.tv_nsec);
    return result;
}

// Mac OS Roman's upper half in UTF-8.
constexpr std::array<const char*, 128> macRomanHigh = {
    "\xc3\x84", "\xc3\x85", "\xc3\x87", "\xc3\x89", "\xc3\x91", "\xc3\x96", "\xc3\x9c", "\xc3\xa1",
    "\xc3\xa0", "\xc3\xa2", "\xc3\xa4", "\xc3\xa3", "\xc3\xa5", "\xc3\xa7", "\xc3\xa9", "\xc3\xa8",
    "\xc3\xaa", "\xc3\xab", "\xc3\xad", "\xc3\xac", "\xc3\xae", "\xc3\xaf", "\xc3\xb1", "\xc3\xb3",
    "\xc3\xb2", "\xc3\xb4", "\xc3\xb6", "\xc3\xb5", "\xc3\xba", "\xc3\xb9", "\xc3\xbb", "\xc3\xbc",
    "\xe2\x80\xa0", "\xc2\xb0", "\xc2\xa2", "\xc2\xa3", "\xc2\xa7", "\xe2\x80\xa2", "\xc2\xb6", "\xc3\x9f",
    "\xc2\xae", "\xc2\xa9", "\xe2\x84\xa2", "\xc2\xb4", "\xc2\xa8", "\xe2\x89\xa0", "\xc3\x86", "\xc3\x98",
    "\xe2\x88\x9e", "\xc2\xb1", "\xe2\x89\xa4", "\xe2\x89\xa5", "\xc2\xa5", "\xc2\xb5", "\xe2\x88\x82", "\xe2\x88\x91",
    "\xe2\x88\x8f", "\xcf\x80", "\xe2\x88\xab", "\xc2\xaa", "\xc2\xba", "\xce\xa9", "\xc3\xa6", "\xc3\xb8",
    "\xc2\xbf", "\xc2\xa1", "\xc2\xac", "\xe2\x88\x9a", "\xc6\x92", "\xe2\x89\x88", "\xe2\x88\x86", "\xc2\xab",
    "\xc2\xbb", "\xe2\x80\xa6", "\xc2\xa0", "\xc3\x80", "\xc3\x83", "\xc3\x95", "\xc5\x92", "\xc5\x93",
    "\xe2\x80\x93", "\xe2\x80\x94", "\xe2\x80\x9c", "\xe2\x80\x9d", "\xe2\x80\x98", "\xe2\x80\x99", "\xc3\xb7", "\xe2\x97\x8a",
    "\xc3\xbf", "\xc5\xb8", "\xe2\x81\x84", "\xe2\x82\xac", "\xe2\x80\xb9", "\xe2\x80\xba", "\xef\xac\x81", "\xef\xac\x82",
    "\xe2\x80\xa1", "\xc2\xb7", "\xe2\x80\x9a", "\xe2\x80\x9e", "\xe2\x80\xb0", "\xc3\x82", "\xc3\x8a", "\xc3\x81",
    "\xc3\x8b", "\xc3\x88", "\xc3\x8d", "\xc3\x8e", "\xc3\x8f", "\xc3\x8c", "\xc3\x93", "\xc3\x94",
    "\xef\xa3\xbf", "\xc3\x92", "\xc3\x9a", "\xc3\x9b", "\xc3\x99", "\xc4\xb1", "\xcb\x86", "\xcb\x9c",
    "\xc2\xaf", "\xcb\x98", "\xcb\x99", "\xcb\x9a", "\xc2\xb8", "\xcb\x9d", "\xcb\x9b", "\xcb\x87",
};

// Matches on the demuxer's name, so any demuxer whose name contains "mov" or "mp4" counts as
// QuickTime/MP4.
bool isQuickTimeFamily(const AVFormatContext* context) {
    const std::string_view name = context->iformat->name;
    return name.find("mov") != std::string_view::npos || name.find("mp4") != std::string_view::npos;
}

// The stream's sample-description code. In QuickTime/MP4 files it is the code
// the file stores; other containers have none of their own, so the code the
// same stream would carry in an MP4 file stands in.
uint32_t codecCode(const AVFormatContext* context, const AVStream* stream) {
    // Outside the QuickTime family, or when the stored tag is zero, the MP4 video tag table is
    // asked for this codec; if it has none, the original tag, possibly zero, is kept.
    const AVCodecParameters* parameters = stream->codecpar;
    uint32_t tag = parameters->codec_tag;
    if (!isQuickTimeFamily(context) || tag == 0) {
        const AVCodecTag* const tables[] = {avformat_get_mov_video_tags(), nullptr};
        if (const unsigned int movTag = av_codec_get_tag(tables, parameters->codec_id); movTag != 0) tag = movTag;
    }
    // FFmpeg keeps the first character in the low byte.
    return ((tag & 0xffu) << 24) | (((tag >> 8) & 0xffu) << 16) | (((tag >> 16) & 0xffu) << 8) | (tag >> 24);
}

// Returns whatever VideoFormat::make returns; an empty result makes inspectFile refuse the file
// for its colour format.
std::optional<VideoFormat> videoFormat(const AVFormatContext* context, const AVStream* stream) {
    const AVCodecParameters* parameters = stream->codecpar;
    // Bit depth of the first pixel component, for example 10 for a 10-bit YUV format; when it is
    // known, the codec configuration records below are not consulted.
    std::optional<int64_t> measuredDepth;
    if (parameters->format != AV_PIX_FMT_NONE) {
        if (const AVPixFmtDescriptor* descriptor =
                av_pix_fmt_desc_get(static_cast<AVPixelFormat>(parameters->format))) {
            if (descriptor->nb_components > 0) measuredDepth = descriptor->comp[0].depth;
        }
    }
    std::optional<std::span<const uint8_t>> hvcC;
    std::optional<std::span<const uint8_t>> avcC;
    // Configuration records start with version 1; Annex B parameter sets
    // (00 00 00 01 ...) are neither.
    if (parameters->extradata && parameters->extradata_size > 0 && parameters->extradata[0] == 1) {
        // Only HEVC and H.264 records are passed on; for any other codec, bitDepth falls back to 8
        // unless a pixel format was known.
        const std::span<const uint8_t> extradata(parameters->extradata, static_cast<size_t>(parameters->extradata_size));
        if (parameters->codec_id == AV_CODEC_ID_HEVC) hvcC = extradata;
        if (parameters->codec_id == AV_CODEC_ID_H264) avcC = extradata;
    }
    return VideoFormat::make(AVFoundationMediaInspector::fourCharacterCode(codecCode(context, stream)),
                             AVFoundationMediaInspector::bitDepth(measuredDepth, hvcC, avcC),
                             colorPrimariesName(parameters->color_primaries),
                             transferFunctionName(parameters->color_trc), yCbCrMatrixName(parameters->color_space));
}

// An MP4 or QuickTime file's sample tables say where every sample's bytes
// lie. A sample lying past the end of the file means the file was cut short
// after its header was written, e.g. by an interrupted copy.
bool samplesReachPastEnd(const AVFormatContext* context) {
    // Without a QuickTime/MP4 container or an I/O context there are no sample tables to check, so
    // the file passes.
    if (!isQuickTimeFamily(context) || !context->pb) return false;
    const int64_t fileSize = avio_size(context->pb);
    if (fileSize < 0) return false;
    for (unsigned int i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        const int count = avformat_index_get_entries_count(stream);
        for (int k = 0; k < count; ++k) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, k);
            // Written as pos > size - length to avoid overflow. For example, a 1000-byte file with
            // a 200-byte sample at 900: 900 > 800, so the file is cut short.
            if (entry && entry->pos > fileSize - entry->size) return true;
        }
    }
    return false;
}

// Where the header says the video ends: the duration the movie declares, or the
// video track's own end when that comes first, since a complete recording
// may have audio running on past its last frame. Nothing when the container
// declares no duration of its own (MPEG-TS, AVI, fragmented MP4): there the
// media data itself is all there is to go by.
std::optional<int64_t> declaredVideoEndUS(int64_t containerDuration, const AVStream* video) {
    // A zero or negative declared duration is treated as no declaration.
    if (containerDuration == AV_NOPTS_VALUE || containerDuration < 1) return std::nullopt;
    int64_t end = containerDuration;
    const int64_t start = video->start_time != AV_NOPTS_VALUE ? video->start_time : 0;
    int64_t trackEnd = 0;
    if (video->duration != AV_NOPTS_VALUE && video->duration > 0 &&
        !__builtin_add_overflow(start, video->duration, &trackEnd)) {
        // For example, a container declaring 10.5 s while the video runs from 0 for 10 s gives 10
        // s. If start plus duration overflows, the container's figure stays.
        end = std::min(end, rescaleToMicroseconds(trackEnd, video->time_base));
    }
    return end;
}

// Accepts only finite, positive, integral lengths below 2147483647, so they fit a 32-bit int. A
// length such as 1919.5 from an odd pixel aspect ratio is refused.
bool isWholeDisplayLength(double length) {
    return std::isfinite(length) && length > 0 && length < 2147483647.0 && std::round(length) == length;
}

// Clears ok and returns 0 when the field runs past the end or holds a non-digit; ok is never set
// back to true, so one bad field spoils every later check.
int parseDigits(std::string_view text, size_t at, size_t count, bool& ok) {
    int value = 0;
    if (at + count > text.size()) {
        ok = false;
        return 0;
    }
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            ok = false;
            return 0;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

// --- Pure rules ----------------------------------------------------------------

AVFoundationMediaInspector::FrameTiming AVFoundationMediaInspector::frameTiming(std::vector<SampleTiming> samples,
                                                                               int64_t timeBaseNumerator,
                                                                               int64_t timeBaseDenominator,
                                                                               const std::string& filename) {
    // With no video samples there is no frame rate to derive.
    if (samples.empty()) throw MediaInspectionError(filename, incompleteTimingReason);
    // Decode order to presentation order; equal times keep their order.
    std::stable_sort(samples.begin(), samples.end(), [](const SampleTiming& a, const SampleTiming& b) {
        return a.presentationTime < b.presentationTime;
    });
    // The reference frame length is the gap between the first two presentation times, or the only
    // sample's own duration when there is one sample.
    int64_t reference = 0;
    if (samples.size() >= 2) {
        if (__builtin_sub_overflow(samples[1].presentationTime, samples[0].presentationTime, &reference)) {
            throw MediaInspectionError(filename, invalidTimingReason);
        }
    } else {
        reference = samples[0].duration;
    }
    // Catches a zero gap (two samples at the same time), a missing duration and a degenerate time
    // base before dividing by them.
    if (reference < 1 || timeBaseNumerator < 1 || timeBaseDenominator < 1) {
        throw MediaInspectionError(filename, invalidTimingReason);
    }

    // All times share the stream's time base, so equal tick counts are equal
    // times.
    bool constant = true;
    // Every gap must be positive. A sample breaks constant timing when its gap differs from the
    // reference, or when it declares a duration (≥ 1) that differs; a missing duration is not held
    // against it.
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i > 0) {
            int64_t interval = 0;
            if (__builtin_sub_overflow(samples[i].presentationTime, samples[i - 1].presentationTime, &interval) ||
                interval <= 0) {
                throw MediaInspectionError(filename, invalidTimingReason);
            }
            if (interval != reference) constant = false;
        }
        if (samples[i].duration >= 1 && samples[i].duration != reference) constant = false;
    }

    // The reference lasts reference * num / den seconds: den / (reference * num)
    // frames per second.
    int64_t value = 0;
    if (__builtin_mul_overflow(reference, timeBaseNumerator, &value)) {
        throw MediaInspectionError(filename, invalidTimingReason);
    }
    // Reduced to lowest terms. For example, time base 1/90000 with a reference of 3000 gives
    // 90000/3000, which is 30/1 fps; time base 1/30000 with 1001 stays 30000/1001.
    const int64_t divisor = greatestCommonDivisor(value, timeBaseDenominator);
    // numerator/denominator is frames per second, so one frame lasts denominator/numerator
    // seconds.
    return FrameTiming{timeBaseDenominator / divisor, value / divisor, constant};
}

bool AVFoundationMediaInspector::endsShort(int64_t mediaEndUS, int64_t declaredEndUS, const FrameTiming& timing) {
    // Media reaching or passing the declared end is never short, and an unusable timing never
    // flags the file.
    if (mediaEndUS >= declaredEndUS || timing.numerator < 1 || timing.denominator < 1) return false;
    // One frame lasts denominator / numerator seconds; compare without
    // rounding it to whole microseconds.
    int64_t shortBy = 0;
    int64_t scaledShortBy = 0;
    int64_t scaledFrame = 0;
    // A gap too wide to compute is treated as short.
    if (__builtin_sub_overflow(declaredEndUS, mediaEndUS, &shortBy)) return true;
    // A frame too long to scale is longer than any gap.
    if (__builtin_mul_overflow(int64_t{1000000}, timing.denominator, &scaledFrame)) return false;
    // Compares shortBy × numerator with 1,000,000 × denominator, meaning more than one frame
    // missing. At 30/1 fps, 40,000 µs short gives 1,200,000 > 1,000,000, so it is short; 30,000 µs
    // gives 900,000, which is not.
    if (__builtin_mul_overflow(shortBy, timing.numerator, &scaledShortBy)) return true;
    return scaledShortBy > scaledFrame;
}

int64_t AVFoundationMediaInspector::bitDepth(std::optional<int64_t> bitsPerComponent,
                                             std::optional<std::span<const uint8_t>> hvcC,
                                             std::optional<std::span<const uint8_t>> avcC) {
    // A depth measured from the pixel format wins over anything read from the codec records.
    if (bitsPerComponent) return *bitsPerComponent;
    // HEVCDecoderConfigurationRecord: bitDepthLumaMinus8 in the low bits of byte 17.
    if (hvcC && hvcC->size() >= 19) return ((*hvcC)[17] & 7) + 8;
    // AVCDecoderConfigurationRecord: byte 1 is the profile; High 10, High 4:2:2
    // and High 4:4:4 Predictive allow more than 8 bits.
    if (avcC && avcC->size() >= 2) {
        const uint8_t profile = (*avcC)[1];
        // An avcC of another profile, or a record too short to name one, counts as 8 bits.
        return (profile == 110 || profile == 122 || profile == 244) ? 10 : 8;
    }
    return 8;
}

// Reads the code from its high byte down, so 0x61766331 becomes the text "avc1".
std::string AVFoundationMediaInspector::fourCharacterCode(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<uint8_t>(code >> shift);
        if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            // Bytes of 0x80 and above go through the table, so every code yields valid UTF-8 of
            // four characters.
            text += macRomanHigh[byte - 0x80];
        }
    }
    return text;
}

std::optional<InspectedMediaCompatibility::Orientation> AVFoundationMediaInspector::orientation(double a, double b,
                                                                                               double c, double d) {
    using Orientation = InspectedMediaCompatibility::Orientation;
    // Each coefficient must lie within 0.000001 of -1, 0 or 1; scaling, skew or an off-axis angle
    // matches none of them.
    const auto snapped = [](double coefficient) -> std::optional<int> {
        for (int candidate : {-1, 0, 1}) {
            if (std::fabs(coefficient - candidate) <= 0.000001) return candidate;
        }
        return std::nullopt; // also for NaN
    };
    const auto sa = snapped(a), sb = snapped(b), sc = snapped(c), sd = snapped(d);
    if (!sa || !sb || !sc || !sd) return std::nullopt;
    struct Entry {
        std::array<int, 4> matrix;
        Orientation orientation;
    };
    // The eight axis-aligned transforms: four rotations and their mirror images, written as {a, b,
    // c, d}.
    static constexpr Entry table[] = {
        {{1, 0, 0, 1}, Orientation::upright},
        {{0, 1, -1, 0}, Orientation::right},
        {{-1, 0, 0, -1}, Orientation::upsideDown},
        {{0, -1, 1, 0}, Orientation::left},
        {{-1, 0, 0, 1}, Orientation::mirroredUpright},
        {{0, -1, -1, 0}, Orientation::mirroredRight},
        {{1, 0, 0, -1}, Orientation::mirroredUpsideDown},
        {{0, 1, 1, 0}, Orientation::mirroredLeft},
    };
    const std::array<int, 4> matrix{*sa, *sb, *sc, *sd};
    for (const Entry& entry : table) {
        if (entry.matrix == matrix) return entry.orientation;
    }
    // Snapped values that form none of the eight, such as all zeros, are refused.
    return std::nullopt;
}

std::optional<Timestamp> AVFoundationMediaInspector::captureDate(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|+HHMM|+HH)
    bool ok = true;
    // Every field is parsed before the separators are checked; a short text clears ok, and the ||
    // then stops before text[4] is read.
    const int year = parseDigits(text, 0, 4, ok);
    const int month = parseDigits(text, 5, 2, ok);
    const int day = parseDigits(text, 8, 2, ok);
    const int hour = parseDigits(text, 11, 2, ok);
    const int minute = parseDigits(text, 14, 2, ok);
    const int second = parseDigits(text, 17, 2, ok);
    if (!ok || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // year_month_day::ok() rejects dates such as the 31st of a 30-day month; a second of 60 is
    // allowed for a leap second.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;

    size_t at = 19;
    int64_t nanoseconds = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        int digits = 0;
        // Each fraction digit is worth a tenth of the one before: ".5" gives 500,000,000 ns and
        // ".123" gives 123,000,000 ns. Digits past the ninth are read but do not count.
        int64_t scale = 100000000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            if (digits < 9) nanoseconds += (text[at] - '0') * scale;
            scale /= 10;
            ++digits;
            ++at;
        }
        // A dot must be followed by at least one digit.
        if (digits == 0) return std::nullopt;
    }

    int offsetMinutes = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at] == '-' ? -1 : 1;
        ++at;
        // Accepts +HH, +HHMM and +HH:MM. Any trailing text that is not two digits clears ok and is
        // refused below.
        const int offsetHours = parseDigits(text, at, 2, ok);
        at += 2;
        int offsetMinutePart = 0;
        if (at < text.size()) {
            if (text[at] == ':') ++at;
            offsetMinutePart = parseDigits(text, at, 2, ok);
            at += 2;
        }
        if (!ok || offsetHours > 23 || offsetMinutePart > 59) return std::nullopt;
        offsetMinutes = sign * (offsetHours * 60 + offsetMinutePart);
    } else {
        // A time without a zone is refused, since it cannot be placed on the timeline.
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;

    const auto local = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                       std::chrono::seconds(second) + std::chrono::nanoseconds(nanoseconds);
    // The offset is subtracted to reach UTC: 12:00:00+02:00 gives 10:00:00 UTC, and -05:00 adds
    // five hours.
    return std::chrono::time_point_cast<Timestamp::duration>(local - std::chrono::minutes(offsetMinutes));
}

// --- Inspection ------------------------------------------------------------------

SourceClipImport AVFoundationMediaInspector::inspect(const Location& location, std::stop_token stop) {
    // Handlers are tried in order, so the specific error types sit above std::system_error and
    // std::exception.
    try {
        return inspectFile(location, stop);
    } catch (const CancellationError&) {
        // Every cancellation leaves as a fresh CancellationError.
        throw CancellationError();
    } catch (const MediaInspectionError&) {
        throw;
    } catch (const FFmpegError& error) {
        // An interrupted FFmpeg call is how a stop reaches opening and probing.
        if (error.code == AVERROR_EXIT && stop.stop_requested()) throw CancellationError();
        // Other FFmpeg failures keep their text and any system error beneath them.
        throw MediaInspectionError(location.lastPathComponent(), error.what(), error.underlyingSystemError());
    } catch (const std::system_error& error) {
        // An operating-system failure reads as the system's own text for its
        // error number; what() may carry a prefix and whole paths.
        throw MediaInspectionError(location.lastPathComponent(), describedForPeople(error, error.code().message()),
                                   error.code());
    } catch (const std::exception& error) {
        // Anything else becomes the general uninspectable-file sentence, unless describedForPeople
        // gives other text.
        throw MediaInspectionError(location.lastPathComponent(),
                                   describedForPeople(error, uninspectableFileSentence()));
    }
}

SourceClipImport AVFoundationMediaInspector::inspectFile(const Location& location, std::stop_token stop) const {
    const std::string filename = location.lastPathComponent();
    const auto fail = [&filename](const char* reason) { return MediaInspectionError(filename, reason); };
    // Only local file URLs have a path to stat, open and hash.
    if (!location.isFileURL()) throw fail(notLocalReason);
    const std::filesystem::path path = location.filePath();

    // The first of two file-system reads; the second, after hashing, must agree with it.
    const ResourceValues before = readResourceValues(path);
    if (!before.isRegularFile) throw fail(notRegularReason);

    MediaInput input = openMediaInput(path, stop);
    AVFormatContext* context = input.get();
    // The container's own duration, before stream probing may estimate one.
    const int64_t containerDuration = context->duration;
    // Probing fills in stream parameters such as pixel format, colour tags and sample aspect
    // ratio, which are read below.
    checkFFmpeg(avformat_find_stream_info(context, nullptr));

    // The audio rule speaks first: a file of two unrelated audio tracks is
    // refused for its audio, even when it has no video either.
    const AVStream* audio = AVFoundationMediaSelection::audioTrack(context, filename);

    const AVStream* video = nullptr;
    int videoCount = 0;
    for (unsigned int i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        // Cover art is a picture attached to the file, not a track.
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            video = stream;
            ++videoCount;
        }
    }
    if (videoCount != 1) throw fail(oneVideoTrackReason);

    // The display matrix holds the track's transform: a, b in [0], [1] and c, d
    // in [3], [4], as 16.16 fixed point. None means identity.
    double a = 1, b = 0, c = 0, d = 1;
    size_t matrixSize = 0;
    if (const uint8_t* data = av_stream_get_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
        data && matrixSize >= 9 * sizeof(int32_t)) {
        const auto* matrix = reinterpret_cast<const int32_t*>(data);
        a = matrix[0] / 65536.0;
        b = matrix[1] / 65536.0;
        c = matrix[3] / 65536.0;
        d = matrix[4] / 65536.0;
    }
    const auto displayOrientation = orientation(a, b, c, d);
    if (!displayOrientation) throw fail(transformReason);

    const std::optional<VideoFormat> format = videoFormat(context, video);
    if (!format) throw fail(colourFormatReason);

    // Presentation size: the coded size with the pixel aspect ratio applied.
    AVRational pixelAspect = av_guess_sample_aspect_ratio(context, const_cast<AVStream*>(video), nullptr);
    // An unknown or invalid ratio counts as square pixels.
    if (pixelAspect.num <= 0 || pixelAspect.den <= 0) pixelAspect = AVRational{1, 1};
    // For example, 1440 coded pixels at 4:3 give a presentation width of 1920.
    const double presentationWidth =
        static_cast<double>(video->codecpar->width) * pixelAspect.num / static_cast<double>(pixelAspect.den);
    const double presentationHeight = video->codecpar->height;
    // Display size: the bounding box of that rectangle under the transform.
    const double xs[] = {0, a * presentationWidth, c * presentationHeight, a * presentationWidth + c * presentationHeight};
    const double ys[] = {0, b * presentationWidth, d * presentationHeight, b * presentationWidth + d * presentationHeight};
    const double displayWidth = *std::max_element(std::begin(xs), std::end(xs)) - *std::min_element(std::begin(xs), std::end(xs));
    const double displayHeight = *std::max_element(std::begin(ys), std::end(ys)) - *std::min_element(std::begin(ys), std::end(ys));
    if (!isWholeDisplayLength(displayWidth) || !isWholeDisplayLength(displayHeight)) throw fail(displaySizeReason);

    // Checked before the packet scan, so a truncated file is refused without reading its media.
    if (samplesReachPastEnd(context)) throw fail(damagedReason);
    // Where the video's media data really ends, in the stream's time base.
    int64_t videoDataEnd = AV_NOPTS_VALUE;
    const FrameTiming timing = runBlocking(stop, [&](BlockingOperationCancellation& cancellation) {
        ReaderRegistration registration(cancellation, input.reader());
        for (unsigned int i = 0; i < context->nb_streams; ++i) {
            // Only video packets are delivered, which saves reading audio and other streams.
            if (context->streams[i] != video) context->streams[i]->discard = AVDISCARD_ALL;
        }
        std::vector<SampleTiming> samples;
        const PacketPtr packet = makePacket();
        for (;;) {
            const int result = input.readPacket(packet.get());
            if (result == AVERROR_EOF) break;
            // Only a cancellation interrupts the read.
            if (result == AVERROR_EXIT) throw CancellationError();
            // Checked after every packet, so a stop takes effect within one read.
            cancellation.checkCancellation();
            if (result < 0) throw MediaInspectionError(filename, ffmpegErrorText(result));
            const int64_t presentationTime = packet->pts;
            const int64_t duration = packet->duration;
            // Read before av_packet_unref, because the same packet is reused for every read.
            const bool isVideoSample = packet->stream_index == video->index && !(packet->flags & AV_PKT_FLAG_DISCARD);
            // The demuxer marks a sample whose bytes stop short.
            const bool isCut = packet->flags & AV_PKT_FLAG_CORRUPT;
            av_packet_unref(packet.get());
            if (!isVideoSample) continue;
            if (isCut) throw MediaInspectionError(filename, damagedReason);
            if (presentationTime == AV_NOPTS_VALUE) throw MediaInspectionError(filename, incompleteTimingReason);
            samples.push_back(SampleTiming{presentationTime, duration});
            int64_t end = presentationTime;
            // Each sample ends at its pts plus its duration (saturating at INT64_MAX).
            // videoDataEnd keeps the latest end of all samples, in the stream's time base.
            if (duration > 0 && __builtin_add_overflow(presentationTime, duration, &end)) end = INT64_MAX;
            if (videoDataEnd == AV_NOPTS_VALUE || end > videoDataEnd) videoDataEnd = end;
        }
        // frameTiming throws when no video sample was read, so from here on videoDataEnd holds a
        // real time.
        return frameTiming(std::move(samples), video->time_base.num, video->time_base.den, filename);
    });

    // Falls back to the duration found by probing, and then to the longest stream duration,
    // converted to microseconds.
    int64_t durationUS = containerDuration != AV_NOPTS_VALUE ? containerDuration : context->duration;
    if (durationUS == AV_NOPTS_VALUE) {
        for (unsigned int i = 0; i < context->nb_streams; ++i) {
            const AVStream* stream = context->streams[i];
            if (stream->duration != AV_NOPTS_VALUE) {
                const int64_t streamUS = rescaleToMicroseconds(stream->duration, stream->time_base);
                durationUS = durationUS == AV_NOPTS_VALUE ? streamUS : std::max(durationUS, streamUS);
            }
        }
    }
    if (durationUS == AV_NOPTS_VALUE || durationUS < 1) throw fail(missingDurationReason);
    // A header that outlives its media data: the file was cut short, and its
    // declared duration would otherwise be taken for the recording's.
    if (const auto declaredEnd = declaredVideoEndUS(containerDuration, video);
        declaredEnd && endsShort(rescaleToMicroseconds(videoDataEnd, video->time_base), *declaredEnd, timing)) {
        throw fail(damagedReason);
    }

    std::optional<AudioFormat> audioFormat;
    int64_t sampleRate = 0;
    int64_t channelCount = 0;
    if (audio) {
        sampleRate = audio->codecpar->sample_rate;
        channelCount = audio->codecpar->ch_layout.nb_channels;
        // Refuses an unknown rate, one that does not fit a 32-bit int, and a layout with no
        // channels.
        if (sampleRate <= 0 || sampleRate >= 2147483647 || channelCount == 0) throw fail(unsupportedAudioReason);
    }

    std::optional<Timestamp> capturedAt;
    // The first of these keys that is present decides; if its value does not parse, capturedAt
    // stays empty and the other key is not tried.
    for (const char* key : {"com.apple.quicktime.creationdate", "date"}) {
        if (const AVDictionaryEntry* entry = av_dict_get(context->metadata, key, nullptr, 0)) {
            capturedAt = captureDate(entry->value);
            break;
        }
    }

    const std::string fingerprint = runBlocking(stop, [&](BlockingOperationCancellation& cancellation) {
        cancellation.checkCancellation();
        // Opened again, apart from the FFmpeg input, and hashed in full; the Closer closes the
        // descriptor on return and on any throw.
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) throw systemFailure(errno);
        struct Closer {
            int descriptor;
            ~Closer() { ::close(descriptor); }
        } closer{descriptor};
        return sha256OfDescriptor(descriptor, cancellation);
    });

    // Lets a caller act on the file after it was hashed and before it is read again.
    if (beforeSecondFileRead_) beforeSecondFileRead_(path);
    const ResourceValues after = readResourceValues(path);
    // A change in size or modification time means the hash may describe a different file from the
    // one that was checked.
    if (after.fileSize != before.fileSize || after.contentModified != before.contentModified) {
        throw fail(fileChangedReason);
    }

    const auto dimensions = Dimensions::make(static_cast<int64_t>(displayWidth), static_cast<int64_t>(displayHeight));
    const auto frameRate = RationalFrameRate::make(timing.numerator, timing.denominator);
    // The final validation of dimensions and frame rate belongs to Dimensions::make and
    // RationalFrameRate::make, which may reject values the checks above let through.
    if (!dimensions || !frameRate) throw fail(invalidVideoReason);
    if (audio) {
        audioFormat = AudioFormat::make(sampleRate, channelCount);
        if (!audioFormat) throw fail(invalidAudioReason);
    }

    SourceClipImport result;
    result.localURL = location;
    result.fingerprint = fingerprint;
    result.fingerprintAlgorithm = "sha256";
    // The size comes from the second read, which matched the first; the creation time comes from
    // the first.
    result.metadata = SourceClipMetadata{durationUS, after.fileSize, dimensions, frameRate, audioFormat, format};
    result.capturedAt = capturedAt;
    result.fileCreatedAt = before.created;
    result.compatibility = InspectedMediaCompatibility{*displayOrientation, timing.constant};
    return result;
}

} // namespace morvane
