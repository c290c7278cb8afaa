/*
 * Sets up dataset registry tests in a temporary folder: a clock that starts at a fixed time and
 * moves forward one millisecond on each call, an id source that counts up from 1, and a storage
 * wrapper around the file storage. The wrapper can refuse writes or chosen removals and counts
 * reads. The fixture opens one registry lazily with that storage, clock and id source. It can also
 * read or change the registry's database file directly. registryErrorOf turns a thrown registry
 * error into its case so tests can compare it.
 */
#pragma once

// A registry in a temporary folder with a fixed clock and numbered ids, and a
// storage wrapper that fails chosen calls.

#include "MorvaneCore/Dataset/DatasetFileStorage.h"
#include "MorvaneCore/Dataset/DatasetRegistry.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::test {

// 2026-01-31T12:34:56.789Z, advancing 1 ms per reading.
inline Clock steppingClock() {
    // The counter lives in a shared_ptr, so every copy of the returned clock advances the same
    // count. Each call to steppingClock starts a fresh count at zero.
    auto ticks = std::make_shared<int64_t>(0);
    return [ticks] {
        return Timestamp{std::chrono::milliseconds(1769862896789LL + (*ticks)++)};
    };
}

// Ids 00000000-0000-4000-8000-000000000001, ...2, ... in order of creation,
// so their text order is their creation order.
inline DatasetRegistry::IDSource numberedIDs() {
    // Each call gets its own counter, so two sources made by separate calls hand out the same ids.
    auto counter = std::make_shared<uint64_t>(0);
    return [counter] {
        UUIDBytes bytes{};
        // Bytes 6 and 8 carry the UUID version-4 and variant bits, which keep every id valid UUID
        // text.
        bytes[6] = 0x40;
        bytes[8] = 0x80;
        uint64_t value = ++*counter;
        // Writes the counter big-endian into the last six bytes. For 258, byte 15 gets 0x02 and
        // byte 14 gets 0x01. Bits above 48 are dropped.
        for (int i = 15; i >= 10; --i, value >>= 8) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
        return bytes;
    };
}

// The file storage, with failures on request and a count of reads.
class ScriptedStorage final : public DatasetArtifactStorage {
public:
    explicit ScriptedStorage(const std::filesystem::path& folder, std::string identity = {})
        : files(folder), identity(std::move(identity)) {}

    // An empty identity falls back to the wrapped file storage's identity; a non-empty one
    // overrides it.
    std::string storageIdentity() const override { return identity.empty() ? files.storageIdentity() : identity; }
    void write(std::string_view data, const DatasetArtifactID& id) override {
        // The refusal comes before the wrapped write, so a refused write writes nothing.
        if (failWrites) throw std::runtime_error("write refused");
        files.write(data, id);
    }
    std::string read(const DatasetArtifactID& id) override {
        // The count goes up before delegating, so a read that fails is counted too.
        ++reads;
        return files.read(id);
    }
    void remove(const DatasetArtifactID& id) override {
        // Only ids in failRemovals are refused, and their file stays in place.
        if (failRemovals.count(id)) throw std::runtime_error("remove refused");
        files.remove(id);
    }

    DatasetFileStorage files;
    std::string identity;
    bool failWrites = false;
    std::set<DatasetArtifactID> failRemovals;
    int reads = 0;
};

class DatasetRegistryFixture : public ::testing::Test {
protected:
    std::filesystem::path registryFolder() const { return folder / "registry"; }

    DatasetRegistry open() const {
        return DatasetRegistry(registryFolder(), storage, steppingClock(), numberedIDs());
    }
    // The registry's ids restart at 1 with each value, so one test keeps one.
    DatasetRegistry& registry() {
        if (!registry_) registry_ = std::make_unique<DatasetRegistry>(open());
        return *registry_;
    }

    // A registered item with consent for each purpose given.
    DatasetItemID item(const std::string& creator, const std::string& source,
                       std::vector<DatasetPurpose> purposes = {DatasetPurpose::evaluation}) {
        const DatasetItemID id = registerItem(registry(), creator, source);
        for (const auto purpose : purposes) grantConsent(registry(), id, purpose, "form-" + source);
        return id;
    }
    DatasetArtifactID heldOut(const DatasetItemID& id, const std::string& bytes = "recording") {
        return ingest(registry(), id, DatasetPurpose::evaluation, DatasetSplit::heldOut, [&] { return bytes; });
    }

    // Each call opens its own connection to the registry's database file and closes it on return,
    // outside the registry's own connection.
    std::vector<std::vector<SQLiteText>> rows(const std::string& sql) const {
        SQLiteDatabase database(registryFolder() / "registry.sqlite", false, true);
        return database.textRows(sql);
    }
    void execute(const std::string& sql) const {
        SQLiteDatabase database(registryFolder() / "registry.sqlite", false, false);
        database.executeScript(sql);
    }

    // Members are built in declaration order, so folder exists before storage uses it. They are
    // destroyed in reverse, so the registry goes before storage and the temporary folder.
    TemporaryDirectory folder;
    std::shared_ptr<ScriptedStorage> storage =
        std::make_shared<ScriptedStorage>(folder / "registry" / "artifacts");
    std::unique_ptr<DatasetRegistry> registry_;
};

// Returns the case of the DatasetRegistryError the body throws. Other exceptions pass through, and
// a body that returns normally throws so the test fails.
template <class Body>
DatasetRegistryError::Case registryErrorOf(Body&& body) {
    try {
        body();
    } catch (const DatasetRegistryError& error) {
        return error.kase;
    }
    throw std::runtime_error("no DatasetRegistryError was thrown");
}

} // namespace morvane::test
