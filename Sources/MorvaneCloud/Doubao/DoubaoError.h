#pragma once

#include "MorvaneCore/Foundation/Error.h"

#include <cstdint>
#include <string>

namespace morvane {

// The errors of the Doubao speech exchange. CloudAccess throws
// credentialRequired for a missing Doubao key and passes every DoubaoError
// through its fail-closed wrapper unchanged.
class DoubaoError final : public Error {
public:
    enum class Case { requestFailed, providerStatus, credentialRequired, invalidOutput };

    static DoubaoError requestFailed(int64_t httpStatus) { return DoubaoError(Case::requestFailed, httpStatus, {}); }
    // The provider's own status text; only its numeric characters ever reach
    // a message.
    static DoubaoError providerStatus(std::string status) { return DoubaoError(Case::providerStatus, 0, std::move(status)); }
    static DoubaoError credentialRequired() { return DoubaoError(Case::credentialRequired, 0, {}); }
    static DoubaoError invalidOutput() { return DoubaoError(Case::invalidOutput, 0, {}); }

    std::string typeName() const override { return "DoubaoError"; }
    std::string caseName() const override;
    std::vector<std::string> numericPayload() const override;
    std::optional<std::string> userMessage() const override;
    // The characters of `status` that are numbers: all of it a message shows.
    std::string statusDigits() const;
    bool operator==(const DoubaoError&) const = default;

    Case kase;
    int64_t httpStatus;
    std::string status;

private:
    DoubaoError(Case kase, int64_t httpStatus, std::string status)
        : kase(kase), httpStatus(httpStatus), status(std::move(status)) {}
};

} // namespace morvane
