#pragma once
// The binary interface of 7-Zip's archive library as Debian ships it for Linux (/usr/lib/p7zip/7z.so):
// COM-style interfaces whose IUnknown has no virtual destructor (slot 3 of a handler is Open), a 4-byte
// wchar_t, 32-bit HRESULT and PROPID, and BSTRs allocated with malloc behind a 4-byte byte count.
// Declared here in our own namespace so that nothing of ours can collide with the names the library
// exports. Only the slots up to the last one we call or answer need to be right, but every interface
// is declared whole so the layout reads like the engine's.
#include <cstdint>
#include <cstring>

namespace SevenZip {

static_assert(sizeof(wchar_t) == 4, "the engine's wide characters are UTF-32");

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using PROPID = std::uint32_t;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using BSTR = wchar_t*;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline bool Failed(HRESULT hr) { return hr < 0; }
// The engine's own mapping of an OS error number (HRESULT_FROM_WIN32 applied to errno).
inline HRESULT HResultFromErrno(int err) {
    return err <= 0 ? E_FAIL : static_cast<HRESULT>((static_cast<std::uint32_t>(err) & 0xFFFFu) | 0x80070000u);
}

struct FILETIME {
    std::uint32_t dwLowDateTime;
    std::uint32_t dwHighDateTime;
};

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_UI8 = 21,
    VT_FILETIME = 64,
};
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct PROPVARIANT {
    VARTYPE vt;
    std::uint16_t wReserved1;
    std::uint16_t wReserved2;
    std::uint16_t wReserved3;
    union {
        std::uint8_t bVal;
        std::uint16_t uiVal;
        std::uint32_t ulVal;
        std::uint64_t uhVal;
        VARIANT_BOOL boolVal;
        std::int32_t scode;
        FILETIME filetime;
        BSTR bstrVal;
    };
};
static_assert(sizeof(PROPVARIANT) == 16);

// Item properties (the engine's numbering).
enum : PROPID {
    kpidPath = 3,
    kpidIsDir = 6,
    kpidSize = 7,
    kpidAttrib = 9,
    kpidCTime = 10,
    kpidATime = 11,
    kpidMTime = 12,
    kpidIsAnti = 21,
    kpidPosixAttrib = 53,  // st_mode, where the format keeps one (tar) and kpidAttrib does not carry it
};

// Windows attribute bits as the engine carries them; on Unix the high 16 bits hold st_mode when
// kFileAttributeUnixExtension is set.
constexpr std::uint32_t kFileAttributeReadOnly = 0x1;
constexpr std::uint32_t kFileAttributeDirectory = 0x10;
constexpr std::uint32_t kFileAttributeArchive = 0x20;
constexpr std::uint32_t kFileAttributeNormal = 0x80;
constexpr std::uint32_t kFileAttributeUnixExtension = 0x8000;

// 23170F69-40C1-278A-0000-000yy0zz0000
constexpr GUID MakeInterfaceId(std::uint8_t yy, std::uint8_t zz) {
    return GUID{0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, yy, 0x00, zz, 0x00, 0x00}};
}
// 23170F69-40C1-278A-1000-000110xx0000
constexpr GUID MakeHandlerClassId(std::uint8_t xx) {
    return GUID{0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, xx, 0x00, 0x00}};
}

struct IUnknown {
    static constexpr GUID kIid{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

struct ISequentialInStream : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid = MakeInterfaceId(0x03, 0x01);
    // A short read is allowed; 0 bytes with S_OK is the end.
    virtual HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processedSize) = 0;
};

struct ISequentialOutStream : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid = MakeInterfaceId(0x03, 0x02);
    virtual HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processedSize) = 0;
};

struct IInStream : ISequentialInStream {
    using Parent = ISequentialInStream;
    static constexpr GUID kIid = MakeInterfaceId(0x03, 0x03);
    virtual HRESULT Seek(std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) = 0;
};

struct IOutStream : ISequentialOutStream {
    using Parent = ISequentialOutStream;
    static constexpr GUID kIid = MakeInterfaceId(0x03, 0x04);
    virtual HRESULT Seek(std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) = 0;
    virtual HRESULT SetSize(std::uint64_t newSize) = 0;
};

struct IStreamGetSize : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid = MakeInterfaceId(0x03, 0x06);
    virtual HRESULT GetSize(std::uint64_t* size) = 0;
};

struct ICompressProgressInfo : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid = MakeInterfaceId(0x04, 0x04);
    virtual HRESULT SetRatioInfo(const std::uint64_t* inSize, const std::uint64_t* outSize) = 0;
};

struct IProgress : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid = MakeInterfaceId(0x00, 0x05);
    virtual HRESULT SetTotal(std::uint64_t total) = 0;
    virtual HRESULT SetCompleted(const std::uint64_t* completeValue) = 0;
};

struct ICryptoGetTextPassword : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid = MakeInterfaceId(0x05, 0x10);
    virtual HRESULT CryptoGetTextPassword(BSTR* password) = 0;
};

struct ICryptoGetTextPassword2 : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid = MakeInterfaceId(0x05, 0x11);
    virtual HRESULT CryptoGetTextPassword2(std::int32_t* passwordIsDefined, BSTR* password) = 0;
};

struct ISetProperties : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid = MakeInterfaceId(0x06, 0x03);
    virtual HRESULT SetProperties(const wchar_t* const* names, const PROPVARIANT* values, std::uint32_t count) = 0;
};

struct IArchiveOpenCallback : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid = MakeInterfaceId(0x06, 0x10);
    virtual HRESULT SetTotal(const std::uint64_t* files, const std::uint64_t* bytes) = 0;
    virtual HRESULT SetCompleted(const std::uint64_t* files, const std::uint64_t* bytes) = 0;
};

struct IArchiveExtractCallback : IProgress {
    using Parent = IProgress;
    static constexpr GUID kIid = MakeInterfaceId(0x06, 0x20);
    // askExtractMode: 0 extract, 1 test, 2 skip.
    virtual HRESULT GetStream(std::uint32_t index, ISequentialOutStream** outStream, std::int32_t askExtractMode) = 0;
    virtual HRESULT PrepareOperation(std::int32_t askExtractMode) = 0;
    // opRes: 0 ok, anything else a failure of that item (unsupported method, data or CRC error, ...).
    virtual HRESULT SetOperationResult(std::int32_t opRes) = 0;
};

struct IArchiveUpdateCallback : IProgress {
    using Parent = IProgress;
    static constexpr GUID kIid = MakeInterfaceId(0x06, 0x80);
    virtual HRESULT GetUpdateItemInfo(std::uint32_t index, std::int32_t* newData, std::int32_t* newProps,
                                      std::uint32_t* indexInArchive) = 0;
    virtual HRESULT GetProperty(std::uint32_t index, PROPID propId, PROPVARIANT* value) = 0;
    virtual HRESULT GetStream(std::uint32_t index, ISequentialInStream** inStream) = 0;
    virtual HRESULT SetOperationResult(std::int32_t operationResult) = 0;
};

struct IInArchive : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid = MakeInterfaceId(0x06, 0x60);
    virtual HRESULT Open(IInStream* stream, const std::uint64_t* maxCheckStartPosition,
                         IArchiveOpenCallback* openCallback) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetNumberOfItems(std::uint32_t* numItems) = 0;
    virtual HRESULT GetProperty(std::uint32_t index, PROPID propId, PROPVARIANT* value) = 0;
    // indices == null with numItems == 0xFFFFFFFF: every item.
    virtual HRESULT Extract(const std::uint32_t* indices, std::uint32_t numItems, std::int32_t testMode,
                            IArchiveExtractCallback* extractCallback) = 0;
    virtual HRESULT GetArchiveProperty(PROPID propId, PROPVARIANT* value) = 0;
    virtual HRESULT GetNumberOfProperties(std::uint32_t* numProps) = 0;
    virtual HRESULT GetPropertyInfo(std::uint32_t index, BSTR* name, PROPID* propId, VARTYPE* varType) = 0;
    virtual HRESULT GetNumberOfArchiveProperties(std::uint32_t* numProps) = 0;
    virtual HRESULT GetArchivePropertyInfo(std::uint32_t index, BSTR* name, PROPID* propId, VARTYPE* varType) = 0;
};

struct IOutArchive : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid = MakeInterfaceId(0x06, 0xA0);
    virtual HRESULT UpdateItems(ISequentialOutStream* outStream, std::uint32_t numItems,
                                IArchiveUpdateCallback* updateCallback) = 0;
    virtual HRESULT GetFileTimeType(std::uint32_t* type) = 0;
};

// The library's one entry point, exported as "CreateObject".
using CreateObjectFunc = HRESULT (*)(const GUID* classId, const GUID* interfaceId, void** outObject);

}  // namespace SevenZip
