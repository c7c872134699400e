// What the server tree's rows are made with: the template selector and the two value converters.
#pragma once

#include "ui/main/widgets/KVTreeView.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>

// A one-way value conversion for a row template.
class KVValueConverter : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // An invalid QVariant when the value is not of the type the converter takes.
    virtual QVariant Convert(const QVariant& value) const = 0;
    // Not supported: always an invalid QVariant.
    QVariant ConvertBack(const QVariant& value) const;
};

// Server flags (a u32) to the server's icon (a QIcon): the encrypted variant when 0x10 is set.
class KVViewConnectionImageSelector : public KVValueConverter {
    Q_OBJECT

public:
    explicit KVViewConnectionImageSelector(QObject* parent = nullptr) : KVValueConverter(parent) {}
    static QString UriGet(uint32_t flags);
    QVariant Convert(const QVariant& value) const override;
};

// An IPv4 address (a u32, host order) to its dotted text; empty when that fails.
class KVViewConnectionIpConverter : public KVValueConverter {
    Q_OBJECT

public:
    explicit KVViewConnectionIpConverter(QObject* parent = nullptr) : KVValueConverter(parent) {}
    QVariant Convert(const QVariant& value) const override;
};

// Server nodes get the server template, every other node the address template.
class KVConnectionTreeViewItemSelector : public QObject, public KVDataTemplateSelector {
    Q_OBJECT

public:
    explicit KVConnectionTreeViewItemSelector(QObject* parent = nullptr) : QObject(parent) {}

    const KVDataTemplate& ConnectionNodeDataTemplate() const { return m_ConnectionNodeDataTemplate; }
    void ConnectionNodeDataTemplateSet(KVDataTemplate value) {
        m_ConnectionNodeDataTemplate = std::move(value);
    }
    const KVDataTemplate& ConnectionItemDataTemplate() const { return m_ConnectionItemDataTemplate; }
    void ConnectionItemDataTemplateSet(KVDataTemplate value) {
        m_ConnectionItemDataTemplate = std::move(value);
    }

    KVDataTemplate SelectTemplateCore(QTreeWidgetItem* item) const override;

private:
    KVDataTemplate m_ConnectionNodeDataTemplate;
    KVDataTemplate m_ConnectionItemDataTemplate;
};
