#pragma once

#include "core/dx_spot.h"

#include <QAbstractTableModel>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>

namespace virelo {

// The cluster spots as the operating panel lists them: time, call, kHz,
// country, bearing, km. Each row's texts are made once, when its spot comes;
// a spot arriving inserts a row and one falling out removes its row, so the
// view keeps the operator's selection on the spot it was on.
class SpotTableModel : public QAbstractTableModel {
public:
    static constexpr int kColumns = 6;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Rows as `spots` now lists them. They are what the rows showed, with
    // newer spots before them and some taken out (as SpotList keeps them):
    // the rows gone are removed and the new ones inserted; the others stay.
    void Follow(const std::deque<ListedSpot>& spots);
    // The same spots worked out again (another prefix table or station).
    void Rework(const std::deque<ListedSpot>& spots);

    // -1 when the spot is not listed.
    int RowOf(std::uint64_t serial) const;
    std::uint64_t SerialAt(int row) const;

private:
    struct Row {
        std::uint64_t serial = 0;
        std::array<QString, kColumns> cells;
    };
    static Row RowFor(const ListedSpot& s);

    std::deque<Row> rows_;
};

}  // namespace virelo
