#pragma once
// The records of the emoticon feature: what emoticon.db keeps, what the emoticon service answers, and
// the packages installed in the account's emoticon folder.
#include <Poco/LocalDateTime.h>

#include <cstdint>
#include <vector>

#include "base/CString.h"

// A version text the controller keeps: ids "Package" (the server's package list) and "Collection" (the
// user's collected emoticons).
struct EmoticonVersionEntry {
    CString Id;
    CString Version;
};

// One package of the server's list.
struct EmoticonPackageInfo {
    CString Id;
    CString Version;
    Poco::LocalDateTime CreationDate;
    std::int64_t Size = 0;
    CString Url;
};

// One collected emoticon. Version carries the file type the server sends as "type"; MineType the MIME type.
struct EmoticonCollection {
    CString Id;
    CString Version;
    CString Name;
    std::int64_t Size = 0;
    CString Digest;
    CString Url;
    CString MineType;
    bool isHighQuality = false;
    std::int64_t OrderId = 0;
};

// ---- replies and pushes of the emoticon service

struct EmoticonPackagesReply {
    int code = -1;
    CString Version;
    bool isNeedUpdate = false;
    std::vector<EmoticonPackageInfo> Packages;
};

struct EmoticonPackageReply {
    int code = -1;
    EmoticonPackageInfo Package;
};

struct EmoticonCollectionsReply {
    int code = -1;
    CString Version;
    CString Type;  // "all" fills All, "incr" fills Added and RemovedIds
    std::vector<EmoticonCollection> All;
    std::vector<EmoticonCollection> Added;
    std::vector<CString> RemovedIds;
};

struct EmoticonCollectRequest {
    bool isAdd = true;
    CString FileId;
    CString Type;
};

// status: 0 success, 1 time-out, 2 disconnected, 3 other failure, 4 error reply (errorCode, ErrorText).
struct EmoticonCollectResult {
    int status = 3;
    int errorCode = 0;
    CString ErrorText;
};

// The "doCollect" push.
struct EmoticonCollectEvent {
    CString Version;
    bool isAdd = false;
    std::vector<EmoticonCollection> Files;
};

// What the server lets the windows do with collections; the controller only holds it.
struct EmoticonCollectSettings {
    int enabled = 1;
    int maxCount = 50;
};

// ---- installed packages (one folder of the emoticon folder each)

struct EmoticonItem {
    CString Id;
    CString PackageId;
    CString Content;
    int Order = 0;
    CString Src;           // package folder + the item's "src"
    CString ThumbnailSrc;  // package folder + the item's "thumbnailSrc"
};

struct LocalEmoticonPackage {
    CString Id;
    CString Version;
    int Order = 0;
    CString PanelIcon;  // package folder + "panel_small.png"
    std::vector<EmoticonItem> Items;  // by Order
};

struct EmoticonUpdateResult {
    int code = -1;
    CString Version;  // the server's package-list version (code 0)
    std::vector<LocalEmoticonPackage> Packages;  // by Order
};

struct EmoticonPackagesRequest {
    CString Version;
    std::vector<LocalEmoticonPackage> Packages;
};
