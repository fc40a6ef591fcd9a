#pragma once
// Every row signal a list model sends, with Qt's model checker watching the same model: the tests
// of the screens' lists use it to see that a change to one record is one row's signal, never a
// reset. Main thread, like the models.

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace apptest {

struct ListWatch {
    explicit ListWatch(QAbstractItemModel& m)
        : tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal),
          inserted(&m, &QAbstractItemModel::rowsInserted),
          removed(&m, &QAbstractItemModel::rowsRemoved),
          moved(&m, &QAbstractItemModel::rowsMoved),
          changed(&m, &QAbstractItemModel::dataChanged),
          reset(&m, &QAbstractItemModel::modelReset),
          layout(&m, &QAbstractItemModel::layoutChanged) {}
    void clear() {
        for (QSignalSpy* s : {&inserted, &removed, &moved, &changed, &reset, &layout}) s->clear();
    }
    // The rows named by the dataChanged signals so far, in order.
    std::vector<int> changedRows() const {
        std::vector<int> rows;
        for (const auto& signal : changed) rows.push_back(signal[0].value<QModelIndex>().row());
        return rows;
    }
    QAbstractItemModelTester tester;
    QSignalSpy inserted, removed, moved, changed, reset, layout;
};

}  // namespace apptest
