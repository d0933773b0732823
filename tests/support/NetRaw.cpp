/*
 * Reads the calling thread's capability sets, changes one bit in the effective set and writes
 * everything back, so the other capabilities stay as they were.
 */
#include "support/NetRaw.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

void SetNetRawEffective(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        throw std::system_error(errno, std::generic_category(), "capget");
    }
    // Each set spans two 32-bit words; CAP_NET_RAW is number 13, so word 0, bit 13.
    auto& effective = data[CAP_TO_INDEX(CAP_NET_RAW)].effective;
    effective = on ? effective | CAP_TO_MASK(CAP_NET_RAW) : effective & ~CAP_TO_MASK(CAP_NET_RAW);
    if (syscall(SYS_capset, &header, data) != 0) {
        throw std::system_error(errno, std::generic_category(), "capset");
    }
}
