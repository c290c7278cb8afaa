/*
 * Tests KeychainCloudSettings over an in-memory item store that logs every read, write and remove
 * and can be made to fail, so the exact item traffic is visible. All values live in one versioned
 * JSON record, each base64-encoded. The first call loads or creates that record, migrates any
 * legacy per-name items and then caches it. A record it cannot read, or any failing item call,
 * surfaces as storageUnavailable and leaves nothing cached. Further tests cover how
 * RevocationProtectedSettings routes the marker name, and where FileCloudDenialStorage keeps its
 * marker file.
 */
#include "MorvaneCloud/Settings/KeychainCloudSettings.h"
#include "MorvaneCloud/Settings/RevocationProtectedSettings.h"
#include "MorvaneCloudTests/Support/MemoryCloudSettings.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace morvane {
namespace {

using test::MemoryCloudSettings;
using Op = MemoryCloudSettings::Operation;

// The item name of the single combined record.
const std::string kRecord = "settings-v2";

// Each test builds its own logging item store and a settings store on top of it, so call logs
// start empty.
struct Fixture {
    std::shared_ptr<MemoryCloudSettings> items = std::make_shared<MemoryCloudSettings>();
    std::shared_ptr<KeychainCloudSettings> settings = std::make_shared<KeychainCloudSettings>(items);
};

// Returning normally, or a CloudAccessError of another case, gives false; other exception types
// propagate to the test.
bool throwsStorageUnavailable(const std::function<void()>& call) {
    try {
        call();
    } catch (const CloudAccessError& error) {
        return error.kase == CloudAccessError::Case::storageUnavailable;
    }
    return false;
}

TEST(KeychainCloudSettings, FirstUseCreatesAnEmptyRecordAndLaterChecksStayInMemory) {
    Fixture f;
    EXPECT_EQ(f.settings->read("consent"), std::nullopt);
    // With no record stored, the first read writes an empty version-2 record.
    EXPECT_EQ(f.items->values[kRecord], "{\"version\":2,\"values\":{},\"needsLegacyCleanup\":false}");
    // Each legacy account was looked at once, and nothing was removed.
    EXPECT_EQ(f.items->calls.size(), 5u);

    // Later reads come from the cache: the call count does not move across ten reads.
    const size_t before = f.items->callCount();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(f.settings->read("api-key"), std::nullopt);
    EXPECT_EQ(f.items->callCount(), before);

    // Arbitrary bytes, here 0x01, 0xff and a slash, round-trip because each value is
    // base64-encoded in the record.
    f.settings->write(std::string("\x01\xff/", 3), "blocked-like");
    f.settings->write("sk-key", "api-key");
    // api-key is listed first in the record here although it was written second.
    EXPECT_EQ(f.items->values[kRecord],
              "{\"version\":2,\"values\":{\"api-key\":\"c2sta2V5\",\"blocked-like\":\"Af8v\"},"
              "\"needsLegacyCleanup\":false}");
    EXPECT_EQ(f.settings->read("blocked-like"), std::string("\x01\xff/", 3));

    // Removing a name the record does not hold writes nothing.
    const size_t writes = f.items->callCount();
    // Removing a name the record does not hold leaves the call count unchanged.
    f.settings->remove("doubao-api-key");
    EXPECT_EQ(f.items->callCount(), writes);
    f.settings->remove("api-key");
    EXPECT_EQ(f.items->values[kRecord], "{\"version\":2,\"values\":{\"blocked-like\":\"Af8v\"},\"needsLegacyCleanup\":false}");

    // A new store reads what this one wrote.
    EXPECT_EQ(KeychainCloudSettings(f.items).read("blocked-like"), std::string("\x01\xff/", 3));
}

TEST(KeychainCloudSettings, MigratesTheOlderLayoutAndResumesAnInterruptedCleanUp) {
    Fixture f;
    f.items->values["api-key"] = "sk-old";
    f.items->values["consent"] = "{}";
    EXPECT_EQ(f.settings->read("api-key"), "sk-old");
    using Call = std::pair<Op, std::string>;
    // The first read checks the record and then the three legacy names, and saves the record with
    // the clean-up still pending. It then removes all three legacy items, the absent one included,
    // and saves again with the flag cleared.
    EXPECT_EQ(f.items->calls, (std::vector<Call>{
                                  {Op::read, kRecord},
                                  {Op::read, "api-key"},
                                  {Op::read, "consent"},
                                  {Op::read, "validated-key"},
                                  {Op::write, kRecord},
                                  {Op::remove, "api-key"},
                                  {Op::remove, "consent"},
                                  {Op::remove, "validated-key"},
                                  {Op::write, kRecord},
                              }));
    EXPECT_EQ(f.items->values.count("api-key"), 0u);
    EXPECT_EQ(f.items->values[kRecord],
              "{\"version\":2,\"values\":{\"api-key\":\"c2stb2xk\",\"consent\":\"e30=\"},\"needsLegacyCleanup\":false}");

    // The clean-up fails half way: the values are kept in the record, which
    // still asks for the clean-up, and nothing is cached.
    Fixture g;
    g.items->values["api-key"] = "sk-old";
    g.items->values["validated-key"] = "fp";
    g.items->failOn(Op::remove, "validated-key");
    // The remove of validated-key fails, so the read throws even though the migrated values were
    // already saved.
    EXPECT_TRUE(throwsStorageUnavailable([&] { g.settings->read("api-key"); }));
    EXPECT_EQ(g.items->values[kRecord],
              "{\"version\":2,\"values\":{\"api-key\":\"c2stb2xk\",\"validated-key\":\"ZnA=\"},\"needsLegacyCleanup\":true}");
    // After healing, the next call sees needsLegacyCleanup still set and redoes the removes. It
    // takes values only from the record, so the stale api-key item is deleted, not read.
    g.items->heal();
    g.items->values["api-key"] = "sk-stale";  // an older item left behind is not read again
    g.items->calls.clear();
    EXPECT_EQ(g.settings->read("validated-key"), "fp");
    EXPECT_EQ(g.settings->read("api-key"), "sk-old");
    EXPECT_EQ(g.items->values.count("api-key"), 0u);
    EXPECT_EQ(g.items->values.count("validated-key"), 0u);
    EXPECT_EQ(g.items->values[kRecord],
              "{\"version\":2,\"values\":{\"api-key\":\"c2stb2xk\",\"validated-key\":\"ZnA=\"},\"needsLegacyCleanup\":false}");
}

TEST(KeychainCloudSettings, RefusesRecordsItCannotReadWithoutCachingOrOverwritingThem) {
    // Records that must be refused: text that is not JSON, a version other than the integer 2, a
    // missing needsLegacyCleanup, values that are not valid base64 text, and values that are not
    // an object.
    const std::string cases[] = {
        "not json",
        "{\"version\":3,\"values\":{},\"needsLegacyCleanup\":false}",
        "{\"version\":2.0,\"values\":{},\"needsLegacyCleanup\":false}",
        "{\"version\":2,\"values\":{\"api-key\":\"c2sta2V5\"}}",
        "{\"version\":2,\"values\":{\"api-key\":\"c2sta2V\"},\"needsLegacyCleanup\":false}",
        "{\"version\":2,\"values\":{\"api-key\":\"c2st a2V5\"},\"needsLegacyCleanup\":false}",
        "{\"version\":2,\"values\":{\"api-key\":7},\"needsLegacyCleanup\":false}",
        "{\"version\":2,\"values\":[],\"needsLegacyCleanup\":false}",
        "[]",
    };
    for (const auto& stored : cases) {
        Fixture f;
        f.items->values[kRecord] = stored;
        // A legacy item is present to show that refusing the record does not fall back to
        // migrating it.
        f.items->values["api-key"] = "sk-legacy";
        EXPECT_TRUE(throwsStorageUnavailable([&] { f.settings->read("api-key"); })) << stored;
        EXPECT_TRUE(throwsStorageUnavailable([&] { f.settings->write("x", "consent"); })) << stored;
        EXPECT_TRUE(throwsStorageUnavailable([&] { f.settings->remove("consent"); })) << stored;
        // None of the three calls changed the record or the legacy item.
        EXPECT_EQ(f.items->values[kRecord], stored);
        EXPECT_EQ(f.items->values["api-key"], "sk-legacy");
        // Nothing was cached: every call read the item again.
        size_t reads = 0;
        for (const auto& [op, name] : f.items->calls) reads += op == Op::read && name == kRecord;
        EXPECT_EQ(reads, 3u) << stored;
    }
}

TEST(KeychainCloudSettings, AFailedSaveDropsTheCacheSoTheNextCallReadsTheItemAgain) {
    Fixture f;
    f.settings->write("sk-one", "api-key");
    // From now on the record write throws, so the second write fails after the first one
    // succeeded.
    f.items->failOn(Op::write, kRecord, [] { throw CloudAccessError(CloudAccessError::Case::storageUnavailable); });
    EXPECT_TRUE(throwsStorageUnavailable([&] { f.settings->write("sk-two", "api-key"); }));
    f.items->heal();
    // Someone else changed the item meanwhile; the dropped cache sees it.
    f.items->values[kRecord] = "{\"version\":2,\"values\":{\"api-key\":\"c2stdGhyZWU=\"},\"needsLegacyCleanup\":false}";
    EXPECT_EQ(f.settings->read("api-key"), "sk-three");
    // Any failure of the item layer is storageUnavailable, whatever it was.
    Fixture g;
    g.items->failOn(Op::read, kRecord, [] { throw std::runtime_error("D-Bus"); });
    EXPECT_TRUE(throwsStorageUnavailable([&] { g.settings->read("consent"); }));
}

TEST(KeychainCloudSettingsRouting, SendsOnlyTheMarkerToTheDenialStore) {
    auto primary = std::make_shared<MemoryCloudSettings>();
    auto denial = std::make_shared<MemoryCloudSettings>();
    // Only the exact name blocked goes to the denial store. The differently cased Blocked and
    // every other name go to the primary store.
    RevocationProtectedSettings settings(primary, denial);
    settings.write("\x01", "blocked");
    settings.write("sk", "api-key");
    EXPECT_EQ(settings.read("blocked"), "\x01");
    EXPECT_EQ(settings.read("Blocked"), std::nullopt);
    settings.remove("blocked");
    using Call = std::pair<Op, std::string>;
    EXPECT_EQ(denial->calls, (std::vector<Call>{{Op::write, "blocked"}, {Op::read, "blocked"}, {Op::remove, "blocked"}}));
    EXPECT_EQ(primary->calls, (std::vector<Call>{{Op::write, "api-key"}, {Op::read, "Blocked"}}));
    denial->failOn(Op::read, "blocked");
    // Errors from the denial store reach the caller as they are, not mapped to storageUnavailable.
    EXPECT_THROW(settings.read("blocked"), std::runtime_error);
}

TEST(KeychainCloudSettingsMarker, MarkerFileOfAnyContentCountsAndItsFolderIsMadeOnWrite) {
    test::TemporaryDirectory folder;
    FileCloudDenialStorage marker(folder / "data/Morvane/cloud-processing-denied");
    // A missing marker reads as no value, and removing it is not an error.
    EXPECT_EQ(marker.read("blocked"), std::nullopt);
    marker.remove("blocked");  // absent is fine
    marker.write("\x01", "blocked");
    EXPECT_EQ(test::readFile(marker.marker()), "\x01");
    // Only the file's existence matters: an empty file reads back as an empty value, whatever name
    // is asked for.
    test::writeFile(marker.marker(), "");
    EXPECT_EQ(marker.read("anything"), "");
    marker.remove("blocked");
    EXPECT_EQ(marker.read("blocked"), std::nullopt);
    // The first write created the missing parent folders.
    EXPECT_TRUE(std::filesystem::is_directory(folder / "data/Morvane"));

    // A folder that cannot exist: the file system's own error.
    test::writeFile(folder / "file", "x");
    FileCloudDenialStorage blocked(folder / "file/Morvane/cloud-processing-denied");
    // A regular file in the middle of the path makes both write and read throw filesystem_error;
    // read does not treat it as absent.
    EXPECT_THROW(blocked.write("\x01", "blocked"), std::filesystem::filesystem_error);
    EXPECT_THROW(blocked.read("blocked"), std::filesystem::filesystem_error);
}

TEST(KeychainCloudSettingsMarker, DefaultsToTheUsersDataFolder) {
    const char* savedXDG = std::getenv("XDG_DATA_HOME");
    const std::string saved = savedXDG ? savedXDG : "";
    ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    EXPECT_EQ(FileCloudDenialStorage::defaultMarker(), "/tmp/xdg-data/Morvane/cloud-processing-denied");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    // XDG_DATA_HOME is now relative and is ignored, so the marker falls back to the share folder
    // under HOME; this is checked only when HOME is set.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    if (!home.empty()) {
        EXPECT_EQ(FileCloudDenialStorage::defaultMarker(),
                  std::filesystem::path(home) / ".local/share/Morvane/cloud-processing-denied");
    }
    if (savedXDG) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

} // namespace
} // namespace morvane
