#pragma once
// printf-style formatting with the Windows C run-time's conventions:
//  - in a wide format "%s" takes wide text and "%S" narrow text; in a narrow format the other way round;
//    "%hs" is always narrow, "%ls"/"%ws" always wide;
//  - "%I64d"/"%I64u"/"%I64x" (and "%lld") are 64-bit; "%d", "%u", "%x" and "%ld" are 32-bit;
//  - text crossing from narrow to wide (or back) goes through the ANSI code page (936).
// Arguments are typed (no C varargs), so a CString or std::u16string can be passed to "%s" directly, a
// missing argument formats as nothing and a mismatched one never reads foreign memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace fmtdetail {

struct Arg {
    enum class Kind : std::uint8_t { None, Int, UInt, Double, WStr, NStr, Ptr };
    Kind kind = Kind::None;
    bool is64 = false;  // the integer argument itself was wider than 32 bits
    union {
        std::int64_t i;
        std::uint64_t u;
        double d;
        const void* p;
    };
    std::size_t len = 0;  // strings: unit count, or npos when zero-terminated

    Arg() : i(0) {}
};

inline Arg WideArg(const char16_t* s, std::size_t n = std::u16string_view::npos) {
    Arg a;
    a.kind = Arg::Kind::WStr;
    a.p = s;
    a.len = n;
    return a;
}
inline Arg NarrowArg(const char* s, std::size_t n = std::string_view::npos) {
    Arg a;
    a.kind = Arg::Kind::NStr;
    a.p = s;
    a.len = n;
    return a;
}

template <class T>
Arg MakeArg(const T& v) {
    using D = std::decay_t<T>;
    Arg a;
    if constexpr (std::is_same_v<D, bool>) {
        a.kind = Arg::Kind::Int;
        a.i = v ? 1 : 0;
    } else if constexpr (std::is_enum_v<D>) {
        return MakeArg(static_cast<std::underlying_type_t<D>>(v));
    } else if constexpr (std::is_integral_v<D>) {
        if constexpr (std::is_signed_v<D>) {
            a.kind = Arg::Kind::Int;
            a.i = static_cast<std::int64_t>(v);
        } else {
            a.kind = Arg::Kind::UInt;
            a.u = static_cast<std::uint64_t>(v);
        }
        a.is64 = sizeof(D) > 4;
    } else if constexpr (std::is_floating_point_v<D>) {
        a.kind = Arg::Kind::Double;
        a.d = static_cast<double>(v);
    } else if constexpr (std::is_same_v<D, const char16_t*> || std::is_same_v<D, char16_t*>) {
        return WideArg(v);
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        return NarrowArg(v);
    } else if constexpr (std::is_same_v<D, std::u16string> || std::is_same_v<D, std::u16string_view>) {
        return WideArg(v.data(), v.size());
    } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
        return NarrowArg(v.data(), v.size());
    } else if constexpr (std::is_pointer_v<D> || std::is_same_v<D, std::nullptr_t>) {
        a.kind = Arg::Kind::Ptr;
        a.p = static_cast<const void*>(v);
        a.is64 = true;
    } else if constexpr (requires { v.GetString(); v.GetLength(); }) {
        // CString and friends
        return WideArg(v.GetString(), static_cast<std::size_t>(v.GetLength()));
    } else {
        static_assert(sizeof(D) == 0, "type cannot be formatted");
    }
    return a;
}

std::u16string FormatWide(const char16_t* fmt, const Arg* args, std::size_t count);
std::string FormatNarrow(const char* fmt, const Arg* args, std::size_t count);

}  // namespace fmtdetail

// Wide format, wide result.
template <class... A>
std::u16string FormatW(const char16_t* fmt, const A&... args) {
    const fmtdetail::Arg list[] = {fmtdetail::MakeArg(args)..., fmtdetail::Arg()};
    return fmtdetail::FormatWide(fmt, list, sizeof...(A));
}

// Narrow format, narrow result.
template <class... A>
std::string FormatA(const char* fmt, const A&... args) {
    const fmtdetail::Arg list[] = {fmtdetail::MakeArg(args)..., fmtdetail::Arg()};
    return fmtdetail::FormatNarrow(fmt, list, sizeof...(A));
}
