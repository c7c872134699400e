#include "platform/KVCpuCount.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

std::optional<std::string> FileRead(const std::string& path) {
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (size_t from = 0;;) {
        const size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos)
            return parts;
        from = at + 1;
    }
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    return text;
}

std::optional<int64_t> Number(std::string_view text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// CPUs for quota microseconds in every period, rounded up; 0 for no limit.
unsigned QuotaCount(std::optional<int64_t> quota, std::optional<int64_t> period) {
    if (!quota || !period || *quota <= 0 || *period <= 0)
        return 0;
    const int64_t count = *quota / *period + (*quota % *period != 0 ? 1 : 0);
    return static_cast<unsigned>(std::min<int64_t>(count, UINT_MAX));
}

bool Contains(std::string_view list, std::string_view item) {
    const std::vector<std::string_view> items = Split(list, ',');
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Mount info escapes blanks and backslashes as three octal digits.
std::string Unescaped(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            int value = 0;
            if (std::from_chars(text.data() + i + 1, text.data() + i + 4, value, 8).ptr ==
                text.data() + i + 4) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The group's path below a mount's root ("" at the root itself); none when the mount does not show the group.
std::optional<std::string> Below(const std::string& group, const std::string& mountRoot) {
    const std::string base = mountRoot == "/" ? std::string() : mountRoot;
    if (group.compare(0, base.size(), base) != 0 || (group.size() > base.size() && group[base.size()] != '/'))
        return std::nullopt;
    return group.substr(base.size());
}

struct Mount {
    std::string Point;    // where
    std::string Relative; // the group's path below it
};

// Where the control-group hierarchy (version 2's, or version 1's that has the cpu controller) is mounted
// so that the group shows. Of several such mounts, the one whose root is highest, as it shows the most
// groups above this one; a mount of another part of the hierarchy shows none of its quotas.
std::optional<Mount> MountFind(const std::string& mountInfo, const std::string& group, bool version2) {
    std::optional<Mount> best;
    size_t bestRootSize = 0;
    std::istringstream lines(mountInfo);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string_view> fields = Split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4)
            continue;
        const std::string_view type = dash[1];
        const bool match = version2 ? type == "cgroup2" : type == "cgroup" && Contains(dash[3], "cpu");
        if (!match)
            continue;
        const std::string mountRoot = Unescaped(fields[3]);
        std::optional<std::string> relative = Below(group, mountRoot);
        if (relative && (!best || mountRoot.size() < bestRootSize)) {
            best = Mount{Unescaped(fields[4]), std::move(*relative)};
            bestRootSize = mountRoot.size();
        }
    }
    return best;
}

// The process's group in the hierarchy: version 2's "0::" line, or version 1's line naming the cpu
// controller.
std::optional<std::string> GroupFind(const std::string& groups, bool version2) {
    std::istringstream lines(groups);
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find(':');
        const size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
        const bool match =
            version2 ? line.compare(0, first, "0") == 0 && controllers.empty() : Contains(controllers, "cpu");
        if (match)
            return line.substr(second + 1);
    }
    return std::nullopt;
}

// The least CPU count the quotas allow, from the process's group up to the top of its mounted hierarchy;
// 0 for none.
unsigned HierarchyQuota(const std::string& root, const std::string& mountInfo, const std::string& groups,
                        bool version2) {
    const std::optional<std::string> group = GroupFind(groups, version2);
    if (!group)
        return 0;
    // A group above this namespace's root is not seen here.
    if (group->starts_with("/..") && (group->size() == 3 || (*group)[3] == '/'))
        return 0;
    std::optional<Mount> mount = MountFind(mountInfo, *group, version2);
    if (!mount)
        return 0;
    std::string& relative = mount->Relative;
    unsigned least = 0;
    for (;;) {
        const std::string dir = root + mount->Point + relative + "/";
        unsigned count = 0;
        if (version2) {
            if (const std::optional<std::string> text = FileRead(dir + "cpu.max"))
                count = KVCpuMaxCount(*text);
        } else {
            const std::optional<std::string> quota = FileRead(dir + "cpu.cfs_quota_us");
            const std::optional<std::string> period = FileRead(dir + "cpu.cfs_period_us");
            if (quota && period)
                count = QuotaCount(Number(Trimmed(*quota)), Number(Trimmed(*period)));
        }
        if (count != 0)
            least = least == 0 ? count : std::min(least, count);
        if (relative.empty() || relative == "/")
            return least;
        relative.erase(relative.rfind('/'));
    }
}

unsigned AffinityCount() {
    for (int cpus = 1024;; cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr)
            break;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        const int result = ::sched_getaffinity(0, size, set);
        // Too small a set for the kernel's CPU count is EINVAL: try a larger one.
        const bool tooSmall = result != 0 && errno == EINVAL;
        const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (result == 0)
            return static_cast<unsigned>(count);
        if (!tooSmall || cpus >= (1 << 20))
            break;
    }
    return std::thread::hardware_concurrency();
}

} // namespace

unsigned KVCpuMaxCount(std::string_view text) {
    const std::vector<std::string_view> fields = Split(Trimmed(text), ' ');
    if (fields.size() != 2 || fields[0] == "max")
        return 0;
    return QuotaCount(Number(fields[0]), Number(fields[1]));
}

unsigned KVCpuCountUsable(const std::string& root) {
    unsigned count = AffinityCount();
    const std::string mountInfo = FileRead(root + "/proc/self/mountinfo").value_or(std::string());
    const std::string groups = FileRead(root + "/proc/self/cgroup").value_or(std::string());
    for (const bool version2 : {true, false}) {
        const unsigned quota = HierarchyQuota(root, mountInfo, groups, version2);
        if (quota != 0)
            count = count == 0 ? quota : std::min(count, quota);
    }
    return std::max(count, 1u);
}

unsigned KVCpuCountUsable() {
    return KVCpuCountUsable(std::string());
}
