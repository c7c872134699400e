/*
 * Converts row values for the server tree and picks each row's template. Each converter accepts
 * only a QVariant holding exactly an unsigned int and returns an invalid QVariant for anything
 * else. The selector tells server rows from address rows by the class of the node's content.
 */
#include "ui/main/viewmodels/KVViewConnectionConverters.h"

#include "core/discovery/KVDiscoveryEntry.h"
#include "core/util/KVUtilNetwork.h"
#include "ui/main/viewmodels/KVViewModelConnection.h"

#include <QIcon>

namespace {

bool IsU32(const QVariant& value) {
    // The type must match exactly: an int or a 64-bit value gives false even when the number would
    // fit.
    return value.metaType().id() == QMetaType::UInt;
}

} // namespace

QVariant KVValueConverter::ConvertBack(const QVariant&) const {
    return {};
}

QString KVViewConnectionImageSelector::UriGet(uint32_t flags) {
    // No other flag bit changes the icon.
    return (flags & KV_SERVER_FLAG_ENCRYPTION) != 0 ? QStringLiteral(":/Assets/icon_hostname_enc.svg")
                                                    : QStringLiteral(":/Assets/icon_hostname.svg");
}

QVariant KVViewConnectionImageSelector::Convert(const QVariant& value) const {
    if (!IsU32(value))
        return {};
    return QIcon(UriGet(value.toUInt()));
}

QVariant KVViewConnectionIpConverter::Convert(const QVariant& value) const {
    if (!IsU32(value))
        return {};
    return QString::fromStdString(KVUtilNetIpAddressToText(value.toUInt()));
}

KVDataTemplate KVConnectionTreeViewItemSelector::SelectTemplateCore(QTreeWidgetItem* item) const {
    // A null item, or one not made as a tree-view node, gets the address template.
    const bool server = item != nullptr && item->type() == QTreeWidgetItem::UserType &&
                        qobject_cast<KVViewConnectionNode*>(static_cast<KVTreeViewNode*>(item)->Content());
    return server ? m_ConnectionNodeDataTemplate : m_ConnectionItemDataTemplate;
}
