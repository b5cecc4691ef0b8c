#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qtv_tool {
namespace {

std::string folder_of(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

bool exists(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

}  // namespace

#if defined(_WIN32)

std::string program_folder() {
    char path[MAX_PATH];
    const DWORD size = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return folder_of(std::string(path, size));
}

std::string default_module_path() {
    const std::string beside = program_folder() + "QTV.dll";
    if (exists(beside)) return beside;
    return program_folder() + "..\\lib\\QTV.dll";
}

QTV_function load_qtv(const std::string& path) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        throw std::runtime_error("cannot load module '" + path + "' (error " + std::to_string(GetLastError()) + ")");
    }
    FARPROC symbol = GetProcAddress(module, "QTV");
    if (symbol == nullptr) throw std::runtime_error("module '" + path + "' has no QTV");
    return reinterpret_cast<QTV_function>(reinterpret_cast<void*>(symbol));
}

void replace_file(const std::string& path, std::string_view content) {
    std::string folder = folder_of(path);
    if (folder.empty()) folder = ".";
    char temporary[MAX_PATH];
    if (GetTempFileNameA(folder.c_str(), "qtv", 0, temporary) == 0) {
        throw std::runtime_error("cannot create a file in '" + folder + "'");
    }
    std::FILE* file = std::fopen(temporary, "wb");
    const bool written = file != nullptr && std::fwrite(content.data(), 1, content.size(), file) == content.size();
    const bool closed = file != nullptr && std::fclose(file) == 0;
    if (!written || !closed || !MoveFileExA(temporary, path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(temporary);
        throw std::runtime_error("cannot write '" + path + "'");
    }
}

#else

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
    if (module == nullptr) throw std::runtime_error("cannot load module '" + path + "': " + dlerror());
    void* symbol = dlsym(module, "QTV");
    if (symbol == nullptr) throw std::runtime_error("module '" + path + "' has no QTV");
    QTV_function function;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

void replace_file(const std::string& path, std::string_view content) {
    std::string temporary = folder_of(path) + ".qtv-XXXXXX";
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0) {
        throw std::runtime_error("cannot create a file beside '" + path + "': " + std::strerror(errno));
    }
    // mkstemp makes the file private; the result gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(descriptor, 0666 & ~mask) == 0;
    for (std::size_t done = 0; ok && done < content.size();) {
        const ssize_t n = write(descriptor, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    const int saved = errno;
    ok = close(descriptor) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int cause = ok ? errno : saved;
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write '" + path + "': " + std::strerror(cause));
    }
}

#endif

}  // namespace qtv_tool
