// The keyed list model every screen's list is made of, without pixels: Qt's model checker watches
// every change, and the row signals are counted, so a change to one record is one row's signal,
// never a reset. The screens' own lists are tested beside their models.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <string>
#include <vector>

#include "ListWatch.h"
#include "app/KeyedListModel.h"
#include "support/OffscreenQt.h"

namespace {

using vq::app::KeyedListModel;

using Watch = apptest::ListWatch;

// One row for each character, which serves as the key and as the first value; the second value is
// the same for all of them. "ab" with 2 gives a: {a, 2} and b: {b, 2}, in the order of the roles
// "key" and "value". A repeated character gives a repeated key.
std::vector<KeyedListModel::Row> rows(const std::string& keys, int value = 0) {
    std::vector<KeyedListModel::Row> out;
    for (char k : keys) out.push_back({QString(QChar(k)), {QString(QChar(k)), value}});
    return out;
}

std::string keys(const KeyedListModel& m) {
    std::string out;
    for (int i = 0; i < m.count(); ++i) out += m.keyAt(i).toStdString();
    return out;
}

// The numbers count signals, not ranges: filling an empty list with "abc" is expected to give
// three insertions of one row each.
struct DiffCase {
    std::string before, after;
    int inserted, removed, moved;
};
// GoogleTest finds this by argument-dependent lookup and prints the two lists in a failure instead
// of the raw bytes of the struct.
void PrintTo(const DiffCase& c, std::ostream* os) { *os << '"' << c.before << "\" to \"" << c.after << '"'; }

class KeyedDiff : public testing::TestWithParam<DiffCase> {
protected:
    void SetUp() override { vqtest::offscreenQtApp(); }
};

TEST_P(KeyedDiff, ReachesTheWantedRowsWithRowSignalsOnly) {
    const DiffCase& c = GetParam();
    KeyedListModel model({"key", "value"});
    model.setRows(rows(c.before));
    // Attached after the first setRows(), so that the signals of the initial fill are not counted.
    Watch watch(model);
    QSignalSpy count(&model, &KeyedListModel::countChanged);
    model.setRows(rows(c.after));
    EXPECT_EQ(keys(model), c.after);
    EXPECT_EQ(watch.inserted.count(), c.inserted);
    EXPECT_EQ(watch.removed.count(), c.removed);
    EXPECT_EQ(watch.moved.count(), c.moved);
    EXPECT_EQ(watch.changed.count(), 0) << "no value changed";
    EXPECT_EQ(watch.reset.count(), 0);
    EXPECT_EQ(watch.layout.count(), 0);
    // countChanged follows the size, not the row signals: "" to "abc" inserts three rows but
    // announces once, while "abc" to "xyz" replaces every row and announces nothing.
    EXPECT_EQ(count.count(), c.before.size() == c.after.size() ? 0 : 1);
    // The values must travel with their key; a move that reordered only the keys would show here.
    for (int i = 0; i < model.count(); ++i) EXPECT_EQ(model.value(i, "key").toString(), model.keyAt(i));
}

// The counts expect few moves: "cab" takes one, c to the front, and reversing four rows takes
// three because one can stay put. "abc" to "bxa" mixes all kinds: c goes, x comes, and one move
// swaps a and b.
INSTANTIATE_TEST_SUITE_P(Cases, KeyedDiff,
                         testing::Values(DiffCase{"", "abc", 3, 0, 0}, DiffCase{"abc", "", 0, 3, 0},
                                         DiffCase{"abc", "abc", 0, 0, 0}, DiffCase{"abc", "xabc", 1, 0, 0},
                                         DiffCase{"abc", "abxc", 1, 0, 0}, DiffCase{"abc", "ac", 0, 1, 0},
                                         DiffCase{"abc", "cab", 0, 0, 1}, DiffCase{"abcd", "dcba", 0, 0, 3},
                                         DiffCase{"abc", "xyz", 3, 3, 0}, DiffCase{"abc", "bxa", 1, 1, 1}),
                         [](const testing::TestParamInfo<DiffCase>& i) {
                             // A test name may not have an empty part here, so an empty list is
                             // spelled out, as in "none_to_abc".
                             return (i.param.before.empty() ? "none" : i.param.before) + "_to_" +
                                    (i.param.after.empty() ? "none" : i.param.after);
                         });

TEST(KeyedListModel, AChangedValueIsOneRowsDataChangedNamingOnlyItsRole) {
    vqtest::offscreenQtApp();
    KeyedListModel model({"key", "value"});
    model.setRows(rows("abc", 1));
    Watch watch(model);
    auto next = rows("abc", 1);
    // Changes the second value of row b alone; the keys and their order stay the same, so no row
    // may be inserted, removed or moved.
    next[1].values[1] = 2;
    model.setRows(next);
    ASSERT_EQ(watch.changed.count(), 1);
    EXPECT_EQ(watch.changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(watch.changed[0][1].value<QModelIndex>().row(), 1);
    // The roles are numbered from Qt::UserRole + 1 in the order given to the constructor, which
    // makes "value" the second.
    EXPECT_EQ(watch.changed[0][2].value<QList<int>>(), QList<int>{Qt::UserRole + 2});
    EXPECT_EQ(model.value(1, "value").toInt(), 2);
    EXPECT_EQ(watch.inserted.count() + watch.removed.count() + watch.moved.count() + watch.reset.count(), 0);
    // A repeated key is kept once, at its first place.
    model.setRows(rows("abca", 2));
    // The final a is dropped, leaving three rows and not four.
    EXPECT_EQ(keys(model), "abc");
}

}  // namespace
