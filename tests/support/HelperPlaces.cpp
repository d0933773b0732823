#include "support/HelperPlaces.h"

#include <cstddef>
#include <cstdio>

HelperPlace HelperPlaceName(uid_t user, int number) {
    HelperPlace place{};
    place.address.sun_family = AF_UNIX;
    // Abstract: a zero byte, then the name, which ends where the address does.
    const int length =
        std::snprintf(place.address.sun_path + 1, sizeof place.address.sun_path - 1,
                      "zentrel-echo-helper/%u/%d", static_cast<unsigned>(user), number);
    place.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    return place;
}
