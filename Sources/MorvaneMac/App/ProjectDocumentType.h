#pragma once

#include <QString>

namespace morvane {

// The project package's document type. Linux knows no package types: a
// project is a folder whose name ends in ".morvane", made known to the desktop
// as a freedesktop MIME type by scripts/install-desktop.sh.
struct ProjectDocumentType {
    static constexpr const char* identifier = "com.kestrove.project";
    static constexpr const char* mimeTypeName = "application/x-kestrove-project";
    static constexpr const char* extension = "morvane";

    // The MIME type's name.
    QString name;
    // True when the system's MIME database knows the extension; false for the
    // built-in type.
    bool registered = false;

    // The type the system gives a "*.morvane" name, or the built-in one when
    // it gives none; made once.
    static const ProjectDocumentType& kestroveProject();
    // Looked up now rather than once (what kestroveProject() is made from).
    static ProjectDocumentType lookUp();
    // "Kestrove project (*.morvane)", the file panels' filter.
    static QString nameFilter();
};

} // namespace morvane
