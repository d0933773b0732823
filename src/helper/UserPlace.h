#pragma once

// At most UserHelpers helpers of one user run at a time (per network namespace). Each holds,
// for its life, a listening socket on one of UserPlaces abstract names of its user. Abstract
// names have no owner, so another user may hold some of them: a name's holder is asked who it
// is, and only holders of our own user count.
constexpr int UserHelpers = 16;
constexpr int UserPlaces = 256;

// Takes a place, before the sandbox: 0 with place the socket that holds it, EUSERS when
// UserHelpers of our user hold places already (or every name is held), else why it failed.
int TakeUserPlace(int& place);
