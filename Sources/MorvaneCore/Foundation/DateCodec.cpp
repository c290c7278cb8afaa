/*
 * Writes and reads UTC times as fixed-width ISO-8601 text with std::chrono calendar types, with or
 * without a three-digit millisecond fraction. format floors the time to milliseconds, splits it
 * into a civil date and a time of day and appends zero-padded fields; parse reads the same fields
 * by position, then a one-to-nine digit fraction when asked, and refuses trailing text and
 * impossible dates. The two codecs differ only in that fraction flag, and normalized round-trips a
 * time through the millisecond text.
 */
#include "MorvaneCore/Foundation/DateCodec.h"

#include <cassert>
#include <cstdlib>
#include <limits>

namespace morvane {

namespace {

using namespace std::chrono;

// Digits are collected least significant first and appended in reverse after zeros up to width: 7
// with width 2 gives "07"; the do loop writes "0" for zero.
void appendDigits(std::string& out, long long value, int width) {
    char buffer[24];
    int n = 0;
    do {
        buffer[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 20);
    for (int i = n; i < width; ++i) out += '0';
    while (n > 0) out += buffer[--n];
}

std::string format(Timestamp date, bool withMilliseconds) {
    // floor, not truncation, so 1 ns before 1970 gives 1969-12-31T23:59:59.999Z instead of moving
    // toward the epoch.
    const auto ms = floor<milliseconds>(date);
    const auto day = floor<days>(ms);
    const year_month_day ymd{day};
    // Because both values are floored, ms - day always lies in one day, from 0 up to 24 hours.
    const hh_mm_ss<milliseconds> time{ms - day};
    std::string out;
    out.reserve(24);
    const int y = static_cast<int>(ymd.year());
    if (y < 0) out += '-';
    appendDigits(out, std::abs(y), 4);
    out += '-';
    appendDigits(out, static_cast<unsigned>(ymd.month()), 2);
    out += '-';
    appendDigits(out, static_cast<unsigned>(ymd.day()), 2);
    out += 'T';
    appendDigits(out, time.hours().count(), 2);
    out += ':';
    appendDigits(out, time.minutes().count(), 2);
    out += ':';
    appendDigits(out, time.seconds().count(), 2);
    if (withMilliseconds) {
        out += '.';
        appendDigits(out, time.subseconds().count(), 3);
    }
    out += 'Z';
    return out;
}

bool readDigits(std::string_view text, size_t& pos, size_t count, int& value) {
    // Exactly count digits are required; signs, spaces and short fields fail.
    if (pos + count > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool expect(std::string_view text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

// fractionDigits: 0 means none allowed; otherwise 1...9 digits required.
std::optional<Timestamp> parse(std::string_view text, bool fraction) {
    size_t pos = 0;
    int y, mo, d, h, mi, s;
    if (!readDigits(text, pos, 4, y) || !expect(text, pos, '-') || !readDigits(text, pos, 2, mo) ||
        !expect(text, pos, '-') || !readDigits(text, pos, 2, d) || !expect(text, pos, 'T') ||
        !readDigits(text, pos, 2, h) || !expect(text, pos, ':') || !readDigits(text, pos, 2, mi) ||
        !expect(text, pos, ':') || !readDigits(text, pos, 2, s)) {
        return std::nullopt;
    }
    long long nanos = 0;
    if (fraction) {
        if (!expect(text, pos, '.')) return std::nullopt;
        int digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // A tenth fraction digit fails rather than being dropped.
            if (++digits > 9) return std::nullopt;
            nanos = nanos * 10 + (text[pos] - '0');
            ++pos;
        }
        if (digits == 0) return std::nullopt;
        // The fraction is scaled to nanoseconds: ".5" gives 500000000 ns, later floored to 500 ms.
        for (int i = digits; i < 9; ++i) nanos *= 10;
    }
    if (!expect(text, pos, 'Z') || pos != text.size()) return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() refuses dates such as February 30 or month 13; a second of 60 is refused too.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    const auto ms = floor<milliseconds>(nanoseconds{nanos});
    return Timestamp{duration_cast<Timestamp::duration>(sys_days{ymd}.time_since_epoch() + hours{h} +
                                                        minutes{mi} + seconds{s} + ms)};
}

} // namespace

std::string ProjectDateCodec::string(Timestamp date) { return format(date, true); }

std::optional<Timestamp> ProjectDateCodec::date(std::string_view text) { return parse(text, true); }

Timestamp ProjectDateCodec::normalized(Timestamp date) {
    // When the written text does not parse back, the time is returned unchanged.
    if (auto parsed = ProjectDateCodec::date(ProjectDateCodec::string(date))) return *parsed;
    return date;
}

std::string WholeSecondsDateCodec::string(Timestamp date) { return format(date, false); }

std::optional<Timestamp> WholeSecondsDateCodec::date(std::string_view text) { return parse(text, false); }

int64_t greatestCommonDivisor(int64_t a, int64_t b) {
    // Negating INT64_MIN overflows, so it aborts instead.
    if (a == std::numeric_limits<int64_t>::min() || b == std::numeric_limits<int64_t>::min()) std::abort();
    a = a < 0 ? -a : a;
    b = b < 0 ? -b : b;
    while (b != 0) {
        const int64_t r = a % b;
        a = b;
        b = r;
    }
    // Both zero leave a at 0, which becomes 1; gcd(-12, 18) gives 6.
    return a < 1 ? 1 : a;
}

} // namespace morvane
