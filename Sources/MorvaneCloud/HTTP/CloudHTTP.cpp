/*
 * Gives each CloudProviderError case its name, numeric payload and user-facing message. Network
 * failures carry a URL-loading error code, which networkReason turns into a plain reason before
 * the code itself is appended.
 */
#include "MorvaneCloud/HTTP/CloudHTTP.h"

#include "MorvaneCore/Foundation/Numbers.h"

namespace morvane {

namespace {

// Several codes share one message; any code not listed gets the general connection message.
std::string networkReason(int64_t code) {
    namespace C = URLErrorCode;
    switch (code) {
    case C::networkConnectionLost:
        return "The cloud connection was lost. Check your network connection, then try Start cloud analysis again";
    case C::timedOut: return "The cloud request timed out. Try again when your connection is stable";
    case C::notConnectedToInternet: return "Your Mac is offline. Reconnect to the internet, then try again";
    case C::cannotFindHost:
    case C::dnsLookupFailed: return "The cloud server could not be found. Check your network or VPN settings";
    case C::cannotConnectToHost: return "The cloud server could not be reached. Check your network or VPN settings";
    case C::secureConnectionFailed:
    case C::serverCertificateUntrusted:
    case C::serverCertificateHasBadDate:
    case C::serverCertificateHasUnknownRoot:
    case C::serverCertificateNotYetValid:
        return "A secure cloud connection could not be established. Check your network or VPN settings and your "
               "Mac's date and time";
    case C::cancelled: return "The cloud request was cancelled";
    default: return "The cloud connection failed. Check your network connection before trying again";
    }
}

} // namespace

// The return after the switch covers a value outside the listed cases.
std::string CloudProviderError::caseName() const {
    switch (kase) {
    case Case::requestFailed: return "requestFailed";
    case Case::networkFailure: return "networkFailure";
    case Case::modelAccessDenied: return "modelAccessDenied";
    case Case::authentication: return "authentication";
    case Case::network: return "network";
    case Case::invalidResponse: return "invalidResponse";
    case Case::inputTooLarge: return "inputTooLarge";
    }
    return {};
}

std::vector<std::string> CloudProviderError::numericPayload() const {
    // Only the two cases that carry a code report it; for example requestFailed(503) gives
    // {"503"}, and every other case gives an empty list.
    if (kase == Case::requestFailed || kase == Case::networkFailure) return {decimalText(code)};
    return {};
}

std::optional<std::string> CloudProviderError::userMessage() const {
    switch (kase) {
    case Case::requestFailed:
        // For example status 500 reads "Cloud request failed (HTTP 500). No automatic retry was
        // made."
        return "Cloud request failed (HTTP " + decimalText(code) + "). No automatic retry was made.";
    case Case::networkFailure:
        // For example code -1001 gives the time-out reason followed by "(network error -1001)" and
        // the billing warning.
        return networkReason(code) + " (network error " + decimalText(code) +
               "). No automatic retry was made; an interrupted request may have been billed.";
    case Case::modelAccessDenied:
        // The model text may name several models joined by " or ", as built when no model was
        // given.
        return "OpenAI denied this key access to " + model +
               ". Enable that model for the key's project in the OpenAI dashboard, then validate the key again in "
               "Settings.";
    case Case::authentication: return "OpenAI rejected the credential. Configure and validate your key in Settings.";
    case Case::network:
        return "Cloud connection failed. No automatic retry was made; an interrupted request may have been billed.";
    case Case::invalidResponse: return "Cloud output was incomplete or invalid. Existing project results are unchanged.";
    case Case::inputTooLarge:
        return "Local audio preparation did not produce uploads below the safety budget. No upload was made.";
    }
    return std::nullopt;
}

} // namespace morvane
