#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace morvane::test {

// The offscreen platform with one virtual screen of `width` x `height`: the
// value for QT_QPA_PLATFORM, to be set before the application starts, with
// the platform's configuration written to `file`. With `frames` windows get
// the platform's 2-pixel frames.
inline std::string offscreenScreen(const std::filesystem::path& file, int width, int height, bool frames) {
    std::ofstream(file) << R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": )"
                        << (frames ? "true" : "false") << R"(, "screens": [{"name": "virtual", "x": 0, "y": 0, )"
                        << R"("width": )" << width << R"(, "height": )" << height
                        << R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    return "offscreen:configfile=" + file.string();
}

// Unless the caller chose a platform: the offscreen one with a frameless
// screen of `width` x `height`, its configuration written in `folder`.
inline void defaultToOffscreenScreen(const std::filesystem::path& folder, int width, int height) {
    if (std::getenv("QT_QPA_PLATFORM")) return;
    setenv("QT_QPA_PLATFORM", offscreenScreen(folder / "screen.json", width, height, false).c_str(), 1);
}

} // namespace morvane::test
