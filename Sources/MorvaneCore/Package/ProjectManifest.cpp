/*
 * Converts a ProjectManifest to and from manifest.json text, using the shared JSON writer and
 * reader.
 */
#include "MorvaneCore/Package/ProjectManifest.h"

#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/JSONWriter.h"

namespace morvane {

std::string ProjectManifest::encoded() const {
    // The members are kept in a sorted map, so the order of these assignments does not change the
    // output.
    nlohmann::json object = nlohmann::json::object();
    object["formatVersion"] = formatVersion;
    object["projectID"] = projectID;
    object["createdAt"] = createdAt;
    object["lastOpenedAt"] = lastOpenedAt;
    object["minimumSchemaVersion"] = minimumSchemaVersion;
    JSONWriteOptions options;
    // Only pretty changes here; sortedKeys and escapeSlash keep their defaults.
    options.pretty = true;
    return writeJSON(object, options);
}

ProjectManifest ProjectManifest::decode(std::string_view text) {
    const nlohmann::json object = parseJSON(text);
    // With default options parseJSON allows only an object or an array at the top level; this line
    // refuses an array with typeMismatch before any key is read.
    requireObject(object);
    ProjectManifest manifest;
    manifest.formatVersion = requiredString(object, "formatVersion");
    manifest.projectID = requiredString(object, "projectID");
    manifest.createdAt = requiredString(object, "createdAt");
    manifest.lastOpenedAt = requiredString(object, "lastOpenedAt");
    manifest.minimumSchemaVersion = requiredInt64(object, "minimumSchemaVersion");
    return manifest;
}

} // namespace morvane
