#include "core/util/KVUtilIpKey.h"

#include "core/log/KVLog.h"
#include "core/settings/KVSettings.h"
#include "platform/KVDataProtect.h"

#include <algorithm>
#include <strings.h>

namespace {

constexpr size_t KV_IP_KEY_MAX = 4;

struct Item {
    std::string address;
    std::string keyPart;
};

// Items with an address part; an item without ":" is not one.
std::vector<Item> ItemsRead() {
    std::vector<Item> items;
    for (const std::string& text : KVUtilIpKeyListSplit(KVSettings::IpKeyGet())) {
        size_t colon = text.find(':');
        if (colon != std::string::npos)
            items.push_back({text.substr(0, colon), text.substr(colon + 1)});
    }
    return items;
}

bool SameAddress(const std::string& a, const std::string& b) {
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool Decrypts(const Item& item) {
    KVSecret clear;
    return KVDataUnprotect(item.keyPart, clear);
}

// Only entries this user can decrypt are written back: anything else may be a password in the clear.
void ItemsWrite(const std::vector<Item>& items) {
    std::string text;
    for (const Item& item : items)
        if (Decrypts(item))
            text += item.address + ":" + item.keyPart + ";";
    KVSettings::IpKey(text);
}

} // namespace

std::vector<std::string> KVUtilIpKeyListSplit(const std::string& text) {
    std::vector<std::string> items;
    std::string current;
    for (char c : text) {
        if (c == ';') {
            items.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return items;
}

bool KVUtilIpKeyGet(const std::string& address, KVSecret& key) {
    for (const Item& item : ItemsRead()) {
        if (!SameAddress(item.address, address))
            continue;
        return KVDataUnprotect(item.keyPart, key);
    }
    return false;
}

void KVUtilIpKeySet(const std::string& address, const KVSecret& password) {
    std::vector<Item> items = ItemsRead();
    // Lookups see the first entry of an address only.
    auto known = std::find_if(items.begin(), items.end(),
                              [&](const Item& item) { return SameAddress(item.address, address); });
    if (known != items.end() && Decrypts(*known))
        return;
    std::string keyPart;
    if (!KVDataProtect(password.View(), keyPart)) {
        KVLog(KV_LOG_ERROR, "KVUtilIpKeySet failed! KVDataProtect\n");
        return;
    }
    // The write drops unreadable entries anyway (one for this address would also hide the new
    // password); they go first, so a full store never gives up a readable entry for them.
    std::erase_if(items, [](const Item& item) { return !Decrypts(item); });
    while (items.size() >= KV_IP_KEY_MAX)
        items.erase(items.begin());
    items.push_back({address, keyPart});
    ItemsWrite(items);
}

void KVUtilIpKeyRemove(const std::string& address) {
    std::vector<Item> items = ItemsRead();
    std::erase_if(items, [&](const Item& item) { return SameAddress(item.address, address); });
    ItemsWrite(items);
}

bool KVUtilStringHexValidate(std::string_view text) {
    if (text.empty() || text.size() > 8)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

KVSecret KVUtilStringToUpper(std::string_view text) {
    KVSecret out(text);
    char* c = out.data();
    for (size_t i = 0; i < out.size(); ++i)
        if (c[i] >= 'a' && c[i] <= 'z')
            c[i] = static_cast<char>(c[i] - 'a' + 'A');
    return out;
}
