#pragma once
// The file stack's transfer settings, read from the application settings file (config/AppConfig.ini).
#include <string>

namespace TransferSettings {

// Seconds a transfer's connection may stay silent (the HTTP engine's reads and writes, the file
// server's requests and blocks).
constexpr const char16_t* kIdleTimeoutName = u"FileTransfer.IdleTimeoutSeconds";
constexpr int kDefaultIdleTimeoutSeconds = 30;
constexpr int kMaxIdleTimeoutSeconds = 3600;

// The idle time-out, within 1 s to an hour; the default (logged) for a value out of range or when there
// is no settings file.
int IdleTimeoutSeconds();

// The IPv4 address the local file server listens on, in dotted form; empty (the default): every
// address of this computer.
constexpr const char16_t* kListenAddressName = u"FileTransfer.ListenAddress";
std::string ListenAddress();

}  // namespace TransferSettings
