// Text between the program and the Windows API: the program holds every
// argument and name as UTF-8, the system takes and gives UTF-16. Invalid
// input becomes U+FFFD either way, never a byte of the ANSI code page.
#pragma once

#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace quorlex {

inline std::wstring widen(const char* utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (n <= 1) return {};
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w.data(), n);
    w.resize(size_t(n - 1));
    return w;
}

inline std::wstring widen(const std::string& utf8) { return widen(utf8.c_str()); }

inline std::string narrow(const wchar_t* w, int len) {
    if (len <= 0) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, len, s.data(), n, nullptr, nullptr);
    return s;
}

inline std::string narrow(const std::wstring& w) { return narrow(w.c_str(), int(w.size())); }

}  // namespace quorlex
