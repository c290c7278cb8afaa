#pragma once

#include "MorvaneCore/Package/ProjectPackageStore.h"

#include <optional>
#include <string>
#include <vector>

namespace morvane {

// The one action the program offers on the command line, handled before any
// interface object exists so it needs no display.
namespace CommandLineActions {
// Returns the exit status when the arguments asked for the action (0 created
// and reopened, 1 failed, 2 usage), or nothing when the interface should
// start. `arguments` excludes the executable path.
std::optional<int> run(const std::vector<std::string>& arguments, const ProjectPackageStore& store);
// Writes `text` and a line break to `fd` in one write, so the line is never
// interleaved with another writer's.
void writeLine(int fd, const std::string& text);
} // namespace CommandLineActions

} // namespace morvane
