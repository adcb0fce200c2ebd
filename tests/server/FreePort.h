#pragma once
// A TCP port on 127.0.0.1 that nothing listens on right now (the system's choice for port 0).
namespace kxtest {
int FreeLoopbackPort();
}  // namespace kxtest
