/*
 * Tests the dataset registry from its value types up. It covers identifier and raw-value parsing,
 * the file storage that keeps one file per artifact, and opening and checking the SQLite database.
 * It also covers the item, consent, ingestion, read and annotation calls. Storage and opening
 * tests work in a fresh TemporaryDirectory and inspect results with the sqlite3 command line tool
 * or direct file reads. The rest use DatasetRegistryFixture, whose helpers build items in known
 * states and whose rows and execute calls read or damage tables directly. Most cases assert which
 * DatasetRegistryError::Case a refusal reports, and several check that refusals leave files or
 * rows unchanged.
 */
#include "DatasetTestSupport.h"

#include "MorvaneCore/Dataset/DatasetRegistry+Annotations.h"
#include "MorvaneCore/Dataset/DatasetRegistry+Withdrawal.h"
#include "MorvaneCore/Foundation/DateCodec.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/JSONWriter.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

namespace morvane {
namespace {

using namespace test;
using ::testing::ElementsAre;
using Case = DatasetRegistryError::Case;
using Purpose = DatasetPurpose;
using Split = DatasetSplit;

// Concatenates unit count times; for example, repeated("a", 257) is one character past the 256
// that references may have.
std::string repeated(const std::string& unit, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += unit;
    return text;
}

// --- models -------------------------------------------------------------------

TEST(DatasetRegistryModels, IdentifierJSONIsUpperCaseAndParsedInEitherCase) {
    const auto id = DatasetItemID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(id);
    JSONWriteOptions options;
    options.sortedKeys = false;
    // JSON carries the id in upper case under rawValue, while text gives lower case.
    EXPECT_EQ(writeJSON(id->json(), options), R"({"rawValue":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");
    EXPECT_EQ(id->text(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(DatasetItemID::fromJSON(parseJSON(R"({"rawValue":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})")), *id);
    // Refused in order: no hyphens, a non-hex letter, a number instead of a string, and the wrong
    // key; each is a JSONReadError.
    for (const char* bad : {R"({"rawValue":"E621E1F8C36C495A93FC0C247A3E6E5F"})",
                            R"({"rawValue":"G621E1F8-C36C-495A-93FC-0C247A3E6E5F"})", R"({"rawValue":7})",
                            R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})"}) {
        EXPECT_THROW(DatasetItemID::fromJSON(parseJSON(bad)), JSONReadError) << bad;
    }
}

TEST(DatasetRegistryModels, RawValuesMatchExactly) {
    EXPECT_EQ(datasetPurposeRawValues.value("evaluation"), Purpose::evaluation);
    EXPECT_EQ(datasetSplitRawValues.value("heldOut"), Split::heldOut);
    // Matching is exact and case-sensitive, and the empty string matches nothing.
    for (const char* text : {"Evaluation", "Improvement", "heldout", "Development", ""}) {
        EXPECT_FALSE(datasetPurposeRawValues.value(text)) << text;
        EXPECT_FALSE(datasetSplitRawValues.value(text)) << text;
    }
    EXPECT_THROW(datasetSplitFromJSON(parseJSON(R"(["heldout"])")[0]), JSONReadError);
}

TEST(DatasetRegistryModels, OnlyVerifiedLabelsWithConfirmedIntentAreScored) {
    const auto entry = [](std::optional<DatasetLabelState> state, bool confirmed) {
        FrozenDatasetEntry value;
        // The fields are revision 1, the given state, and the creator-intent flag as the last
        // field.
        if (state) value.annotation = DatasetAnnotationRevision{{}, 1, *state, {}, {}, confirmed};
        return value;
    };
    EXPECT_TRUE(entry(DatasetLabelState::verified, true).isScored());
    EXPECT_FALSE(entry(std::nullopt, true).isScored());
    // A verified label still needs confirmed creator intent to be scored.
    EXPECT_FALSE(entry(DatasetLabelState::verified, false).isScored());
    EXPECT_FALSE(entry(DatasetLabelState::unresolved, true).isScored());
    EXPECT_FALSE(entry(DatasetLabelState::unreviewed, true).isScored());
}

// --- file storage ---------------------------------------------------------------

TEST(DatasetRegistryStorage, KeepsOneFilePerArtifactAndNeverReplacesOne) {
    TemporaryDirectory folder;
    DatasetFileStorage storage(folder / "nested/artifacts/");
    // The identity is "local-files:" plus the folder path, without the trailing slash that was
    // passed in.
    EXPECT_EQ(storage.storageIdentity(), "local-files:" + (folder.path() / "nested/artifacts").string());
    const auto id = *DatasetArtifactID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    storage.write("first", id);
    // A second write to the same id is refused, and the first content stays.
    EXPECT_EQ(registryErrorOf([&] { storage.write("second", id); }), Case::artifactUnavailable);
    EXPECT_EQ(storage.read(id), "first");
    // Each file is named by the lower-case text of the artifact id.
    EXPECT_EQ(readFile(folder / "nested/artifacts/e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), "first");

    const auto missing = *DatasetArtifactID::parse("00000000-0000-4000-8000-000000000001");
    try {
        // Reading a missing artifact surfaces the filesystem error itself, not a registry error.
        storage.read(missing);
        FAIL() << "read of a missing artifact";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    // Removing a missing or an already removed artifact does not throw.
    storage.remove(missing);
    storage.remove(id);
    storage.remove(id);
    EXPECT_FALSE(std::filesystem::exists(folder / "nested/artifacts/e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
}

TEST(DatasetRegistryStorage, RefusesLinksAndFilesInPlaceOfTheFolderOrAnArtifact) {
    TemporaryDirectory folder;
    writeFile(folder / "plain", "x");
    // A plain file where the folder should be makes construction fail.
    EXPECT_THROW(DatasetFileStorage(folder / "plain"), std::filesystem::filesystem_error);

    const auto id = *DatasetArtifactID::parse("00000000-0000-4000-8000-000000000001");
    DatasetFileStorage storage(folder / "artifacts");
    // A link under an artifact's name is neither read nor written through.
    writeFile(folder / "elsewhere", "secret");
    std::filesystem::create_symlink(folder / "elsewhere", folder / "artifacts" / id.text());
    EXPECT_EQ(registryErrorOf([&] { storage.read(id); }), Case::artifactUnavailable);
    EXPECT_EQ(registryErrorOf([&] { storage.write("x", id); }), Case::artifactUnavailable);
    EXPECT_EQ(readFile(folder / "elsewhere"), "secret");
    // A named pipe under an artifact's name is not a regular file and is refused on read.
    mkfifo((folder / "artifacts" / "00000000-0000-4000-8000-000000000002").c_str(), 0600);
    EXPECT_EQ(registryErrorOf([&] { storage.read(*DatasetArtifactID::parse("00000000-0000-4000-8000-000000000002")); }),
              Case::artifactUnavailable);

    // The folder later replaced by a link to another folder, or by a file.
    std::filesystem::rename(folder / "artifacts", folder / "moved");
    std::filesystem::create_directory_symlink(folder / "moved", folder / "artifacts");
    // Once the folder has become a link, write, read and remove are all refused as invalidInput.
    EXPECT_EQ(registryErrorOf([&] { storage.write("x", id); }), Case::invalidInput);
    EXPECT_EQ(registryErrorOf([&] { storage.read(id); }), Case::invalidInput);
    EXPECT_EQ(registryErrorOf([&] { storage.remove(id); }), Case::invalidInput);
    std::filesystem::remove(folder / "artifacts");
    writeFile(folder / "artifacts", "not a folder");
    EXPECT_EQ(registryErrorOf([&] { storage.read(id); }), Case::invalidInput);
    // The link left in the moved folder is still there, so remove did not act through the folder
    // link.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "moved" / id.text()));
}

// --- opening ----------------------------------------------------------------------

TEST(DatasetRegistryOpen, CreatesVersionOneWithTheStorageIdentity) {
    TemporaryDirectory folder;
    { DatasetRegistry registry(folder / "reg"); }
    std::string output;
    ASSERT_EQ(runCommand("sqlite3 '" + (folder / "reg/registry.sqlite").string() +
                             "' 'PRAGMA user_version; SELECT * FROM dataset_registry'",
                         &output),
              0);
    // user_version is 1, and the single dataset_registry row records the storage identity of
    // reg/artifacts.
    EXPECT_EQ(output, "1\n1|local-files:" + (folder / "reg/artifacts").string() + "\n");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "reg/artifacts"));

    // Lists each table with its columns, grouped and ordered by table name.
    ASSERT_EQ(runCommand("sqlite3 '" + (folder / "reg/registry.sqlite").string() +
                             "' \"SELECT m.name || ':' || group_concat(p.name, ',') FROM sqlite_master m, "
                             "pragma_table_info(m.name) p WHERE m.type = 'table' GROUP BY m.name ORDER BY m.name\"",
                         &output),
              0);
    EXPECT_EQ(output,
              "dataset_admission:item_id,purpose,split,consent_id\n"
              "dataset_annotation:artifact_id,item_id,purpose,revision,state,category,reviewer_reference,"
              "creator_intent_confirmed\n"
              "dataset_artifact:id,item_id,purpose,parent_id,state\n"
              "dataset_consent:id,item_id,purpose,evidence_reference,granted_at,revoked_at\n"
              "dataset_deletion:artifact_id,state,error_code,updated_at\n"
              "dataset_deletion_event:ordinal,artifact_id,state,error_code,occurred_at\n"
              "dataset_item:id,creator_identity,source_identity\n"
              "dataset_manifest:id,version,candidate_reference,created_at\n"
              "dataset_manifest_entry:manifest_id,item_id,ordinal,consent_id,annotation_id\n"
              "dataset_registry:singleton,storage_identity\n");
}

TEST(DatasetRegistryOpen, ReopensThroughALinkButRefusesACopyOrAnotherStorage) {
    TemporaryDirectory folder;
    const DatasetItemID item = [&] {
        // Opened inside a lambda, so this registry is closed before the reopen through the link.
        DatasetRegistry registry(folder / "reg");
        const auto id = registerItem(registry, "creator", "source");
        grantConsent(registry, id, Purpose::evaluation, "form");
        ingest(registry, id, Purpose::evaluation, Split::heldOut, [] { return std::string("bytes"); });
        return id;
    }();
    const std::string before = readFile(folder / "reg/registry.sqlite");
    std::filesystem::create_directory_symlink(folder / "reg", folder / "link");
    DatasetRegistry again(folder / "link");
    // The path resolves through the link to the real folder, and reopening leaves the file
    // byte-equal.
    EXPECT_EQ(again.databasePath(), folder / "reg/registry.sqlite");
    EXPECT_EQ(readFile(folder / "reg/registry.sqlite"), before);
    EXPECT_TRUE(consent(again, item, Purpose::evaluation));

    // Only lower-case UUID names in the artifacts folder.
    for (const auto& file : std::filesystem::directory_iterator(folder / "reg/artifacts")) {
        EXPECT_TRUE(isUUIDText(file.path().filename().string(), UUIDLetters::lower)) << file.path();
    }

    std::filesystem::copy(folder / "reg", folder / "copy", std::filesystem::copy_options::recursive);
    // The copy's stored identity still names reg/artifacts, while the copy's own storage is
    // copy/artifacts, so the open is refused.
    EXPECT_EQ(registryErrorOf([&] { DatasetRegistry(folder / "copy"); }), Case::storageMismatch);
    auto other = std::make_shared<ScriptedStorage>(folder / "reg/artifacts", "custom:elsewhere");
    // Same folder, different identity string: also refused.
    EXPECT_EQ(registryErrorOf([&] { DatasetRegistry(folder / "reg", other); }), Case::storageMismatch);
    // Neither refusal changed the database file.
    EXPECT_EQ(readFile(folder / "reg/registry.sqlite"), before);
}

TEST(DatasetRegistryOpen, RefusesForeignAndNewerDatabasesUntouched) {
    TemporaryDirectory folder;
    std::filesystem::create_directories(folder / "foreign");
    {
        SQLiteDatabase database(folder / "foreign/registry.sqlite", true, false);
        database.executeScript("CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES ('keep');");
    }
    const std::string foreign = readFile(folder / "foreign/registry.sqlite");
    // A database with unrelated tables is refused and left byte-equal.
    EXPECT_EQ(registryErrorOf([&] { DatasetRegistry(folder / "foreign"); }), Case::invalidRegistry);
    EXPECT_EQ(readFile(folder / "foreign/registry.sqlite"), foreign);

    { DatasetRegistry registry(folder / "newer"); }
    { SQLiteDatabase(folder / "newer/registry.sqlite", false, false).executeScript("PRAGMA user_version = 2"); }
    EXPECT_EQ(registryErrorOf([&] { DatasetRegistry(folder / "newer"); }), Case::unsupportedVersion);

    const auto noScript = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    // When the fifth argument supplies no script, opening a new folder fails as invalidRegistry.
    EXPECT_EQ(registryErrorOf([&] { DatasetRegistry(folder / "empty", nullptr, systemNow, randomUUIDBytes, noScript); }),
              Case::invalidRegistry);
}

TEST(DatasetRegistryOpen, TheSchemaScriptIsNoProjectMigration) {
    TemporaryDirectory folder;
    const auto project = ProjectPackageStore().create(folder / "Talk.morvane", "Talk");
    SQLiteDatabase database(project.packageURL / ProjectPackageStore::databaseFileName, false, true);
    // A new project package's database has no dataset tables.
    EXPECT_TRUE(database.textRows("SELECT name FROM sqlite_master WHERE name LIKE 'dataset%'").empty());
}

// --- items, consent, ingestion and reading ------------------------------------------

class DatasetRegistryItems : public DatasetRegistryFixture {};

TEST_F(DatasetRegistryItems, ReferenceRuleRefusesBeforeOpeningTheDatabase) {
    registry();
    // With the database removed, any text that passes the reference rule fails with
    // SQLiteDatabaseError instead of invalidInput.
    std::filesystem::remove(registryFolder() / "registry.sqlite");
    // Refused: empty, 257 characters, space, tab, newline, no-break space, next-line, a control
    // byte, and a byte that is not valid UTF-8.
    const std::string refused[] = {"",      repeated("a", 257), "a b", "a\tb", "a\nb", "a\u00A0b",
                                   "a\u0085b", "a\x1F" "b", "a\xFF" "b"};
    for (const auto& text : refused) {
        EXPECT_EQ(registryErrorOf([&] { registerItem(registry(), text, "source"); }), Case::invalidInput) << text;
        EXPECT_EQ(registryErrorOf([&] { registerItem(registry(), "creator", text); }), Case::invalidInput) << text;
    }
    // Accepted texts reach the (missing) database.
    for (const auto& text : {repeated("a", 256), std::string("创作者"), std::string("a\u007Fb")}) {
        EXPECT_THROW(registerItem(registry(), text, "source"), SQLiteDatabaseError) << text;
    }
}

TEST_F(DatasetRegistryItems, RegistersSourcesOnceAndKeepsTheFirstConsent) {
    const auto first = registerItem(registry(), "creator-a", "clip-1");
    // A source already registered is refused even under another creator; the same creator may
    // register a new source.
    EXPECT_EQ(registryErrorOf([&] { registerItem(registry(), "creator-b", "clip-1"); }), Case::duplicateSource);
    const auto second = registerItem(registry(), "creator-a", "clip-2");
    EXPECT_NE(first, second);

    EXPECT_EQ(consent(registry(), first, Purpose::evaluation), std::nullopt);
    const auto granted = grantConsent(registry(), first, Purpose::evaluation, "form-1");
    // A second grant returns the first consent's id and keeps its evidence, form-1.
    EXPECT_EQ(grantConsent(registry(), first, Purpose::evaluation, "form-2"), granted);
    // The false field matches the NULL revoked_at checked below.
    EXPECT_EQ(consent(registry(), first, Purpose::evaluation), (DatasetConsent{granted, "form-1", false}));

    const auto unknown = *DatasetItemID::parse("F0000000-0000-4000-8000-000000000000");
    // Unknown items are notFound for both reading and granting consent.
    EXPECT_EQ(registryErrorOf([&] { consent(registry(), unknown, Purpose::evaluation); }), Case::notFound);
    EXPECT_EQ(registryErrorOf([&] { grantConsent(registry(), unknown, Purpose::evaluation, "x"); }), Case::notFound);

    // Stored forms: lower-case ids, millisecond "Z" times, no revocation.
    const auto stored = rows("SELECT id, item_id, purpose, evidence_reference, granted_at, revoked_at FROM "
                             "dataset_consent");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0], granted.text());
    EXPECT_TRUE(isUUIDText(*stored[0][0], UUIDLetters::lower));
    EXPECT_EQ(stored[0][1], first.text());
    EXPECT_EQ(stored[0][2], "evaluation");
    EXPECT_EQ(stored[0][3], "form-1");
    EXPECT_EQ(stored[0][4], "2026-01-31T12:34:56.789Z");
    EXPECT_EQ(stored[0][5], std::nullopt);
}

TEST_F(DatasetRegistryItems, IngestionRefusalsWriteNothingAndNeverAskForContent) {
    const auto evaluationOnly = item("creator-a", "clip-1");
    const auto improvement = item("creator-b", "clip-2", {Purpose::improvement, Purpose::evaluation});
    bool asked = false;
    const auto content = [&] {
        asked = true;
        return std::string("bytes");
    };
    // An item consenting to both purposes still cannot hold improvement data out.
    EXPECT_EQ(registryErrorOf([&] { ingest(registry(), improvement, Purpose::improvement, Split::heldOut, content); }),
              Case::purposeDenied);
    // The next two cases are refused as consentRequired: evaluation into development, and
    // improvement, for an item that has only evaluation consent.
    EXPECT_EQ(
        registryErrorOf([&] { ingest(registry(), evaluationOnly, Purpose::evaluation, Split::development, content); }),
        Case::consentRequired);
    EXPECT_EQ(registryErrorOf([&] { ingest(registry(), evaluationOnly, Purpose::improvement, Split::heldOut, content); }),
              Case::consentRequired);

    // One creator, one split, whatever the item or purpose.
    ingest(registry(), improvement, Purpose::improvement, Split::development, content);
    const auto sameCreator = item("creator-b", "clip-3");
    // Reset because the successful ingest above did ask for content.
    asked = false;
    EXPECT_EQ(registryErrorOf([&] { ingest(registry(), sameCreator, Purpose::evaluation, Split::heldOut, content); }),
              Case::splitConflict);
    // This puts creator-a in held-out, so a development admission for a new creator-a item
    // conflicts.
    heldOut(evaluationOnly);
    const auto heldOutCreator = item("creator-a", "clip-4", {Purpose::evaluation, Purpose::improvement});
    EXPECT_EQ(registryErrorOf(
                  [&] { ingest(registry(), heldOutCreator, Purpose::improvement, Split::development, content); }),
              Case::splitConflict);
    // No refusal ever called the content callback.
    EXPECT_FALSE(asked);
    // Only the two successful ingests left rows: one admission and one artifact each.
    EXPECT_EQ(rows("SELECT item_id, purpose, split FROM dataset_admission ORDER BY split").size(), 2u);
    EXPECT_EQ(rows("SELECT id FROM dataset_artifact").size(), 2u);
}

TEST_F(DatasetRegistryItems, ARepeatedAdmissionKeepsTheFirstRow) {
    const auto id = item("creator", "clip");
    // Both calls go through; the second one's admission is not stored again.
    heldOut(id, "one");
    heldOut(id, "two");
    EXPECT_EQ(rows("SELECT item_id, purpose, split, consent_id FROM dataset_admission").size(), 1u);
}

TEST_F(DatasetRegistryItems, FailedContentLeavesAPendingArtifactNoOneCanUse) {
    const auto id = item("creator", "clip");
    const auto root = heldOut(id);
    // A failing content callback leaves a pending artifact row behind.
    EXPECT_THROW(ingest(registry(), id, Purpose::evaluation, Split::heldOut,
                        []() -> std::string { throw std::runtime_error("camera unplugged"); }),
                 std::runtime_error);
    // The fixture's storage fails its writes, so this derive also leaves a pending row.
    storage->failWrites = true;
    EXPECT_THROW(derive(registry(), root, Purpose::evaluation, [] { return std::string("x"); }), std::runtime_error);
    storage->failWrites = false;
    const auto pending = rows("SELECT id FROM dataset_artifact WHERE state = 'pending' ORDER BY id");
    ASSERT_EQ(pending.size(), 2u);
    for (const auto& row : pending) {
        const auto artifact = *DatasetArtifactID::parse(*row[0]);
        // Pending artifacts can be neither read nor derived from.
        EXPECT_EQ(registryErrorOf([&] { read(registry(), artifact, Purpose::evaluation); }), Case::artifactUnavailable);
        EXPECT_EQ(registryErrorOf([&] { derive(registry(), artifact, Purpose::evaluation, [] { return std::string(); }); }),
                  Case::artifactUnavailable);
    }
}

TEST_F(DatasetRegistryItems, HeldOutLabelsAreReadableOnlyThroughAManifest) {
    const auto id = item("creator", "clip");
    const auto root = heldOut(id, "recording");
    EXPECT_EQ(read(registry(), root, Purpose::evaluation), "recording");
    const auto derived = derive(registry(), root, Purpose::evaluation, [] { return std::string("proxy"); });
    EXPECT_EQ(read(registry(), derived, Purpose::evaluation), "proxy");

    const auto label = submitFeedback(registry(), root, Purpose::evaluation, "label");
    // Feedback on a held-out item is a label and can be read only through a frozen manifest.
    EXPECT_EQ(registryErrorOf([&] { read(registry(), label.artifactID, Purpose::evaluation); }),
              Case::frozenManifestRequired);
    // A derivation inherits that rule from its label parent.
    const auto fromLabel = derive(registry(), label.artifactID, Purpose::evaluation, [] { return std::string("x"); });
    EXPECT_EQ(registryErrorOf([&] { read(registry(), fromLabel, Purpose::evaluation); }),
              Case::frozenManifestRequired);
    // A damaged parent cycle still ends.
    execute("UPDATE dataset_artifact SET parent_id = '" + fromLabel.text() + "' WHERE id = '" + root.text() + "'");
    EXPECT_EQ(registryErrorOf([&] { read(registry(), root, Purpose::evaluation); }), Case::frozenManifestRequired);

    // Development labels are readable directly.
    const auto dev = item("creator-dev", "clip-dev", {Purpose::improvement});
    const auto devRoot =
        ingest(registry(), dev, Purpose::improvement, Split::development, [] { return std::string("dev"); });
    const auto devLabel = submitFeedback(registry(), devRoot, Purpose::improvement, "dev-label");
    EXPECT_EQ(read(registry(), devLabel.artifactID, Purpose::improvement), "dev-label");
    // The development root was admitted for improvement only, so reading it for evaluation is
    // refused.
    EXPECT_EQ(registryErrorOf([&] { read(registry(), devRoot, Purpose::evaluation); }), Case::purposeDenied);
}

TEST_F(DatasetRegistryItems, ErrorPrecedenceOfArtifactChecks) {
    const auto id = item("creator", "clip");
    const auto unknown = *DatasetArtifactID::parse("F0000000-0000-4000-8000-000000000000");
    // An unknown id is notFound before any other check.
    EXPECT_EQ(registryErrorOf([&] { read(registry(), unknown, Purpose::improvement); }), Case::notFound);
    EXPECT_THROW(ingest(registry(), id, Purpose::evaluation, Split::heldOut,
                        []() -> std::string { throw std::runtime_error("no"); }),
                 std::runtime_error);
    const auto pending = *DatasetArtifactID::parse(*rows("SELECT id FROM dataset_artifact")[0][0]);
    execute("UPDATE dataset_consent SET revoked_at = '2026-01-01T00:00:00.000Z'");
    // The artifact is both pending and revoked; revoked is reported, so revocation is checked
    // before artifact state.
    EXPECT_EQ(registryErrorOf([&] { read(registry(), pending, Purpose::evaluation); }), Case::revoked);
    // After revocation, a new grant is refused, not added.
    EXPECT_EQ(registryErrorOf([&] { grantConsent(registry(), id, Purpose::evaluation, "again"); }), Case::revoked);
}

// --- annotations -------------------------------------------------------------------

class DatasetRegistryAnnotations : public DatasetRegistryFixture {};

TEST_F(DatasetRegistryAnnotations, RevisionsCountPerItemAndPurpose) {
    const auto id = item("creator", "clip");
    const auto root = heldOut(id);
    const auto other = heldOut(id, "second take");
    // Revisions count per item and purpose, across different root artifacts: 1 and 2 for the two
    // feedbacks, 3 for the review.
    const auto first = submitFeedback(registry(), root, Purpose::evaluation, "feedback-1");
    const auto second = submitFeedback(registry(), other, Purpose::evaluation, "feedback-2");
    const auto review = reviewFeedback(registry(), first.artifactID, Purpose::evaluation, "reviewer-1",
                                       DatasetLabelCategory::aiError, DatasetLabelResolution::verified, true, "ok");
    // Fresh feedback is unreviewed, with no category, no reviewer, and intent unconfirmed.
    EXPECT_EQ(first, (DatasetAnnotationRevision{first.artifactID, 1, DatasetLabelState::unreviewed, {}, {}, false}));
    EXPECT_EQ(second.revision, 2);
    EXPECT_EQ(review, (DatasetAnnotationRevision{review.artifactID, 3, DatasetLabelState::verified,
                                                 DatasetLabelCategory::aiError, "reviewer-1", true}));
    EXPECT_THAT(annotations(registry(), id, Purpose::evaluation), ElementsAre(first, second, review));
    // The intent flag is stored as 0 or 1.
    EXPECT_EQ(rows("SELECT creator_intent_confirmed FROM dataset_annotation ORDER BY revision"),
              (std::vector<std::vector<SQLiteText>>{{"0"}, {"0"}, {"1"}}));

    // A category this build does not know reads back as none.
    execute("UPDATE dataset_annotation SET category = 'futureCategory' WHERE revision = 3");
    EXPECT_EQ(annotations(registry(), id, Purpose::evaluation).back().category, std::nullopt);
    // A non-integer revision makes the whole list unreadable as invalidRegistry.
    execute("UPDATE dataset_annotation SET revision = '2.5' WHERE revision = 3");
    EXPECT_EQ(registryErrorOf([&] { annotations(registry(), id, Purpose::evaluation); }), Case::invalidRegistry);
}

TEST_F(DatasetRegistryAnnotations, ReviewRefusals) {
    const auto id = item("creator", "clip");
    const auto root = heldOut(id);
    const auto feedback = submitFeedback(registry(), root, Purpose::evaluation, "feedback");
    const auto artifactCount = [&] { return rows("SELECT id FROM dataset_artifact").size(); };
    const size_t before = artifactCount();
    EXPECT_EQ(registryErrorOf([&] {
                  // Reviewing the root recording, which is not a feedback artifact, is refused.
                  reviewFeedback(registry(), root, Purpose::evaluation, "reviewer", DatasetLabelCategory::aiError,
                                 DatasetLabelResolution::unresolved, false, "x");
              }),
              Case::invalidInput);
    // Reviewer references follow the same rule as item references: empty, 257 characters, space
    // and tab are refused.
    for (const std::string& reviewer : {std::string(), repeated("r", 257), std::string("a b"), std::string("a\tb")}) {
        EXPECT_EQ(registryErrorOf([&] {
                      reviewFeedback(registry(), feedback.artifactID, Purpose::evaluation, reviewer,
                                     DatasetLabelCategory::aiError, DatasetLabelResolution::unresolved, false, "x");
                  }),
                  Case::invalidInput);
    }
    // A verified resolution requires confirmed creator intent.
    EXPECT_EQ(registryErrorOf([&] {
                  reviewFeedback(registry(), feedback.artifactID, Purpose::evaluation, "reviewer",
                                 DatasetLabelCategory::aiError, DatasetLabelResolution::verified, false, "x");
              }),
              Case::invalidInput);
    // None of the refused reviews created an artifact.
    EXPECT_EQ(artifactCount(), before);
    // An unresolved review may leave intent unconfirmed.
    const auto unresolved =
        reviewFeedback(registry(), feedback.artifactID, Purpose::evaluation, "reviewer",
                       DatasetLabelCategory::stylePreference, DatasetLabelResolution::unresolved, false, "x");
    EXPECT_EQ(unresolved.state, DatasetLabelState::unresolved);

    withdraw(registry(), id, Purpose::evaluation);
    // After withdrawal, both reading annotations and submitting new feedback are refused as
    // revoked.
    EXPECT_EQ(registryErrorOf([&] { annotations(registry(), id, Purpose::evaluation); }), Case::revoked);
    EXPECT_EQ(registryErrorOf([&] { submitFeedback(registry(), root, Purpose::evaluation, "late"); }), Case::revoked);
}

} // namespace
} // namespace morvane
