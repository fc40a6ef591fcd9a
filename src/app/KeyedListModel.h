#pragma once
// A list model for the screens whose rows carry a key (a project's id, a session's id) and change
// one at a time: setRows() takes the whole wanted list and turns it into the fewest row signals
// (removals, moves, insertions, dataChanged for the roles that changed), so a view keeps its
// delegates, their state and its scroll position when one row changes. Never a model reset.
// Subclasses name the roles and build the rows from their records. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <vector>

namespace vq::app {

class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // One row: its key (unique in a list) and one value per role, in the order of the role names.
    struct Row {
        QString key;
        QList<QVariant> values;
    };

    // The role names in row-value order; role ids start at Qt::UserRole + 1.
    explicit KeyedListModel(QList<QByteArray> roles, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(rows_.size()); }
    QString keyAt(int row) const;
    // The row's value under a role name; invalid when either is unknown. For C++ callers and tests.
    QVariant value(int row, const QByteArray& role) const;

    // Makes the list `rows`. A later row with a key seen before is left out.
    void setRows(std::vector<Row> rows);

Q_SIGNALS:
    void countChanged();

private:
    void updateRow(int row, QList<QVariant> values);

    const QList<QByteArray> roles_;
    std::vector<Row> rows_;
};

}  // namespace vq::app
