// Loading the built module the way a host does: by path at run time, QTV
// resolved by name.  dlopen on POSIX systems, LoadLibrary on Windows, where
// the DLL sits beside the test program.
#ifndef QTV_TESTS_MODULE_LOADER_H
#define QTV_TESTS_MODULE_LOADER_H

#include <cstring>
#include <string>

#include "qtv.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qtv_test {

#if defined(_WIN32)
using module_handle = HMODULE;

// QTV.dll in the directory of the running program.
inline std::string module_path() {
    char path[MAX_PATH];
    const DWORD size = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string directory(path, size);
    directory.erase(directory.find_last_of("\\/") + 1);
    return directory + "QTV.dll";
}

inline module_handle load_module() { return LoadLibraryA(module_path().c_str()); }
inline bool unload_module(module_handle module) { return FreeLibrary(module) != 0; }
inline void* find_symbol(module_handle module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}
inline std::string loader_error() { return "error " + std::to_string(GetLastError()); }
#else
using module_handle = void*;

inline std::string module_path() { return QTV_MODULE_PATH; }
inline module_handle load_module() { return dlopen(QTV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL); }
inline bool unload_module(module_handle module) { return dlclose(module) == 0; }
inline void* find_symbol(module_handle module, const char* name) { return dlsym(module, name); }
inline std::string loader_error() {
    const char* message = dlerror();
    return message != nullptr ? message : "";
}
#endif

inline QTV_function as_qtv(void* symbol) {
    QTV_function function = nullptr;
    static_assert(sizeof function == sizeof symbol, "function and object pointers differ in size");
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

// Owns one load of the module for its lifetime.
class loaded_module {
public:
    loaded_module() : handle_(load_module()) {}
    ~loaded_module() {
        if (handle_ != nullptr) unload_module(handle_);
    }
    loaded_module(const loaded_module&) = delete;
    loaded_module& operator=(const loaded_module&) = delete;

    module_handle handle() const { return handle_; }
    QTV_function qtv() const { return handle_ != nullptr ? as_qtv(find_symbol(handle_, "QTV")) : nullptr; }

private:
    module_handle handle_;
};

// The module's QTV, loaded once for a whole test program.
inline QTV_function module_qtv() {
    static const loaded_module module;
    return module.qtv();
}

}  // namespace qtv_test

#endif  // QTV_TESTS_MODULE_LOADER_H
