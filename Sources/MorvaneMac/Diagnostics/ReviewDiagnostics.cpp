#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"

#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Foundation/LogSink.h"
#include "MorvaneCore/Foundation/TextComparison.h"
#include "MorvaneMac/Presentation/ErrorPresentation.h"
#include "MorvaneMac/Presentation/Localization.h"

#include <cxxabi.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <typeinfo>

namespace morvane {

namespace {

// The type's own name: no namespaces, enclosing types or template arguments.
std::string unqualifiedTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    if (const auto angle = name.find('<'); angle != std::string::npos) name.erase(angle);
    if (const auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
    return name;
}

constexpr const char* logCategory = "ReviewDiagnostics";

// Whatever an error carries, what a window or the report shows is well-formed
// UTF-8 and short: a status line or an alert is no place for a page of text.
constexpr size_t kMaximumSentenceCharacters = maximumErrorTextCharacters;
constexpr size_t kMaximumIDCharacters = 120;
constexpr const char* separator = " \u00B7 ";

std::mutex entriesMutex;
std::deque<ReviewDiagnostics::Entry>& entries() {
    static std::deque<ReviewDiagnostics::Entry> list;
    return list;
}

// Logs and keeps one failure; returns its id.
std::string record(const std::exception_ptr& error, DiagnosticCode code) {
    const std::string id = TextComparison::boundedText(ReviewDiagnostics::sanitized(error), kMaximumIDCharacters);
    const std::string raw = DiagnosticCodes::rawValue(code);
    Log::write(logCategory, LogLevel::error, raw + " " + id);
    // The system log cannot hide private data, so the description, which may
    // hold a path or provider text, is never written.
    Log::write(logCategory, LogLevel::error, raw + " detail: <private>");
    std::lock_guard lock(entriesMutex);
    auto& list = entries();
    list.push_back({std::chrono::system_clock::now(), code, id});
    while (list.size() > ReviewDiagnostics::maximumEntries) list.pop_front();
    return id;
}

std::string bracket(DiagnosticCode code, const std::string& id) {
    return "[" + DiagnosticCodes::rawValue(code) + separator + id + "]";
}

} // namespace

std::string ReviewDiagnostics::sanitized(std::exception_ptr error) {
    if (!error) return "unknown";
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const Error& known) {
        return known.errorID();
    } catch (const std::system_error& system) {
        // File system and other operating-system failures: the error number
        // identifies the failure without naming the file.
        return "POSIXError." + std::to_string(system.code().value());
    } catch (const std::exception& other) {
        return unqualifiedTypeName(typeid(other));
    } catch (...) {
        return "unknown";
    }
}

std::optional<std::string> ReviewDiagnostics::explanation(const std::exception_ptr& error) {
    const auto bounded = [](const std::string& sentence) {
        return TextComparison::boundedText(sentence, kMaximumSentenceCharacters);
    };
    if (auto sentence = ErrorPresentation::explanation(error)) return bounded(*sentence);
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const Error& own) {
        // Through the text lookup like every other sentence, so a
        // translation of the error's own words is used where there is one.
        if (auto message = own.userMessage(); message && !message->empty()) {
            return bounded(Localization::lookup(*message));
        }
    } catch (...) {
    }
    return std::nullopt;
}

std::string ReviewDiagnostics::describe(const std::exception_ptr& error, DiagnosticCode code) {
    const std::string id = record(error, code);
    return explanation(error).value_or(L("Something went wrong.")) + "\n" + bracket(code, id);
}

std::string ReviewDiagnostics::report(const std::exception_ptr& error, DiagnosticCode code, const std::string& message) {
    const std::string id = record(error, code);
    std::string text = message + " " + bracket(code, id);
    if (auto sentence = explanation(error)) text += "\n" + *sentence;
    return text;
}

std::string ReviewDiagnostics::reportText() {
    std::deque<Entry> copy;
    {
        std::lock_guard lock(entriesMutex);
        copy = entries();
    }
    std::string text;
    for (const auto& entry : copy) {
        if (!text.empty()) text.push_back('\n');
        text += WholeSecondsDateCodec::string(entry.date) + " " + DiagnosticCodes::rawValue(entry.code) + " " +
                entry.summary;
    }
    return text;
}

} // namespace morvane
