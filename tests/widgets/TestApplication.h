#pragma once

#include <functional>

// The test program's application object, made once; widgets live on the offscreen platform
// unless QT_QPA_PLATFORM names another.
void EnsureApplication();

// Runs the event loop until done() holds; false after a generous bound.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000);
