// Changes the engine resource (type 10, id 1) that a loaded module carries,
// in place in its mapped image, while it lives, and puts the bytes back
// after: what the host deploys from and compares with stands for another
// build, or for an engine the loader refuses.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

class ChangedEngine {
public:
    ChangedEngine(HMODULE module, void (*change)(char*, size_t)) {
        HRSRC res = module ? FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(10)) : nullptr;
        data_ = res ? static_cast<char*>(LockResource(LoadResource(module, res))) : nullptr;
        size_ = res ? SizeofResource(module, res) : 0;
        if (!data_ || !VirtualProtect(data_, size_, PAGE_READWRITE, &protection_)) {
            data_ = nullptr;
            return;
        }
        saved_.assign(data_, size_);
        change(data_, size_);
    }
    ~ChangedEngine() {
        if (!data_) return;
        std::memcpy(data_, saved_.data(), size_);
        DWORD was;
        VirtualProtect(data_, size_, protection_, &was);
    }
    ChangedEngine(const ChangedEngine&) = delete;
    ChangedEngine& operator=(const ChangedEngine&) = delete;

    bool ok() const { return data_ != nullptr; }
    std::string bytes() const { return std::string(data_, size_); }

    // The changes the tests make.
    // Not a module: the loader refuses it.
    static void notamodule(char* bytes, size_t) { bytes[0] = bytes[1] = 'g'; }
    // A loadable module without interface1: the entry's name changed.
    static void withoutentry(char* bytes, size_t size) {
        const std::string name("interface1\0", 11);
        for (char* at = std::search(bytes, bytes + size, name.begin(), name.end()); at != bytes + size;
             at = std::search(at + 1, bytes + size, name.begin(), name.end()))
            at[9] = '9';
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    DWORD protection_ = 0;
    std::string saved_;
};
