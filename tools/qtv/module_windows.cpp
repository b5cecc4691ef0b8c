// Loading the module on Windows.
#include "module.h"

#include <windows.h>

#include <stdexcept>

#include "platform_shared.h"

namespace qtv_tool {

std::string program_folder() {
    char path[MAX_PATH];
    const DWORD size = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // GetModuleFileNameA returns the length without the ending zero, and 0 on failure, so the
    // string then handed to folder_of is empty.
    return folder_of(std::string(path, size));
}

std::string default_module_path() {
    const std::string beside = program_folder() + "QTV.dll";
    if (exists(beside)) return beside;
    // Returned without a check that it exists; a module missing from both places is reported by
    // load_qtv, with this path in the message.
    return program_folder() + "..\\lib\\QTV.dll";
}

QTV_function load_qtv(const std::string& path) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        throw std::runtime_error("cannot load module " + quoted(path) + " (error " + std::to_string(GetLastError()) + ")");
    }
    FARPROC symbol = GetProcAddress(module, "QTV");
    if (symbol == nullptr) throw std::runtime_error("module " + quoted(path) + " has no QTV");
    return reinterpret_cast<QTV_function>(reinterpret_cast<void*>(symbol));
}

}  // namespace qtv_tool
