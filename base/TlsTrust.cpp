/*
 * Guards one process-wide setting with a mutex; readers get a copy, so later changes don't reach
 * them.
 */
#include "base/TlsTrust.h"

#include <mutex>

namespace {
std::mutex g_trustMutex;
TlsTrust g_trust;
}  // namespace

TlsTrust GetTlsTrust() {
    std::lock_guard<std::mutex> lock(g_trustMutex);
    return g_trust;
}

void SetTlsTrust(const TlsTrust& trust) {
    std::lock_guard<std::mutex> lock(g_trustMutex);
    g_trust = trust;
}
