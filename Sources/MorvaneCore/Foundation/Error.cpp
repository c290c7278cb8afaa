#include "MorvaneCore/Foundation/Error.h"

namespace morvane {

std::string Error::errorID() const {
    std::string id = typeName();
    const std::string kase = caseName();
    if (kase.empty()) return id;
    id += '.';
    id += kase;
    const auto numbers = numericPayload();
    if (!numbers.empty()) {
        id += '(';
        for (size_t i = 0; i < numbers.size(); ++i) {
            if (i) id += ',';
            id += numbers[i];
        }
        id += ')';
    }
    return id;
}

const char* Error::what() const noexcept {
    try {
        if (whatCache_.empty()) {
            auto message = userMessage();
            whatCache_ = message ? *message : errorID();
        }
        return whatCache_.c_str();
    } catch (...) {
        return "morvane::Error";
    }
}

std::string describedForPeople(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        if (auto message = own->userMessage()) return *message;
    }
    return error.what();
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace morvane
