/*
 * Turns the members and compatibility issues handed to update into a five-column Qt table. data
 * answers the display, tool tip and accessible roles plus four custom roles for each row, while
 * flags and setData drive the Use checkbox. update swaps all state inside one model reset, so a
 * view never sees the members and issues out of step. A tick never edits members_: setData only
 * emits inclusionToggled, and the row changes when a later update brings the new snapshot. The
 * busy flag greys out the checkbox and makes setData refuse.
 */
#include "MorvaneMac/Models/SequenceTableModel.h"

#include "MorvaneMac/Presentation/CompatibilityPresentation.h"
#include "MorvaneMac/Presentation/Localization.h"

namespace morvane {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

} // namespace

SequenceTableModel::SequenceTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// The vectors are taken by value and moved in. All three assignments sit between begin and end of
// the reset, so row count, issues and busy state change together.
void SequenceTableModel::update(std::vector<SequenceMember> members, std::vector<MediaCompatibilityIssue> issues,
                                bool busy) {
    beginResetModel();
    members_ = std::move(members);
    issues_ = std::move(issues);
    busy_ = busy;
    endResetModel();
}

// Precedence: a left-out member shows that first even when it has issues. Otherwise the first
// issue in issues_ with a matching clip id wins over availability. For example, an included
// missing clip with a frame-rate issue shows the issue's label, not the relink text.
QString SequenceTableModel::stateText(const SequenceMember& member) const {
    if (!member.isIncluded) return q(L("Left out (can be restored)"));
    for (const auto& issue : issues_) {
        if (issue.clipID == member.source.id) return q(CompatibilityPresentation::issueLabel(issue.kind));
    }
    switch (member.location.availability) {
    case SourceClipLocation::Availability::unvalidated: return q(L("Not checked yet"));
    case SourceClipLocation::Availability::available: return q(L("Ready"));
    case SourceClipLocation::Availability::missing: return q(L("Missing \u2014 relink needed"));
    case SourceClipLocation::Availability::ambiguous: return q(L("Could not be checked"));
    }
    // Reached only for an availability value outside the listed cases.
    return q(L("Could not be checked"));
}

int SequenceTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(members_.size());
}

int SequenceTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant SequenceTableModel::data(const QModelIndex& index, int role) const {
    // Guards against indexes that do not belong to the current rows, for example ones a view still
    // holds after a reset.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || index.column() >= columnCount_) return {};
    const auto& member = members_[static_cast<size_t>(index.row())];
    // The custom roles are answered the same on every column, before the per-column handling
    // below.
    switch (role) {
    case ClipIDRole: return q(member.source.id.rawValue);
    case IncludedRole: return member.isIncluded;
    case StateRole: return stateText(member);
    case MissingRole: return member.location.availability == SourceClipLocation::Availability::missing;
    default: break;
    }
    // The Use column has only the checkbox and its accessible name; it shows no display text.
    if (index.column() == includeColumn) {
        if (role == Qt::CheckStateRole) return member.isIncluded ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::AccessibleTextRole) return q(L("Include %@", member.source.originalFilename));
        return {};
    }
    // The other columns give one string for display, tool tip and accessible text alike.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole) return {};
    switch (index.column()) {
    // Numbering is the 1-based row position: row 0 of "a.mov" shows "1. a.mov".
    case nameColumn: return q(L("%lld. %@", index.row() + 1, member.source.originalFilename));
    case videoColumn: return q(CompatibilityPresentation::videoSummary(member.source.metadata));
    case audioColumn: return q(CompatibilityPresentation::audioSummary(member.source.metadata));
    // The state column falls through to here.
    default: return stateText(member);
    }
}

QVariant SequenceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case includeColumn: return q(L("Use"));
    case nameColumn: return q(L("Clip"));
    case videoColumn: return q(L("Size / frame rate"));
    case audioColumn: return q(L("Audio"));
    case stateColumn: return q(L("Status"));
    default: return {};
    }
}

Qt::ItemFlags SequenceTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == includeColumn) {
        flags |= Qt::ItemIsUserCheckable;
        // The checkbox is off while the window works; the row stays selectable.
        if (busy_) flags &= ~Qt::ItemIsEnabled;
    }
    return flags;
}

// Refused while busy, for other roles or columns, and for rows past the end.
bool SequenceTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (busy_ || role != Qt::CheckStateRole || !index.isValid() || index.column() != includeColumn ||
        index.row() >= rowCount()) {
        return false;
    }
    // Returns false even after emitting, because the model itself holds the old state. Qt::Checked
    // is 2, so a partially checked value counts as not included.
    emit inclusionToggled(index.row(), value.toInt() == Qt::Checked);
    return false;
}

// Extends the base role names so the custom roles can also be read by name.
QHash<int, QByteArray> SequenceTableModel::roleNames() const {
    auto names = QAbstractTableModel::roleNames();
    names.insert(ClipIDRole, "clipID");
    names.insert(IncludedRole, "included");
    names.insert(StateRole, "state");
    names.insert(MissingRole, "missing");
    return names;
}

} // namespace morvane
