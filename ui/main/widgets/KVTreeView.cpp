/*
 * Gives each node that enters the view a template component: rowsInserted visits every new row and
 * the children it was built with, asks the selector for a template for each node and stores what
 * that template returns on the node. The selector has to be set before rows are inserted, because
 * rows already in the tree are not visited again when it changes.
 */
#include "ui/main/widgets/KVTreeView.h"

#include <QObject>

KVTreeViewNode::KVTreeViewNode(std::unique_ptr<QObject> content)
    : QTreeWidgetItem(UserType), m_Content(std::move(content)) {}

KVTreeViewNode::~KVTreeViewNode() {
    // Dropping the component in the body runs it before any member or base destructor, while the
    // node and its content are still whole.
    m_Component.reset();
}

void KVTreeViewNode::TemplateComponentSet(std::unique_ptr<KVDataTemplateComponent> component) {
    m_Component = std::move(component);
}

KVTreeView::KVTreeView(QWidget* parent) : QTreeWidget(parent) {
    // itemActivated alone: with itemClicked as well a double click would invoke twice.
    connect(this, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { emit ItemInvoked(item); });
}

void KVTreeView::ItemTemplateSelectorSet(const KVDataTemplateSelector* selector) {
    m_Selector = selector;
}

void KVTreeView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QTreeWidget::rowsInserted(parent, start, end);
    for (int row = start; row <= end; ++row)
        PrivateRealize(itemFromIndex(model()->index(row, 0, parent)));
}

void KVTreeView::PrivateRealize(QTreeWidgetItem* item) {
    if (item == nullptr || m_Selector == nullptr)
        return;
    // Items of type UserType are taken to be KVTreeViewNode, the type its constructor gives; other
    // items are only walked for their children.
    if (item->type() == QTreeWidgetItem::UserType) {
        auto* node = static_cast<KVTreeViewNode*>(item);
        // An empty template leaves the node without a component.
        if (KVDataTemplate chosen = m_Selector->SelectTemplateCore(item))
            node->TemplateComponentSet(chosen(node));
    }
    // A node enters with the children it was built with.
    for (int i = 0; i < item->childCount(); ++i)
        PrivateRealize(item->child(i));
}
