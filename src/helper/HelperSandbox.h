#pragma once

// The seccomp filter of zentrel-echo-helper's loop: from its installation on, the calling
// thread may make only the system calls that the loop needs, on the descriptors it names, and
// any other call kills the process. Installed once the raw socket is open and the
// capabilities are gone, so that neither needs a call that the loop does not.
//
// parent: the socket pair's end; raw: the raw ICMP socket; log: where the log goes.
// Returns 0, or the errno value of why the kernel refused the filter.
int InstallHelperSandbox(int parent, int raw, int log);
