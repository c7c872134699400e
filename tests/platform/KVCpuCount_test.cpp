// The CPUs this process may use: an affinity mask set by the test on a thread of its own, and control-group
// files laid out by the test below a folder that stands for the file system's root.
#include "platform/KVCpuCount.h"
#include "support/KVTestCpus.h"
#include "support/KVTestTempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct CpuMaxCase {
    const char* Text;
    unsigned Count;
};

const CpuMaxCase kCpuMaxCases[] = {
    {"max 100000\n", 0},
    {"200000 100000\n", 2},
    {"150000 100000\n", 2},
    {"50000 100000", 1},
    {"100000 100000", 1},
    {"1 1000000", 1},
    {"800000 100000\n", 8},
    {"", 0},
    {"\n", 0},
    {"100000", 0},
    {"max", 0},
    {"abc def", 0},
    {"0 100000", 0},
    {"-1 100000", 0},
    {"200000 0", 0},
    {"200000 -5", 0},
    {"200000 100000 1", 0},
    {"2e5 100000", 0},
    {"200000  100000", 0},
    {"max max", 0},
    {"99999999999999999999 1", 0},
};

TEST(KVCpuCount, CpuMaxTexts) {
    for (const CpuMaxCase& c : kCpuMaxCases)
        EXPECT_EQ(KVCpuMaxCount(c.Text), c.Count) << '"' << c.Text << '"';
}

// KVCpuCountUsable(root) on a thread whose affinity is the first count of the allowed CPUs.
unsigned UsableUnderMask(size_t count, const std::string& root) {
    unsigned usable = 0;
    EXPECT_TRUE(KVTestOnCpus(count, [&] { usable = KVCpuCountUsable(root); }));
    return usable;
}

TEST(KVCpuCount, TheAffinityMaskCounts) {
    const size_t allowed = KVTestCpusAllowed().size();
    ASSERT_GE(allowed, 1u);
    // No control-group files at all: the mask alone.
    KVTestTempDir empty;
    EXPECT_EQ(UsableUnderMask(1, empty.Path()), 1u);
    if (allowed >= 2) {
        EXPECT_EQ(UsableUnderMask(2, empty.Path()), 2u);
    }
    EXPECT_EQ(UsableUnderMask(allowed, empty.Path()), allowed);
    // The real files allow no more than the mask.
    EXPECT_EQ(UsableUnderMask(1, ""), 1u);
    EXPECT_GE(KVCpuCountUsable(), 1u);
    EXPECT_LE(KVCpuCountUsable(), allowed);
}

// The least quota from the process's group up to the top of the mounted hierarchy, in either version; a
// quota above the mask leaves the mask.
TEST(KVCpuCount, TheQuotaOfTheGroupOrOneAboveItCaps) {
    const unsigned allowed = static_cast<unsigned>(KVTestCpusAllowed().size());
    struct Case {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Files;
        unsigned Quota; // 0: none
    };
    const std::string v2Mount =
        "42 32 0:39 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw,nsdelegate\n";
    const std::string v2Group = "0::/app.slice/kv.service\n";
    const std::string v2 = "/sys/fs/cgroup/app.slice";
    // A container's view: its own group is the root of what is mounted, under a path with a blank.
    const std::string v1Mount =
        "33 32 0:30 /docker/k1 /sys/fs/cgroup/cpu\\040cpuacct rw,relatime - cgroup cgroup "
        "rw,cpu,cpuacct\n";
    const std::string v1Group = "4:cpu,cpuacct:/docker/k1\n2:memory:/other\n";
    const std::string v1 = "/sys/fs/cgroup/cpu cpuacct";
    const Case cases[] = {
        {"no mounts", {{"/proc/self/cgroup", v2Group}}, 0},
        {"v2, no limit anywhere",
         {{"/proc/self/mountinfo", v2Mount},
          {"/proc/self/cgroup", v2Group},
          {v2 + "/cpu.max", "max 100000\n"},
          {v2 + "/kv.service/cpu.max", "max 100000\n"}},
         0},
        {"v2, the group's own",
         {{"/proc/self/mountinfo", v2Mount},
          {"/proc/self/cgroup", v2Group},
          {v2 + "/kv.service/cpu.max", "150000 100000\n"}},
         2},
        {"v2, the parent's is less",
         {{"/proc/self/mountinfo", v2Mount},
          {"/proc/self/cgroup", v2Group},
          {v2 + "/cpu.max", "100000 100000\n"},
          {v2 + "/kv.service/cpu.max", "300000 100000\n"}},
         1},
        {"v2, a garbled file is no limit",
         {{"/proc/self/mountinfo", v2Mount},
          {"/proc/self/cgroup", v2Group},
          {v2 + "/kv.service/cpu.max", "garbage\n"}},
         0},
        {"v2, a group outside the mount",
         {{"/proc/self/mountinfo", "42 32 0:39 /lxc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
          {"/proc/self/cgroup", v2Group},
          {"/sys/fs/cgroup/cpu.max", "100000 100000\n"}},
         0},
        {"v2, a group above the namespace's root",
         {{"/proc/self/mountinfo", v2Mount},
          {"/proc/self/cgroup", "0::/../kv.service\n"},
          {"/sys/fs/cgroup/cpu.max", "100000 100000\n"}},
         0},
        {"v1 in a container",
         {{"/proc/self/mountinfo", v1Mount},
          {"/proc/self/cgroup", v1Group},
          {v1 + "/cpu.cfs_quota_us", "250000\n"},
          {v1 + "/cpu.cfs_period_us", "100000\n"}},
         3},
        {"v1, no quota",
         {{"/proc/self/mountinfo", v1Mount},
          {"/proc/self/cgroup", v1Group},
          {v1 + "/cpu.cfs_quota_us", "-1\n"},
          {v1 + "/cpu.cfs_period_us", "100000\n"}},
         0},
        // Mounts of the same hierarchy with other roots: only one that holds the group shows its quota.
        {"v2, a later mount holds the group",
         {{"/proc/self/mountinfo", "42 32 0:39 /lxc/c1 /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
                                   "57 32 0:39 /app.slice /run/kv/cgroup rw - cgroup2 cgroup2 rw\n"},
          {"/proc/self/cgroup", v2Group},
          {"/run/kv/cgroup/kv.service/cpu.max", "200000 100000\n"}},
         2},
        {"v2, of two mounts holding the group, the one showing more groups above it",
         {{"/proc/self/mountinfo",
           "57 32 0:39 /user.slice/app.slice /run/kv/cgroup rw - cgroup2 cgroup2 rw\n" + v2Mount},
          {"/proc/self/cgroup", "0::/user.slice/app.slice/kv.service\n"},
          {"/run/kv/cgroup/kv.service/cpu.max", "max 100000\n"},
          {"/sys/fs/cgroup/user.slice/cpu.max", "100000 100000\n"}},
         1},
        {"v1, a later cpu mount holds the group",
         {{"/proc/self/mountinfo",
           "33 32 0:30 /docker/k0 /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu,cpuacct\n"
           "58 32 0:30 /docker /run/kv/cpu rw - cgroup cgroup rw,cpu,cpuacct\n"},
          {"/proc/self/cgroup", v1Group},
          {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "100000\n"},
          {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"},
          {"/run/kv/cpu/k1/cpu.cfs_quota_us", "150000\n"},
          {"/run/kv/cpu/k1/cpu.cfs_period_us", "100000\n"}},
         2},
        {"both versions, the lesser",
         {{"/proc/self/mountinfo", v1Mount + v2Mount},
          {"/proc/self/cgroup", v1Group + v2Group},
          {v1 + "/cpu.cfs_quota_us", "250000\n"},
          {v1 + "/cpu.cfs_period_us", "100000\n"},
          {v2 + "/kv.service/cpu.max", "200000 100000\n"}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        KVTestTempDir root;
        for (const auto& [path, text] : c.Files) {
            const std::filesystem::path file = root.Path() + path;
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << text;
        }
        const unsigned want = c.Quota == 0 ? allowed : std::min(allowed, c.Quota);
        EXPECT_EQ(UsableUnderMask(allowed, root.Path()), want);
        // One CPU allowed is one, whatever the quota.
        EXPECT_EQ(UsableUnderMask(1, root.Path()), 1u);
    }
}

} // namespace
