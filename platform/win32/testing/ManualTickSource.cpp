/*
 * Installs itself as the tick source; Advance adds the time before it notifies, so woken loops
 * read the new value.
 */
#include "platform/win32/testing/ManualTickSource.h"

namespace win32 {

ManualTickSource::ManualTickSource(std::uint64_t startMs) : m_now(startMs) { SetTickSource(this); }

ManualTickSource::~ManualTickSource() { SetTickSource(nullptr); }

void ManualTickSource::Advance(std::uint64_t ms) {
    m_now += ms;
    NotifyTimeChanged();
}

}  // namespace win32
