#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

// The abstract name of place number among the echo helpers of user, as the helper spells it.
struct HelperPlace {
    sockaddr_un address;
    socklen_t size;
};
HelperPlace HelperPlaceName(uid_t user, int number);
