#pragma once

#include "MorvaneCore/Sequence/MediaCompatibility.h"
#include "MorvaneCore/Sequence/SourceClip.h"

#include <QAbstractTableModel>

#include <vector>

namespace morvane {

// The clips of the shown recording sequence, one row per member in sequence
// order, with the columns Use, Clip, Size / frame rate, Audio and Status. It
// holds no project logic: ticking a clip only reports the wish
// (inclusionToggled); the row changes when the window passes the snapshot the
// service returned.
class SequenceTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { includeColumn, nameColumn, videoColumn, audioColumn, stateColumn, columnCount_ };
    enum Role {
        // The member's clip id, as text.
        ClipIDRole = Qt::UserRole + 1,
        // Whether the member is included.
        IncludedRole,
        // The state column's text, on every column of the row.
        StateRole,
        // Whether the clip's file is missing.
        MissingRole,
    };

    explicit SequenceTableModel(QObject* parent = nullptr);

    // Replaces everything shown; a reset, since the order may change freely.
    void update(std::vector<SequenceMember> members, std::vector<MediaCompatibilityIssue> issues, bool busy);

    const std::vector<SequenceMember>& members() const { return members_; }
    bool busy() const { return busy_; }
    // The text of the state column for a member.
    QString stateText(const SequenceMember& member) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A tick reports inclusionToggled and changes nothing here.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void inclusionToggled(int row, bool included);

private:
    std::vector<SequenceMember> members_;
    std::vector<MediaCompatibilityIssue> issues_;
    bool busy_ = false;
};

} // namespace morvane
