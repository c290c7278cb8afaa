#pragma once

#include <map>
#include <string>
#include <string_view>

namespace morvane {

// Files compiled into the library at build time (Resources/), by file name.
const std::map<std::string, std::string_view>& embeddedResources();

} // namespace morvane
