#include "MorvaneMac/App/CommandLineActions.h"

#include <cstdio>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (auto status = morvane::CommandLineActions::run(arguments, morvane::ProjectPackageStore())) {
        return *status;
    }
    std::fputs("Kestrove: the project window is not part of this build yet; only --create-project <path>.morvane "
               "is available.\n",
               stderr);
    return 1;
}
