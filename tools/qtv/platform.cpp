/*
 * Does the tool's system-dependent work, with one Windows and one POSIX body for the same
 * functions. An input becomes one view of bytes, mapped from a disk file where possible and
 * otherwise read into memory. An output to a regular or new file gathers bytes in a buffer, spills
 * them into a partial file beside the target, and takes the target's name only at the end, so
 * callers go through write, finish and commit in that order. A fixed table of partial files is
 * shared with the signal handler, which deletes whatever is still listed.
 */
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <new>

#include "text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qtv_tool {
namespace {

// Keeps the separator so that a name can be appended directly: "a/b.csv" gives "a/", while a bare
// "b.csv" gives an empty string, which leads to the current folder.
std::string folder_of(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string quoted(const std::string& path) { return "'" + shown(path, 200) + "'"; }

// Tests by opening for reading, so a file that is there but may not be read counts as missing.
bool exists(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

// Reads everything read_some(buffer, size) gives until it returns 0, in
// growing blocks, counting lines as the CSV reader does; read_some returns
// -1 with errno set on failure.
template <class ReadSome>
std::string read_until_end(ReadSome read_some, const std::string& name, std::size_t longest_line) {
    // text.size() is the room allocated and size is how much of it is filled; they agree only when
    // the block is full or after the final resize.
    std::string text;
    // Declared outside the try so that the out-of-memory message can still tell how far reading
    // got.
    std::size_t size = 0, line = 1, line_start = 0;
    bool after_cr = false;
    try {
        for (;;) {
            // Grows only when full: 65536 bytes first, then 131072, then 262144. Doubling keeps
            // the total copying proportional to the input.
            if (size == text.size()) text.resize(std::max<std::size_t>(text.size() * 2, std::size_t{1} << 16));
            const long n = read_some(&text[size], text.size() - size);
            if (n < 0) throw file_error(name + ": cannot read: " + std::strerror(errno));
            if (n == 0) break;
            const std::size_t end = size + static_cast<std::size_t>(n);
            for (std::size_t i = size; i < end; ++i) {
                const char c = text[i];
                // A line ends at a carriage return, or at a line feed that
                // does not follow one.
                if (c == '\r' || (c == '\n' && !after_cr)) ++line;
                // Both bytes move the start, so after "a\r\nb" the line number went up once, at
                // the carriage return, while line_start is 3, the index of "b".
                if (c == '\r' || c == '\n') line_start = i + 1;
                // Lives outside the block loop because a carriage return and its line feed may
                // arrive in two separate reads.
                after_cr = c == '\r';
            }
            size = end;
            // Measures the line still open at the end of this block, which stops an input without
            // line ends from filling memory.
            if (size - line_start > longest_line) {
                throw file_error(name + ":" + std::to_string(line) + ": line longer than " +
                                 std::to_string(longest_line) + " bytes");
            }
        }
    } catch (const std::bad_alloc&) {
        throw file_error(name + ": out of memory after reading " + std::to_string(size) + " bytes, at line " +
                         std::to_string(line));
    }
    text.resize(size);
    text.shrink_to_fit();
    return text;
}

}  // namespace

// Existing files match by device and file number, so two names of one file are equal. Files not
// there yet match by resolved path, and an empty path, meaning unknown, equals nothing, not even
// another empty one.
bool file_identity::operator==(const file_identity& other) const {
    if (exists != other.exists) return false;
    if (exists) return device == other.device && file == other.file;
    return !path.empty() && path == other.path;
}

// The new files that a signal must remove: a fixed table that a signal
// handler can read without taking a lock or allocating.
namespace {
// The number of partial files that can be listed at one time; a further one gets slot -1 and is
// still removed by ~output, but not by the signal handler.
constexpr int temporary_slots = 4;
constexpr std::size_t longest_temporary = 4096;
char temporary_paths[temporary_slots][longest_temporary];
// Nonzero means the path in the same slot is complete and may be deleted by the handler. The type
// is one that a handler may read while the main code writes it.
volatile std::sig_atomic_t temporary_in_use[temporary_slots];

int remember_temporary(const std::string& path) {
    // The ending zero needs a place too, so the longest path that fits has 4095 bytes.
    if (path.size() >= longest_temporary) return -1;
    for (int slot = 0; slot < temporary_slots; ++slot) {
        if (temporary_in_use[slot] == 0) {
            // The path must be complete before the flag is set, or a signal between the two steps
            // would make the handler delete by a half-written name.
            std::memcpy(temporary_paths[slot], path.c_str(), path.size() + 1);
            temporary_in_use[slot] = 1;
            return slot;
        }
    }
    return -1;
}

// Takes -1 as "never listed", so callers can pass on the result of remember_temporary without
// testing it.
void forget_temporary(int slot) {
    if (slot >= 0) temporary_in_use[slot] = 0;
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
    // Not checked for existence here; load_qtv reports the failure if nothing is there.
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

namespace {

std::string windows_error(DWORD code) { return "error " + std::to_string(code); }

bool is_disk_file(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_DISK; }

// Leaves exists false for pipes, consoles and failed queries, so that such handles compare equal
// to nothing.
file_identity identity_of(HANDLE handle) {
    file_identity id;
    BY_HANDLE_FILE_INFORMATION information;
    if (is_disk_file(handle) && GetFileInformationByHandle(handle, &information)) {
        id.exists = true;
        id.device = information.dwVolumeSerialNumber;
        // Joins the two 32-bit halves of the file number: high 1 and low 5 give 4294967301.
        // Widening before the shift keeps the high half from being lost.
        id.file = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    }
    return id;
}

}  // namespace

// Tries to map a named disk file first and falls back to reading for standard input, empty files,
// devices, or when mapping fails. Only the reading path counts lines and applies longest_line.
input::input(const std::string& path, const std::string& name, std::size_t longest_line) {
    const bool standard = path == "-";
    HANDLE handle = standard ? GetStdHandle(STD_INPUT_HANDLE)
                             : CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw file_error(name + ": cannot open: " + windows_error(GetLastError()));
    LARGE_INTEGER size{};
    if (!standard && is_disk_file(handle) && GetFileSizeEx(handle, &size) && size.QuadPart > 0 &&
        static_cast<unsigned long long>(size.QuadPart) <= SIZE_MAX) {
        HANDLE section = CreateFileMappingA(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
        void* view = section != nullptr ? MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0) : nullptr;
        // The view keeps the section alive by itself, so this handle can go at once, whether or
        // not the view was made.
        if (section != nullptr) CloseHandle(section);
        if (view != nullptr) {
            mapping_ = view;
            mapped_ = static_cast<std::size_t>(size.QuadPart);
            text_ = std::string_view(static_cast<const char*>(view), mapped_);
            CloseHandle(handle);
            return;
        }
    }
    try {
        read_ = read_until_end(
            [&](char* buffer, std::size_t capacity) -> long {
                DWORD got = 0;
                // ReadFile takes a 32-bit count, and the result must also fit a 32-bit long, hence
                // at most 1 GiB a call; read_until_end simply asks again for the rest.
                const DWORD want = capacity > (1u << 30) ? (1u << 30) : static_cast<DWORD>(capacity);
                if (!ReadFile(handle, buffer, want, &got, nullptr)) {
                    // A pipe whose writer has gone is the end of the input.
                    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
                    // read_until_end builds its message from errno, which ReadFile does not set.
                    errno = EIO;
                    return -1;
                }
                return static_cast<long>(got);
            },
            name, longest_line);
    } catch (...) {
        if (!standard) CloseHandle(handle);
        throw;
    }
    if (!standard) CloseHandle(handle);
    // The view points into read_, so read_ must stay unchanged for as long as text_ is used.
    text_ = read_;
}

input::~input() {
    if (mapping_ != nullptr) UnmapViewOfFile(mapping_);
}

file_identity identify(const std::string& path) {
    // Asks for no access rights, only information, so it also works on a file that others hold
    // open for writing; the backup flag lets a folder be opened as well.
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        file_identity id = identity_of(handle);
        CloseHandle(handle);
        if (id.exists) return id;
    }
    file_identity id;
    char full[MAX_PATH];
    const DWORD size = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    // With too small a buffer the call returns the size it needs, so only a result below MAX_PATH
    // means that full was filled. Otherwise the path stays empty and matches nothing.
    if (size > 0 && size < MAX_PATH) id.path = full;
    return id;
}

file_identity identify_standard(int which) {
    return identity_of(GetStdHandle(which == 0 ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE));
}

std::unique_ptr<output> output::standard_output() {
    std::unique_ptr<output> out(new output());
    out->path_ = "standard output";
    out->handle_ = reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE));
    // The process owns this handle, so ~output must leave it open.
    out->close_handle_ = false;
    return out;
}

output::output(const std::string& path) : path_(path), target_(path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw file_error("cannot write " + quoted(path) + ": it is a folder");
    }
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // What a plain write would refuse, refused; a device is written
        // through.
        HANDLE existing = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (existing == INVALID_HANDLE_VALUE) {
            throw file_error("cannot write " + quoted(path) + ": " + windows_error(GetLastError()));
        }
        // With a device, temporary_ stays empty, which is how finish and commit know that there is
        // nothing to sync or rename.
        if (!is_disk_file(existing)) {
            handle_ = reinterpret_cast<std::intptr_t>(existing);
            return;
        }
        CloseHandle(existing);
    }
    static unsigned counter = 0;
    // Process number and counter keep names apart between and within runs: the first output
    // "out.csv" of process 1234 goes to "out.csv.qtv-partial-1234-1". Staying in the target's
    // folder keeps the final move on one volume.
    temporary_ = target_ + ".qtv-partial-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    // CREATE_NEW fails rather than overwrite a file of that name, and the zero share mode keeps
    // others from opening it until finish closes it.
    HANDLE created = CreateFileA(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        temporary_.clear();
        throw file_error("cannot create a file beside " + quoted(path) + ": " + windows_error(code));
    }
    slot_ = remember_temporary(temporary_);
    handle_ = reinterpret_cast<std::intptr_t>(created);
}

output::~output() {
    // Closing comes before deleting, since a file opened without sharing cannot be deleted while
    // its handle is open. Bytes still in buffer_ are dropped, not flushed.
    if (handle_ != -1 && close_handle_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    if (!temporary_.empty()) DeleteFileA(temporary_.c_str());
    forget_temporary(slot_);
}

void output::flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        DWORD written = 0;
        const std::size_t left = buffer_.size() - done;
        const DWORD want = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), buffer_.data() + done, want, &written, nullptr) || written == 0) {
            throw file_error("cannot write " + quoted(path_) + ": " + windows_error(GetLastError()));
        }
        done += written;
    }
    buffer_.clear();
}

void output::finish() {
    flush();
    if (temporary_.empty()) return;
    HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    const bool durable = FlushFileBuffers(handle) != 0;
    // Saved before CloseHandle, which may change the last error.
    const DWORD code = GetLastError();
    CloseHandle(handle);
    // Marks the handle as closed so that ~output does not close it a second time if the throw
    // below happens.
    handle_ = -1;
    if (!durable) throw file_error("cannot write " + quoted(path_) + ": " + windows_error(code));
}

// Needs finish first, because the partial file cannot be renamed while its unshared handle is
// open. ReplaceFile requires an existing target, so a new target, or a failed replacement, goes to
// MoveFileEx.
void output::commit() {
    if (temporary_.empty()) return;
    // ReplaceFile keeps the old file's attributes and access rights.
    const bool replaced =
        (GetFileAttributesA(target_.c_str()) != INVALID_FILE_ATTRIBUTES &&
         ReplaceFileA(target_.c_str(), temporary_.c_str(), nullptr, 0, nullptr, nullptr)) ||
        MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!replaced) throw file_error("cannot replace " + quoted(path_) + ": " + windows_error(GetLastError()));
    // From here the file belongs to the target name; an empty temporary_ keeps ~output from trying
    // to delete it.
    temporary_.clear();
    forget_temporary(slot_);
    slot_ = -1;
}

namespace {
void on_signal(int signal_number) {
    for (int slot = 0; slot < temporary_slots; ++slot) {
        if (temporary_in_use[slot] != 0) DeleteFileA(temporary_paths[slot]);
    }
    // The default action must be back before raise, or the signal would enter this handler again
    // instead of ending the program.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}
}  // namespace

void remove_new_files_on_signals() {
    for (const int signal_number : {SIGINT, SIGTERM, SIGBREAK}) std::signal(signal_number, on_signal);
}

#else

std::string program_folder() {
    char path[4096];
    const ssize_t size = readlink("/proc/self/exe", path, sizeof path);
    // readlink adds no ending zero, so its result gives the length. On failure the folder is empty
    // and the module paths become relative to the current folder.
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
    // RTLD_NOW resolves the module's undefined functions here, so a missing one fails the load
    // instead of a later call; RTLD_LOCAL keeps its symbols out of the lookup for modules loaded
    // later.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) throw std::runtime_error("cannot load module " + quoted(path) + ": " + dlerror());
    void* symbol = dlsym(module, "QTV");
    if (symbol == nullptr) throw std::runtime_error("module " + quoted(path) + " has no QTV");
    QTV_function function;
    // Copies the bits because dlsym returns an object pointer, which C++ does not promise to
    // convert to a function pointer.
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

namespace {

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Holds the ending signals back for its lifetime, so that a new file is
// never on disk without being in the table, nor in the table after it was
// renamed.
class signals_held {
public:
    signals_held() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal_number : ending_signals) sigaddset(&held, signal_number);
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    // Puts back the earlier mask rather than unblocking, so a signal the caller had already
    // blocked stays blocked. One that arrived meanwhile is delivered now, when table and disk
    // agree again.
    ~signals_held() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t before_;
};

std::string name_of(const std::string& path) {
    const std::size_t separator = path.find_last_of('/');
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// The file a path ends at through symbolic links, which need not exist.
std::string through_links(std::string path) {
    // The limit ends a loop of links such as a to b to a; the path reached by then is returned.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
        // Some links, such as those under /proc, report size 0, so PATH_MAX bytes are allowed for
        // them.
        std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX), '\0');
        const ssize_t size = readlink(path.c_str(), &target[0], target.size());
        if (size < 0) return path;
        target.resize(static_cast<std::size_t>(size));
        // A relative link counts from the folder that holds it: "d/link" pointing to "x.csv" leads
        // to "d/x.csv".
        path = target.front() == '/' ? target : folder_of(path) + target;
    }
    return path;
}

std::string error_text(int code) { return std::strerror(code); }

}  // namespace

input::input(const std::string& path, const std::string& name, std::size_t longest_line) {
    const bool standard = path == "-";
    const int descriptor = standard ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw file_error(name + ": cannot open: " + error_text(errno));
    struct stat status;
    if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        if (!standard) close(descriptor);
        throw file_error(name + ": cannot read: it is a folder");
    }
    // Files that report size 0 go to the reading path: an empty mapping is refused, and files
    // under /proc can have content despite that size.
    if (S_ISREG(status.st_mode) && status.st_size > 0 && static_cast<unsigned long long>(status.st_size) <= SIZE_MAX) {
        const auto size = static_cast<std::size_t>(status.st_size);
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (mapped != MAP_FAILED) {
            madvise(mapped, size, MADV_SEQUENTIAL);
            mapping_ = mapped;
            mapped_ = size;
            text_ = std::string_view(static_cast<const char*>(mapped), size);
            // The mapping outlives the descriptor and is released in ~input.
            if (!standard) close(descriptor);
            return;
        }
    }
    try {
        read_ = read_until_end(
            [descriptor](char* buffer, std::size_t capacity) -> long {
                for (;;) {
                    const ssize_t n = read(descriptor, buffer, capacity);
                    // A read interrupted by a signal before any byte arrived is repeated; other
                    // errors leave errno for the message in read_until_end.
                    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
                }
            },
            name, longest_line);
    } catch (...) {
        if (!standard) close(descriptor);
        throw;
    }
    if (!standard) close(descriptor);
    text_ = read_;
}

input::~input() {
    if (mapping_ != nullptr) munmap(mapping_, mapped_);
}

file_identity identify(const std::string& path) {
    file_identity id;
    struct stat status;
    if (stat(path.c_str(), &status) == 0) {
        // Only a regular file can be lost by being written over.
        if (!S_ISREG(status.st_mode)) return id;
        id.exists = true;
        id.device = static_cast<std::uint64_t>(status.st_dev);
        id.file = static_cast<std::uint64_t>(status.st_ino);
        return id;
    }
    // Not there yet: its folder, resolved, and its name.
    const std::string target = through_links(path);
    std::string folder = folder_of(target);
    if (folder.empty()) folder = ".";
    char resolved[PATH_MAX];
    // Resolving the folder makes "a.csv" and "./a.csv" equal before either exists. If the folder
    // cannot be resolved, the path stays empty and matches nothing.
    if (realpath(folder.c_str(), resolved) != nullptr) id.path = std::string(resolved) + "/" + name_of(target);
    return id;
}

file_identity identify_standard(int which) {
    file_identity id;
    struct stat status;
    if (fstat(which, &status) == 0 && S_ISREG(status.st_mode)) {
        id.exists = true;
        id.device = static_cast<std::uint64_t>(status.st_dev);
        id.file = static_cast<std::uint64_t>(status.st_ino);
    }
    return id;
}

std::unique_ptr<output> output::standard_output() {
    std::unique_ptr<output> out(new output());
    out->path_ = "standard output";
    out->handle_ = 1;
    out->close_handle_ = false;
    return out;
}

// Works on the end of the link chain, so that commit replaces the file a link leads to and the
// link itself survives.
output::output(const std::string& path) : path_(path), target_(through_links(path)) {
    struct stat status;
    const bool existing = stat(target_.c_str(), &status) == 0;
    // Only "no such file" means a new target; other failures, such as a folder that may not be
    // searched, stop here.
    if (!existing && errno != ENOENT) throw file_error("cannot write " + quoted(path) + ": " + error_text(errno));
    if (existing && S_ISDIR(status.st_mode)) throw file_error("cannot write " + quoted(path) + ": it is a folder");
    if (existing) {
        // What a plain write would refuse, refused; a device or a pipe is
        // written through.
        const int descriptor = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (descriptor < 0) throw file_error("cannot write " + quoted(path) + ": " + error_text(errno));
        if (!S_ISREG(status.st_mode)) {
            handle_ = descriptor;
            return;
        }
        close(descriptor);
    }
    // The new file beside the target, named for what made it.
    temporary_ = folder_of(target_) + name_of(target_) + ".qtv-partial-XXXXXX";
    int descriptor;
    {
        const signals_held held;
        // Replaces the six X in temporary_ with the name it chose, so the path can be listed only
        // afterwards, and both steps happen with signals held.
        descriptor = mkstemp(&temporary_[0]);
        if (descriptor >= 0) slot_ = remember_temporary(temporary_);
    }
    if (descriptor < 0) {
        const int code = errno;
        temporary_.clear();
        throw file_error("cannot create a file beside " + quoted(path) + ": " + error_text(code));
    }
    handle_ = descriptor;
    // The old file's mode and owner where it had one, else the mode a new
    // file gets.
    if (existing) {
        if (fchown(descriptor, status.st_uid, status.st_gid) != 0) {
            // Only the owner's group may change without privileges; keep
            // what the new file got.
        }
        // Must follow fchown, which may clear the set-user and set-group bits. Without it the file
        // would keep the owner-only mode that mkstemp gives.
        fchmod(descriptor, status.st_mode & 07777);
    } else {
        // The mask can only be read by setting it, so it is put back at once. With mask 022 the
        // new file gets 0666 & ~022 = 0644.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(descriptor, 0666 & ~mask);
    }
}

output::~output() {
    if (handle_ != -1 && close_handle_) close(static_cast<int>(handle_));
    // Still set only when commit did not succeed, so an error at any earlier step removes the
    // partial file and leaves the target as it was.
    if (!temporary_.empty()) {
        const signals_held held;
        unlink(temporary_.c_str());
        forget_temporary(slot_);
    }
}

void output::flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(static_cast<int>(handle_), buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw file_error("cannot write " + quoted(path_) + ": " + error_text(n < 0 ? errno : EIO));
        // A write may take only part: if 300000 of 1048576 bytes went out, the next turn starts at
        // offset 300000.
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
}

void output::finish() {
    flush();
    if (temporary_.empty()) return;
    // On disk before it replaces anything: a crash after the rename cannot
    // leave an empty file.
    const int descriptor = static_cast<int>(handle_);
    const bool durable = fsync(descriptor) == 0;
    const int code = errno;
    // Checked as well, because some file systems report a failed write only at close. If fsync had
    // already failed, its saved code is the one shown.
    const bool closed = close(descriptor) == 0;
    handle_ = -1;
    if (!durable || !closed) throw file_error("cannot write " + quoted(path_) + ": " + error_text(durable ? errno : code));
}

void output::commit() {
    if (temporary_.empty()) return;
    {
        const signals_held held;
        if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            // The partial file stays listed and named, so ~output deletes it while signals_held
            // restores the mask during the throw.
            throw file_error("cannot replace " + quoted(path_) + ": " + error_text(errno));
        }
        temporary_.clear();
        forget_temporary(slot_);
        slot_ = -1;
    }
    // The rename itself made durable, where the folder allows it.
    std::string folder = folder_of(target_);
    if (folder.empty()) folder = ".";
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        // The result is ignored: the target is already replaced, so a failure here must not be
        // reported as a failed write.
        fsync(descriptor);
        close(descriptor);
    }
}

namespace {
void on_signal(int signal_number) {
    for (int slot = 0; slot < temporary_slots; ++slot) {
        // unlink and raise may both be called from a signal handler; the fixed table spares it any
        // allocation or lock.
        if (temporary_in_use[slot] != 0) unlink(temporary_paths[slot]);
    }
    // The handler was reset on entry: the signal now ends the program as
    // it would have.
    raise(signal_number);
}
}  // namespace

void remove_new_files_on_signals() {
    for (const int signal_number : ending_signals) {
        struct sigaction action {};
        struct sigaction before {};
        sigaction(signal_number, nullptr, &before);
        // A signal the program was started to ignore stays ignored.
        if (before.sa_handler == SIG_IGN) continue;
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        // SA_RESETHAND restores the default action on entry, and SA_NODEFER leaves the signal
        // unblocked, so the raise in on_signal takes effect at once.
        action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
        sigaction(signal_number, &action, nullptr);
    }
}

#endif

void output::write(std::string_view bytes) {
    buffer_.append(bytes);
    // Flushes from 1 MiB on, after the whole piece is appended, so a large piece is not split
    // here. A write error can therefore show up in a later call, and the last bytes leave only
    // through finish.
    if (buffer_.size() >= (std::size_t{1} << 20)) flush();
}

}  // namespace qtv_tool
