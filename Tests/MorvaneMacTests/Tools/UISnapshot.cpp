#include "MorvaneMac/App/ApplicationSetup.h"

#include <QApplication>

#include <cstdio>
#include <string>

// morvane-ui-snapshot --window <name> [--out <folder>]: renders a window over
// a fixture and saves it as PNG.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    morvane::ApplicationSetup::configure(application);
    std::fputs("usage: morvane-ui-snapshot --window <name> [--out <folder>]\n", stderr);
    return 2;
}
