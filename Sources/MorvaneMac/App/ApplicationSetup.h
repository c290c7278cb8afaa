#pragma once

class QApplication;

namespace morvane::ApplicationSetup {

// The one setup shared by the program, the test main and the snapshot tool,
// run right after the QApplication is made: numbers back to the "C" locale
// (QApplication switches LC_ALL to the user's), the theme's style (Fusion with
// its own scroll bars and focus frames) with the studio colours and their
// disabled forms as its light palette, the pointing hand on enabled buttons,
// the organisation and application names settings are kept under, and DejaVu
// Sans so screenshots are stable.
void configure(QApplication& application);

} // namespace morvane::ApplicationSetup
