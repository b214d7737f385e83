// Saves what a window shows on the screen as a BMP file, for a person to
// look at later.
#pragma once

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

// Copies the window's screen area into a 24-bit BMP at path. Returns false
// when nothing could be captured.
inline bool savescreenshot(HWND window, const std::string& path) {
    RECT r;
    if (!GetWindowRect(window, &r)) return false;
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    bool ok = BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY) != 0;
    GdiFlush();
    DWORD stride = ((w * 3 + 3) & ~3u), size = stride * h;
    if (ok) {
        BITMAPFILEHEADER fh = {};
        fh.bfType = 0x4D42;
        fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
        fh.bfSize = fh.bfOffBits + size;
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(&fh), sizeof fh);
        f.write(reinterpret_cast<const char*>(&bi.bmiHeader), sizeof bi.bmiHeader);
        f.write(static_cast<const char*>(bits), size);
        ok = f.good();
    }
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

// The build tree's folder for test artifacts (next to bin/), created on use.
inline std::string artifactfolder() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    s = s.substr(0, s.find_last_of('\\'));         // ...\bin
    s = s.substr(0, s.find_last_of('\\') + 1) + "artifacts\\";
    CreateDirectoryA(s.c_str(), nullptr);
    return s;
}
