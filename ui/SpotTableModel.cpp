/*
 * Keeps a deque of prepared rows that mirrors the listed spots, newest first, each row tagged with
 * its spot's serial. Follow matches the shown serials against the new list to find how many spots
 * at the front are new and which shown rows remain. It then sends removals and one insertion
 * instead of a reset, and resets only when the list is not the shown rows plus newer ones. Rework
 * runs Follow and then rebuilds every row's texts in place.
 */
#include "ui/SpotTableModel.h"

#include "core/cty_names.h"
#include "ui/Decimal.h"

#include <cmath>
#include <vector>

namespace virelo {

int SpotTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int SpotTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant SpotTableModel::data(const QModelIndex& index, int role) const
{
    // Only display text is given; any other role, or an index outside the table, gets an empty
    // QVariant.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount() || index.column() >= kColumns)
        return {};
    return rows_[static_cast<std::size_t>(index.row())].cells[static_cast<std::size_t>(index.column())];
}

QVariant SpotTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const kTitles[kColumns] = {"Время", "Позывной", "кГц", "Страна", "Азимут", "км"};
    // Vertical headers and other roles are left to the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromUtf8(kTitles[section]);
}

SpotTableModel::Row SpotTableModel::RowFor(const ListedSpot& s)
{
    Row row;
    row.serial = s.serial;
    // The time is zero-padded with a Z, so 7:05 gives 0705Z. The country is ? without an entity;
    // bearing and km stay empty without a path and are rounded to whole numbers.
    row.cells = {
        QStringLiteral("%1%2Z")
            .arg(s.spot.hour, 2, 10, QLatin1Char('0'))
            .arg(s.spot.minute, 2, 10, QLatin1Char('0')),
        QString::fromStdString(s.spot.dxCall),
        Decimal(s.spot.frequencyKHz, 1),
        s.entity ? QString::fromStdString(EntityDisplayName(s.entity->entity)) : QStringLiteral("?"),
        s.path ? QString::number(std::lround(s.path->shortBearing)) + QStringLiteral("°") : QString(),
        s.path ? QString::number(std::lround(s.path->shortKm)) : QString(),
    };
    return row;
}

void SpotTableModel::Follow(const std::deque<ListedSpot>& spots)
{
    // Every spot at the front whose serial is above the newest shown row counts as fresh. With no
    // rows shown, newestShown is 0, so every spot with a non-zero serial is fresh.
    const std::uint64_t newestShown = rows_.empty() ? 0 : rows_.front().serial;
    std::size_t fresh = 0;
    while (fresh < spots.size() && spots[fresh].serial > newestShown) ++fresh;

    // The rest of the list is the rows kept, in their order.
    std::vector<bool> kept(rows_.size());
    std::size_t next = fresh;
    // Rows 5,4,3,2 and spots 7,6,5,3: fresh is 2. Rows 5 and 3 match spots[2] and spots[3] in
    // order and next reaches 4, the list's size, so rows 4 and 2 are removed and two rows are
    // inserted.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (next < spots.size() && spots[next].serial == rows_[i].serial) {
            kept[i] = true;
            ++next;
        }
    }
    // Some listed spot after the fresh ones has no shown row in the same order.
    if (next != spots.size()) {
        // Not a list grown from the rows shown: start again.
        beginResetModel();
        rows_.clear();
        for (const ListedSpot& s : spots) rows_.push_back(RowFor(s));
        endResetModel();
        return;
    }

    // Walks up from the bottom, so removing a run never moves the indexes of runs above it;
    // neighbouring dropped rows go in one beginRemoveRows.
    for (std::size_t end = rows_.size(); end > 0;) {
        if (kept[end - 1]) {
            --end;
            continue;
        }
        std::size_t first = end - 1;
        while (first > 0 && !kept[first - 1]) --first;
        beginRemoveRows({}, static_cast<int>(first), static_cast<int>(end - 1));
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(first),
                    rows_.begin() + static_cast<std::ptrdiff_t>(end));
        endRemoveRows();
        end = first;
    }
    if (fresh == 0) return;
    beginInsertRows({}, 0, static_cast<int>(fresh - 1));
    // Pushed from the oldest fresh spot to the newest, so spots[0] ends up in row 0.
    for (std::size_t i = fresh; i > 0; --i) rows_.push_front(RowFor(spots[i - 1]));
    endInsertRows();
}

void SpotTableModel::Rework(const std::deque<ListedSpot>& spots)
{
    Follow(spots);
    // After Follow the rows match spots one for one, so rows_[i] exists. All texts are redone, and
    // one dataChanged covers the whole table.
    for (std::size_t i = 0; i < spots.size(); ++i) rows_[i] = RowFor(spots[i]);
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1), {Qt::DisplayRole});
}

int SpotTableModel::RowOf(std::uint64_t serial) const
{
    // A linear search over the rows; SerialAt likewise gives 0 for a row outside the table.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].serial == serial) return static_cast<int>(i);
    return -1;
}

std::uint64_t SpotTableModel::SerialAt(int row) const
{
    return row >= 0 && row < rowCount() ? rows_[static_cast<std::size_t>(row)].serial : 0;
}

}  // namespace virelo
