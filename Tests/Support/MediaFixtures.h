#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace morvane::test {

// Media files made at test time by command-line tools, never committed.
//
// A fixture is made the first time it is asked for and then reused, also by
// later test processes of the same build: its file name carries a hash of the
// command that made it, so a changed command makes a new file. Fixtures are
// shared: a test that changes a file must copy it into its own
// TemporaryDirectory first.
//
// They live in $MORVANE_TEST_TMP/media-fixtures (CTest sets the variable to a
// folder of the build tree), else in a folder of the system's temporary
// directory.

std::filesystem::path mediaFixtureDirectory();

// Runs `ffmpeg -nostdin -hide_banner -loglevel error -y <arguments> <output>`
// once and returns the output's path. `fileName`'s extension chooses the
// container, e.g. mediaFixture("tone.m4a", "-f lavfi -i sine=d=1 -c:a aac").
// Throws std::runtime_error with the tool's output when it fails.
std::filesystem::path mediaFixture(const std::string& fileName, const std::string& ffmpegArguments);

// The same for any shell command: every "{output}" in `command` is replaced
// by the (quoted) path the command must write.
std::filesystem::path commandFixture(const std::string& fileName, const std::string& command);

// The first `percent` per cent of `source`'s bytes, as an interrupted copy
// leaves a file.
std::filesystem::path cutShortFixture(const std::filesystem::path& source, int percent);

// The PSNR in dB (averaged over the planes; 1000 where identical) of each
// picture of `file` against the picture of `reference` ffmpeg's psnr filter
// pairs with it, after `referenceFilter` ("null", or e.g. a trim that moves
// the reference by a frame) is applied to the reference. Throws
// std::runtime_error when ffmpeg fails.
std::vector<double> framePSNRs(const std::filesystem::path& file, const std::filesystem::path& reference,
                               const std::string& referenceFilter);

// The path in single quotes for /bin/sh.
std::string shellQuoted(const std::filesystem::path& path);

} // namespace morvane::test
