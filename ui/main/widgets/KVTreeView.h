// A tree of nodes that carry a content object, shown through templates a selector picks per node:
// QTreeWidget with the node content, item templates and ItemInvoked of a XAML tree view.
#pragma once

#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <functional>
#include <memory>

class QObject;

// What a template made for one row (its bindings); lives as long as the row.
class KVDataTemplateComponent {
public:
    virtual ~KVDataTemplateComponent() = default;
};

class KVTreeViewNode;

// Fills a row from its node's content and keeps it up to date.
using KVDataTemplate = std::function<std::unique_ptr<KVDataTemplateComponent>(KVTreeViewNode* node)>;

class KVDataTemplateSelector {
public:
    virtual ~KVDataTemplateSelector() = default;
    virtual KVDataTemplate SelectTemplateCore(QTreeWidgetItem* item) const = 0;
};

class KVTreeViewNode : public QTreeWidgetItem {
public:
    explicit KVTreeViewNode(std::unique_ptr<QObject> content);
    ~KVTreeViewNode() override;

    QObject* Content() const { return m_Content.get(); }
    void TemplateComponentSet(std::unique_ptr<KVDataTemplateComponent> component);

private:
    std::unique_ptr<QObject> m_Content;
    // Destroyed before the content it binds to.
    std::unique_ptr<KVDataTemplateComponent> m_Component;
};

class KVTreeView : public QTreeWidget {
    Q_OBJECT

public:
    explicit KVTreeView(QWidget* parent = nullptr);

    // Applied to every node as it enters the tree; not owned.
    void ItemTemplateSelectorSet(const KVDataTemplateSelector* selector);

signals:
    // Enter or a double click on a row.
    void ItemInvoked(QTreeWidgetItem* item);

protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

private:
    void PrivateRealize(QTreeWidgetItem* item);

    const KVDataTemplateSelector* m_Selector = nullptr;
};
