#include "base/TlsTrust.h"

#include <mutex>

namespace {
std::mutex g_mutex;
TlsTrust g_trust;
}  // namespace

TlsTrust GetTlsTrust() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_trust;
}

void SetTlsTrust(const TlsTrust& trust) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_trust = trust;
}
