#pragma once

// Sets or clears CAP_NET_RAW in the calling thread's effective capabilities; glibc has no
// wrapper that acts on one thread. Throws std::system_error.
void SetNetRawEffective(bool on);
