// The application's classes by their runtime class name ("korvantisAppUWP.<class>"), for whatever must
// create one by name (the settings shell's sub-pages).
#pragma once

#include <QObject>

#include <cstdint>
#include <memory>
#include <string_view>

class QWidget;

inline constexpr int32_t KV_CLASS_E_CLASSNOTAVAILABLE = static_cast<int32_t>(0x80040111);

class KVActivationFactory {
public:
    virtual ~KVActivationFactory() = default;
    // A new object of the class; widgets get the parent, other objects have none.
    virtual QObject* ActivateInstance(QWidget* parent) const = 0;
};

// Which class of the application a type name stands for, for tools that look at bindable members.
class KVXamlMetaDataProvider : public QObject {
    Q_OBJECT

public:
    // Null for a name the application does not know.
    static const QMetaObject* MetaObjectGet(std::string_view name);
};

// 0 with a new factory when the name is exactly one of the application's classes (case and length
// count), else KV_CLASS_E_CLASSNOTAVAILABLE and no factory.
int32_t DllGetActivationFactory(std::string_view name, std::unique_ptr<KVActivationFactory>& factory);
