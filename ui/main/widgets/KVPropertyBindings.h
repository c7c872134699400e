// The refresh side of a page's binding object: refreshes kept under the property name they follow, run
// for one changed name, or all of them for an empty name (the "everything changed" notification).
#pragma once

#include <QString>

#include <functional>
#include <utility>
#include <vector>

class KVPropertyBindings {
public:
    void Add(const QString& name, std::function<void()> refresh) {
        m_Rows.emplace_back(name, std::move(refresh));
    }

    void Refresh(const QString& name) const {
        for (const auto& [rowName, refresh] : m_Rows) {
            if (name.isEmpty() || name == rowName)
                refresh();
        }
    }

private:
    std::vector<std::pair<QString, std::function<void()>>> m_Rows;
};
