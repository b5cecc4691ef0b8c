// The tool's platform code that both halves share.
#include "platform_shared.h"

#include <csignal>
#include <cstdio>

#include "text.h"

namespace qtv_tool {

// Keeps the separator, so a file name can be appended directly: "out/a.svg" gives "out/".
std::string folder_of(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string quoted(const std::string& path) { return "'" + shown(path, 200) + "'"; }

bool exists(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}


// Files that exist match by device and file number, whatever their paths. Two missing files can
// only match by path, and an empty path equals nothing, itself included.
bool file_identity::operator==(const file_identity& other) const {
    if (exists != other.exists) return false;
    if (exists) return device == other.device && file == other.file;
    return !path.empty() && path == other.path;
}

namespace {
constexpr std::size_t longest_temporary = 4096;
char temporary_paths[temporary_slots][longest_temporary];
volatile std::sig_atomic_t temporary_in_use[temporary_slots];
}  // namespace

int remember_temporary(const std::string& path) {
    // A path of 4096 bytes is refused, as its terminating null would not fit.
    if (path.size() >= longest_temporary) return -1;
    for (int slot = 0; slot < temporary_slots; ++slot) {
        if (temporary_in_use[slot] == 0) {
            std::memcpy(temporary_paths[slot], path.c_str(), path.size() + 1);
            // Set after the copy, because temporary_in goes by this flag: raised earlier, a signal
            // could read a half-written path.
            temporary_in_use[slot] = 1;
            return slot;
        }
    }
    return -1;
}

void forget_temporary(int slot) {
    // Accepts the -1 of a failed remember_temporary.
    if (slot >= 0) temporary_in_use[slot] = 0;
}

const char* temporary_in(int slot) { return temporary_in_use[slot] != 0 ? temporary_paths[slot] : nullptr; }

void output::write(std::string_view bytes) {
    buffer_.append(bytes);
    // Pieces gather until the buffer reaches 1 MiB.
    if (buffer_.size() >= (std::size_t{1} << 20)) flush();
}

}  // namespace qtv_tool
