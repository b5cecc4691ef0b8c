// Loading the module on POSIX systems.
#include "module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "platform_shared.h"

namespace qtv_tool {

std::string program_folder() {
    char path[4096];
    const ssize_t size = readlink("/proc/self/exe", path, sizeof path);
    return size > 0 ? folder_of(std::string(path, static_cast<std::size_t>(size))) : std::string();
}

std::string default_module_path() {
    const std::string beside = program_folder() + "libQTV.so";
    if (exists(beside)) return beside;
    return program_folder() + "../lib/libQTV.so";
}

QTV_function load_qtv(const std::string& path) {
    // A bare file name would make dlopen search the library path; a path
    // given on the command line means that file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) throw std::runtime_error("cannot load module " + quoted(path) + ": " + dlerror());
    void* symbol = dlsym(module, "QTV");
    if (symbol == nullptr) throw std::runtime_error("module " + quoted(path) + " has no QTV");
    QTV_function function;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

}  // namespace qtv_tool
