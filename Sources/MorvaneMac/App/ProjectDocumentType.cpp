/*
 * Resolves the project's MIME type by asking Qt's MIME database about a sample file name with the
 * project extension, falling back to the built-in name.
 */
#include "MorvaneMac/App/ProjectDocumentType.h"

#include "MorvaneMac/Windows/QtText.h"

#include <QMimeDatabase>
#include <QMimeType>

namespace morvane {

ProjectDocumentType ProjectDocumentType::lookUp() {
    const QMimeType found =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("Talk.") + extension, QMimeDatabase::MatchExtension);
    // The default type is the database's answer for an unknown extension, so it counts as
    // unregistered.
    if (found.isValid() && !found.isDefault()) return {found.name(), true};
    return {mimeTypeName, false};
}

const ProjectDocumentType& ProjectDocumentType::kestroveProject() {
    static const ProjectDocumentType type = lookUp();
    return type;
}

QString ProjectDocumentType::nameFilter() { return LQ("Kestrove project (*.morvane)"); }

} // namespace morvane
