// test-labels: ui
#include "support/KVUiTestApp.h"
#include "ui/settings/KVUiLabelledElementModel.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Builds a shared element with the label read as Latin-1 and the icon empty unless given; note
// that the constructor takes icon, label, index in that order.
KVUiLabelledElementPtr Item(const char* label, uint32_t index, const QString& icon = QString()) {
    return std::make_shared<KVUiLabelledElement>(icon, QString::fromLatin1(label), index);
}

// (label, index) of every row, as the model shows them.
std::vector<std::pair<std::string, uint32_t>> Rows(const QAbstractItemModel& model) {
    std::vector<std::pair<std::string, uint32_t>> rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        // Each row is read through the display role and KV_ROLE_ITEM_INDEX, so the comparison sees
        // what a view would see rather than the vector's own contents.
        rows.emplace_back(index.data(Qt::DisplayRole).toString().toStdString(),
                          index.data(KVUiLabelledElementModel::KV_ROLE_ITEM_INDEX).toUInt());
    }
    return rows;
}

// The model wraps a vector that already holds one item, and each step then changes the vector
// directly, never the model, so the rows can only match if the model follows the vector's change
// reports.
TEST(KVUiLabelledElementModel, FollowsEveryChangeOfTheVector) {
    auto items = std::make_shared<KVUiLabelledElementVector>();
    items->Append(Item("a", 7));
    KVUiLabelledElementModel model(items);
    // Fatal mode stops the test at the first inconsistent begin/end or row signal, so a badly
    // reported insert or removal fails here before any row comparison.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy changes(items.get(), &KVUiLabelledElementVector::VectorChanged);

    using Rows_t = std::vector<std::pair<std::string, uint32_t>>;
    const struct {
        const char* what;
        std::function<void()> change;
        Rows_t rows;
    } steps[] = {
        {"append", [&] { items->Append(Item("b", 3)); }, {{"a", 7}, {"b", 3}}},
        {"insert at 0", [&] { items->InsertAt(0, Item("c", 0)); }, {{"c", 0}, {"a", 7}, {"b", 3}}},
        {"insert at the end",
         [&] { items->InsertAt(3, Item("d", 1)); },
         {{"c", 0}, {"a", 7}, {"b", 3}, {"d", 1}}},
        {"insert past the end",
         [&] { items->InsertAt(9, Item("x", 9)); },
         {{"c", 0}, {"a", 7}, {"b", 3}, {"d", 1}}},
        {"remove in the middle", [&] { items->RemoveAt(1); }, {{"c", 0}, {"b", 3}, {"d", 1}}},
        {"remove past the end", [&] { items->RemoveAt(3); }, {{"c", 0}, {"b", 3}, {"d", 1}}},
        {"replace", [&] { items->SetAt(2, Item("e", 4)); }, {{"c", 0}, {"b", 3}, {"e", 4}}},
        {"clear", [&] { items->Clear(); }, {}},
        {"append after clear", [&] { items->Append(Item("f", 5)); }, {{"f", 5}}},
    };
    // The steps share one vector and model, so each expected row list assumes every earlier step
    // ran. Nine steps run and the two out-of-range ones emit no VectorChanged, which leaves the
    // spy at 7.
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(Rows(model), step.rows) << step.what;
        EXPECT_EQ(items->Size(), step.rows.size()) << step.what;
    }
    // Out-of-range changes report nothing.
    EXPECT_EQ(changes.count(), 7);
}

// A one-glyph icon string comes back as KV_ROLE_ICON_TEXT and also as a QIcon under
// DecorationRole. An empty icon string gives an invalid DecorationRole while the display role
// still gives the label.
TEST(KVUiLabelledElementModel, GlyphAsIconAndTextAndNoneForAnEmptyGlyph) {
    auto items = std::make_shared<KVUiLabelledElementVector>();
    items->Append(Item("Audio", 2, QString(QChar(0xE767))));
    items->Append(Item("plain", 0));
    KVUiLabelledElementModel model(items);
    EXPECT_EQ(model.index(0).data(KVUiLabelledElementModel::KV_ROLE_ICON_TEXT).toString(),
              QString(QChar(0xE767)));
    EXPECT_TRUE(model.index(0).data(Qt::DecorationRole).canConvert<QIcon>());
    EXPECT_TRUE(model.index(1).data(KVUiLabelledElementModel::KV_ROLE_ICON_TEXT).toString().isEmpty());
    EXPECT_FALSE(model.index(1).data(Qt::DecorationRole).isValid());
    EXPECT_EQ(model.index(1).data().toString(), "plain");
}

TEST(KVUiLabelledElementModel, ItemsWithTheSameLabelStayDistinct) {
    auto items = std::make_shared<KVUiLabelledElementVector>();
    KVUiLabelledElementPtr first = Item("same", 0);
    KVUiLabelledElementPtr second = Item("same", 1);
    items->Append(first);
    items->Append(second);
    QComboBox combo;
    auto* model = new KVUiLabelledElementModel(items, &combo);
    combo.setModel(model);
    // Starting at 99 proves that IndexOf wrote the row rather than leaving it.
    uint32_t row = 99;
    ASSERT_TRUE(items->IndexOf(second, row));
    EXPECT_EQ(row, 1u);
    // A freshly made item with the same label and index is not found, so lookup goes by the shared
    // pointer itself and not by its contents.
    EXPECT_FALSE(items->IndexOf(Item("same", 1), row));
    combo.setCurrentIndex(static_cast<int>(row));
    EXPECT_EQ(model->ItemAt(combo.currentIndex()), second);
    EXPECT_EQ(model->ItemAt(combo.currentIndex())->ItemIndexGet(), 1u);
    // A row past the end yields nullptr rather than failing.
    EXPECT_EQ(model->ItemAt(5), nullptr);
}

} // namespace
