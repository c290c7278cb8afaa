/*
 * Checks that QSettingsUserDefaults keeps values in an INI file across separate instances, reads
 * unset keys as absent, and stores the application's settings under XDG_CONFIG_HOME. The first
 * test writes through one instance, then reads the file both raw and through a second instance.
 */
#include "MorvaneMac/App/QSettingsUserDefaults.h"
#include "MorvaneMac/Service/DoubaoPerformancePreferences.h"
#include "Support/TestSupport.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(QSettingsUserDefaultsTests, ValuesSurviveTheFileAndAbsentStaysAbsent) {
    test::TemporaryDirectory folder;
    const QString file = QString::fromStdString((folder / "Morvane.conf").string());
    {
        // The inner scope ends this instance before the file is read back, so both readers below
        // see its writes.
        QSettingsUserDefaults defaults(file);
        EXPECT_FALSE(defaults.value("DoubaoConcurrentRequests"));
        // With nothing stored, concurrentRequests falls back to 2.
        EXPECT_EQ(DoubaoPerformancePreferences::concurrentRequests(defaults), 2);
        EXPECT_FALSE(defaults.boolean("doubaoRequireTimingReview"));
        defaults.set("DoubaoConcurrentRequests", int64_t(1));
        defaults.set("doubaoRequireTimingReview", true);
        defaults.set("Morvane.review.previewFraction", 0.4);
    }
    // Read back from the file, where every value is text.
    QSettings raw(file, QSettings::IniFormat);
    EXPECT_EQ(raw.value("DoubaoConcurrentRequests").toString(), "1");
    QSettingsUserDefaults again(file);
    EXPECT_EQ(DoubaoPerformancePreferences::concurrentRequests(again), 1);
    EXPECT_TRUE(again.boolean("doubaoRequireTimingReview"));
    again.remove("doubaoRequireTimingReview");
    EXPECT_FALSE(again.value("doubaoRequireTimingReview"));
    // Removing a key that was never set is expected to pass quietly.
    again.remove("never-set");
}

TEST(QSettingsUserDefaultsTests, TheApplicationStoreLivesInThePrivateConfigFolder) {
    QSettingsUserDefaults defaults;
    defaults.set("DoubaoConcurrentRequests", int64_t(2));
    const std::string path = QSettings("Morvane", "Morvane").fileName().toStdString();
    // Relies on XDG_CONFIG_HOME being set in the test environment.
    EXPECT_EQ(path, std::string(std::getenv("XDG_CONFIG_HOME")) + "/Morvane/Morvane.conf");
    // Removed again so the shared store keeps no leftover value.
    defaults.remove("DoubaoConcurrentRequests");
}

} // namespace
} // namespace morvane
