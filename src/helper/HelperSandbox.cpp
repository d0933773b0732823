#include "helper/HelperSandbox.h"

#include <seccomp.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <cerrno>
#include <initializer_list>
#include <memory>

namespace {

struct ContextReleaser {
    void operator()(scmp_filter_ctx context) const { seccomp_release(context); }
};
using Context = std::unique_ptr<void, ContextReleaser>;

// Argument number argument equal to value; every field given, where libseccomp's SCMP_An
// leaves the second datum to the compiler.
scmp_arg_cmp Equals(unsigned argument, scmp_datum_t value) {
    return scmp_arg_cmp{argument, SCMP_CMP_EQ, value, 0};
}

// libseccomp's calls return 0 or a negated errno value.
int Allow(const Context& context, int call, std::initializer_list<scmp_arg_cmp> arguments = {}) {
    return seccomp_rule_add_array(context.get(), SCMP_ACT_ALLOW, call,
                                  static_cast<unsigned>(arguments.size()), arguments.begin());
}

// Each on one of the loop's descriptors alone.
int AllowOn(const Context& context, int call, std::initializer_list<int> descriptors) {
    for (const int fd : descriptors) {
        if (const int failed = Allow(context, call, {Equals(0, static_cast<scmp_datum_t>(fd))});
            failed != 0) {
            return failed;
        }
    }
    return 0;
}

}  // namespace

int InstallHelperSandbox(int parent, int raw, int log) {
    const Context context(seccomp_init(SCMP_ACT_KILL_PROCESS));
    if (!context) {
        return ENOMEM;
    }
    // Memory may be had, but never made executable.
    const scmp_arg_cmp notExecutable = SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0);
    int failed = 0;
    const auto add = [&failed](int result) {
        if (failed == 0) {
            failed = result;
        }
    };
    // Waiting, reading and telling the parent; sending requests, reading the host's answers
    // and moving the kernel filter on the raw socket, which follows the requests outstanding;
    // the log, which may be a socket (and standard error, where the sanitizers of test builds
    // report). The kernel resumes a wait that a stop interrupted through restart_syscall.
    add(Allow(context, SCMP_SYS(poll)));
    add(Allow(context, SCMP_SYS(ppoll)));
    add(Allow(context, SCMP_SYS(restart_syscall)));
    add(AllowOn(context, SCMP_SYS(recvfrom), {parent, raw}));
    add(AllowOn(context, SCMP_SYS(sendto), {parent, raw, log}));
    add(Allow(context, SCMP_SYS(setsockopt),
              {Equals(0, static_cast<scmp_datum_t>(raw)), Equals(1, SOL_SOCKET),
               Equals(2, SO_ATTACH_FILTER)}));
    add(AllowOn(context, SCMP_SYS(write), {log, 2}));
    // The clock, when the vDSO does not answer; the short yield of a spin; the random
    // numbers that requests carry on the wire.
    add(Allow(context, SCMP_SYS(clock_gettime)));
    add(Allow(context, SCMP_SYS(sched_yield)));
    add(Allow(context, SCMP_SYS(getrandom), {Equals(2, 0)}));
    // The allocator, for the log's and refusals' texts.
    add(Allow(context, SCMP_SYS(brk)));
    add(Allow(context, SCMP_SYS(mmap), {notExecutable}));
    add(Allow(context, SCMP_SYS(mprotect), {notExecutable}));
    add(Allow(context, SCMP_SYS(munmap)));
    add(Allow(context, SCMP_SYS(madvise)));
    add(Allow(context, SCMP_SYS(futex)));
    // The end. No signal has a handler, so nothing returns from one.
    add(Allow(context, SCMP_SYS(exit_group)));
    add(Allow(context, SCMP_SYS(exit)));
    if (failed == 0) {
        failed = seccomp_load(context.get());
    }
    return -failed;
}
