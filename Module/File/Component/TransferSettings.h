#pragma once
// The file stack's transfer settings, read from the application settings file (config/AppConfig.ini).
#include <cstdint>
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

// The largest picture a download takes (avatars, icons, chat pictures), in MiB: a larger one, or a body
// that does not end, fails and leaves no file. Within 1 MiB and the image layer's 256 MiB.
constexpr const char16_t* kMaxPictureMiBName = u"FileTransfer.MaxPictureMiB";
constexpr int kDefaultMaxPictureMiB = 64;
constexpr int kMaxMaxPictureMiB = 256;
// The bound in bytes; the default (logged) for a value out of range or when there is no settings file.
std::uint64_t MaxPictureBytes();

// The IPv4 address the local file server listens on, in dotted form; empty (the default): every
// address of this computer.
constexpr const char16_t* kListenAddressName = u"FileTransfer.ListenAddress";
std::string ListenAddress();

}  // namespace TransferSettings
