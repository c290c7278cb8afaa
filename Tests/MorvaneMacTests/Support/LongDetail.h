#pragma once

#include <QString>

namespace morvane::test {

// A detail text of `count` numbered sentences, long enough to need cutting.
inline QString sentences(int count) {
    QString text;
    for (int k = 1; k <= count; ++k) text += QString("Sentence %1 of a long account of what went wrong. ").arg(k);
    return text.trimmed();
}

} // namespace morvane::test
