/*
 * Path operations of Location, computed from the path text alone.
 */
#include "MorvaneCore/Foundation/Location.h"

#include "MorvaneCore/Foundation/FileSystem.h"

namespace morvane {

std::string Location::lastPathComponent() const { return morvane::lastPathComponent(path); }

Location Location::standardized() const {
    // Other schemes come back unchanged, since their path is not a file-system path.
    if (!isFileURL()) return *this;
    return Location{scheme, withoutTrailingSeparators(std::filesystem::path(path).lexically_normal()).string()};
}

} // namespace morvane
