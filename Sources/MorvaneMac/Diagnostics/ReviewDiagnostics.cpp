#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"

#include "MorvaneCore/Foundation/Error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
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

} // namespace

std::string ReviewDiagnostics::sanitized(std::exception_ptr error) {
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

} // namespace morvane
