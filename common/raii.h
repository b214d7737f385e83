// Small owners for Win32 and COM resources, so that every Close/Release/Free
// stands in one place.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <utility>

namespace kelp {

template <typename T, typename Traits>
class Owner {
public:
    Owner() = default;
    explicit Owner(T v) : v_(v) {}
    ~Owner() { reset(); }
    Owner(Owner&& o) noexcept : v_(o.release()) {}
    Owner& operator=(Owner&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    T get() const { return v_; }
    explicit operator bool() const { return Traits::valid(v_); }
    T release() { return std::exchange(v_, Traits::none()); }
    void reset(T v = Traits::none()) {
        if (Traits::valid(v_)) Traits::close(v_);
        v_ = v;
    }
    T* out() {
        reset();
        return &v_;
    }

private:
    T v_ = Traits::none();
};

struct HandleTraits {
    static HANDLE none() { return INVALID_HANDLE_VALUE; }
    static bool valid(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { CloseHandle(h); }
};
struct FindTraits {
    static HANDLE none() { return INVALID_HANDLE_VALUE; }
    static bool valid(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { FindClose(h); }
};
struct ModuleTraits {
    static HMODULE none() { return nullptr; }
    static bool valid(HMODULE h) { return h != nullptr; }
    static void close(HMODULE h) { FreeLibrary(h); }
};
struct KeyTraits {
    static HKEY none() { return nullptr; }
    static bool valid(HKEY h) { return h != nullptr; }
    static void close(HKEY h) { RegCloseKey(h); }
};
struct BstrTraits {
    static BSTR none() { return nullptr; }
    static bool valid(BSTR b) { return b != nullptr; }
    static void close(BSTR b) { SysFreeString(b); }
};

typedef Owner<HANDLE, HandleTraits> UniqueHandle;
typedef Owner<HANDLE, FindTraits> UniqueFind;
typedef Owner<HMODULE, ModuleTraits> UniqueModule;
typedef Owner<HKEY, KeyTraits> UniqueKey;
typedef Owner<BSTR, BstrTraits> UniqueBstr;

// --- Windows, GDI objects, icons and system-allocated text ----------------
struct WindowTraits {
    static HWND none() { return nullptr; }
    static bool valid(HWND h) { return h != nullptr; }
    static void close(HWND h) { DestroyWindow(h); }
};
struct FontTraits {
    static HFONT none() { return nullptr; }
    static bool valid(HFONT h) { return h != nullptr; }
    static void close(HFONT h) { DeleteObject(h); }
};
struct IconTraits {
    static HICON none() { return nullptr; }
    static bool valid(HICON h) { return h != nullptr; }
    static void close(HICON h) { DestroyIcon(h); }
};
struct LocalTraits {
    static HLOCAL none() { return nullptr; }
    static bool valid(HLOCAL h) { return h != nullptr; }
    static void close(HLOCAL h) { LocalFree(h); }
};

// A window is destroyed on the thread that created it: its owner must live
// and die there too.
typedef Owner<HWND, WindowTraits> UniqueWindow;
typedef Owner<HFONT, FontTraits> UniqueFont;
typedef Owner<HICON, IconTraits> UniqueIcon;
typedef Owner<HLOCAL, LocalTraits> UniqueLocal;

// The screen's device context, released when the owner goes.
class ScreenDC {
public:
    ScreenDC() : dc_(GetDC(nullptr)) {}
    ~ScreenDC() {
        if (dc_) ReleaseDC(nullptr, dc_);
    }
    ScreenDC(const ScreenDC&) = delete;
    ScreenDC& operator=(const ScreenDC&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};
// --- end of windows, GDI objects, icons and system-allocated text ---------

// A reference-counted interface pointer.
template <typename I>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(I* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { reset(); }
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    I* get() const { return p_; }
    I* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    I** out() {
        reset();
        return &p_;
    }
    void** outv() { return reinterpret_cast<void**>(out()); }
    I* detach() { return std::exchange(p_, nullptr); }

private:
    I* p_ = nullptr;
};

} // namespace kelp
