/*
 * Brings the list to a wanted state in place: setRows() drops repeated keys, removes rows no
 * longer wanted, then walks the wanted order moving, inserting or updating one row at a time. Each
 * structural change to rows_ sits between its begin and end call, as Qt's model contract demands.
 * Role ids follow the order of roles_, and reading, naming and change reports all rely on the same
 * offset.
 */
#include "app/KeyedListModel.h"

#include <QSet>

#include <algorithm>

namespace vq::app {

KeyedListModel::KeyedListModel(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

int KeyedListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    // The first role maps to column 0; built-in roles such as Qt::DisplayRole give a negative
    // column and so an invalid value.
    const int column = role - (Qt::UserRole + 1);
    const auto& values = rows_[static_cast<size_t>(index.row())].values;
    if (column < 0 || column >= values.size()) return {};
    return values[column];
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < roles_.size(); ++i) names.insert(Qt::UserRole + 1 + i, roles_[i]);
    return names;
}

QString KeyedListModel::keyAt(int row) const {
    return row >= 0 && row < count() ? rows_[static_cast<size_t>(row)].key : QString();
}

QVariant KeyedListModel::value(int row, const QByteArray& role) const {
    const int i = static_cast<int>(roles_.indexOf(role));
    return i < 0 ? QVariant() : data(index(row), Qt::UserRole + 1 + i);
}

void KeyedListModel::setRows(std::vector<Row> wanted) {
    const int before = count();
    QSet<QString> keys;
    // Keeps the first row of each key. The set filled here also decides, just below, which present
    // rows are gone.
    std::erase_if(wanted, [&keys](const Row& r) {
        if (keys.contains(r.key)) return true;
        keys.insert(r.key);
        return false;
    });
    // Rows whose key is gone, from the end so the indexes still to visit stay put.
    for (int i = count() - 1; i >= 0; --i) {
        if (keys.contains(rows_[static_cast<size_t>(i)].key)) continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
    // Then, in the wanted order: a row in place is updated, one further down moves up, a new one
    // is inserted. Lists here hold tens of rows, so the linear look-ups cost nothing.
    for (int i = 0; i < static_cast<int>(wanted.size()); ++i) {
        Row& next = wanted[static_cast<size_t>(i)];
        if (i < count() && rows_[static_cast<size_t>(i)].key == next.key) {
            updateRow(i, std::move(next.values));
            continue;
        }
        // Rows before i already match the wanted order, so the search starts at i. With A B C
        // shown and C A wanted, B is removed, C is found at 1 and moves to 0, and A is then in
        // place.
        const auto found = std::find_if(rows_.begin() + std::min(i, count()), rows_.end(),
                                        [&next](const Row& r) { return r.key == next.key; });
        if (found != rows_.end()) {
            const int from = static_cast<int>(found - rows_.begin());
            // from is greater than i here, since row i was just ruled out; Qt refuses a move of a
            // row onto its own place.
            beginMoveRows({}, from, from, {}, i);
            Row moved = std::move(*found);
            rows_.erase(found);
            rows_.insert(rows_.begin() + i, std::move(moved));
            endMoveRows();
            updateRow(i, std::move(next.values));
            continue;
        }
        beginInsertRows({}, i, i);
        rows_.insert(rows_.begin() + i, std::move(next));
        endInsertRows();
    }
    // Sent once, after all the row changes; one removal plus one insertion leaves the count as it
    // was and sends nothing.
    if (count() != before) Q_EMIT countChanged();
}

void KeyedListModel::updateRow(int row, QList<QVariant> values) {
    auto& current = rows_[static_cast<size_t>(row)].values;
    QList<int> changed;
    // Runs to the end of the longer list, an invalid value standing in for a missing one, so lists
    // of unequal length can be compared.
    for (int i = 0; i < std::max(current.size(), values.size()); ++i) {
        const QVariant a = i < current.size() ? current[i] : QVariant();
        const QVariant b = i < values.size() ? values[i] : QVariant();
        if (a != b) changed << Qt::UserRole + 1 + i;
    }
    if (changed.isEmpty()) return;
    // Stored before the signal, because views read the new values through data() while handling
    // it.
    current = std::move(values);
    Q_EMIT dataChanged(index(row), index(row), changed);
}

}  // namespace vq::app
