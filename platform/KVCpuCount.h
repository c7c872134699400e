// How many CPUs this process may use: the CPUs of the calling thread's affinity mask, and no more than the
// CPU quota of its control group allows where one is set, on its own group or on one above it (cgroup v2
// cpu.max; v1 cpu.cfs_quota_us over cpu.cfs_period_us). std::thread::hardware_concurrency counts the
// machine's online CPUs, whatever a container or an affinity mask leaves this process.
#pragma once

#include <string>
#include <string_view>

// At least 1.
unsigned KVCpuCountUsable();
// The same, reading /proc and the control-group files below root ("" for the real ones).
unsigned KVCpuCountUsable(const std::string& root);
// The CPUs a cpu.max text allows, its quota over its period rounded up; 0 for none ("max", or a text that is
// no quota and period).
unsigned KVCpuMaxCount(std::string_view text);
