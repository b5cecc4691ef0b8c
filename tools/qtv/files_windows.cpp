// Reading the input and writing the outputs on Windows.
#include "files.h"

#include <windows.h>

#include <csignal>
#include <cstdint>

#include "platform_shared.h"

namespace qtv_tool {

namespace {

std::string windows_error(DWORD code) { return "error " + std::to_string(code); }

// Tells files on a volume from consoles, character devices and pipes, which cannot be mapped,
// identified by index or replaced by renaming.
bool is_disk_file(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_DISK; }

// Volume serial number and file index together name a file however its path is spelled. The 64-bit
// index comes in two halves: high 1 and low 2 give 0x100000002. A handle that is not a disk file,
// or whose query fails, leaves exists false.
file_identity identity_of(HANDLE handle) {
    file_identity id;
    BY_HANDLE_FILE_INFORMATION information;
    if (is_disk_file(handle) && GetFileInformationByHandle(handle, &information)) {
        id.exists = true;
        id.device = information.dwVolumeSerialNumber;
        id.file = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    }
    return id;
}

}  // namespace

input::input(const std::string& path, const std::string& name, std::size_t longest_line) {
    const bool standard = path == "-";
    HANDLE handle = standard ? GetStdHandle(STD_INPUT_HANDLE)
                             : CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw file_error(name + ": cannot open: " + windows_error(GetLastError()));
    LARGE_INTEGER size{};
    // Standard input is read even when redirected from a file. An empty file is read as well,
    // since Windows refuses to map zero bytes; a failed mapping also falls through to reading.
    if (!standard && is_disk_file(handle) && GetFileSizeEx(handle, &size) && size.QuadPart > 0 &&
        static_cast<unsigned long long>(size.QuadPart) <= SIZE_MAX) {
        HANDLE section = CreateFileMappingA(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
        void* view = section != nullptr ? MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0) : nullptr;
        // The view keeps the mapping alive by itself, so the section and then the file handle can
        // be closed at once; the destructor has only the view to release.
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
                // At most 1 GiB a call, so that the request fits a DWORD and the count returned
                // fits the 32-bit long of Windows.
                const DWORD want = capacity > (1u << 30) ? (1u << 30) : static_cast<DWORD>(capacity);
                if (!ReadFile(handle, buffer, want, &got, nullptr)) {
                    // A pipe whose writer has gone is the end of the input.
                    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
                    // ReadFile reports through GetLastError and leaves errno alone, so it is set
                    // here to go with the -1.
                    errno = EIO;
                    return -1;
                }
                return static_cast<long>(got);
            },
            name, longest_line);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the handle is closed here.
        if (!standard) CloseHandle(handle);
        throw;
    }
    if (!standard) CloseHandle(handle);
    text_ = read_;
}

input::~input() {
    if (mapping_ != nullptr) UnmapViewOfFile(mapping_);
}

file_identity identify(const std::string& path) {
    // Access 0 asks for the file's metadata only, so no read permission is needed, and full
    // sharing lets it open beside other users of the file.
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
    // When the buffer is too small, the call returns the size it needs, not the length written, so
    // only a result below MAX_PATH means that full holds the path.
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
    // The handle belongs to the process, so the destructor must leave it open.
    out->close_handle_ = false;
    return out;
}

output::output(const std::string& path) : path_(path), target_(path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw file_error("cannot write " + quoted(path) + ": it is a folder");
    }
    // OPEN_EXISTING neither creates nor truncates, so this trial opening leaves the old contents
    // as they are.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // What a plain write would refuse, refused; a device is written
        // through.
        HANDLE existing = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (existing == INVALID_HANDLE_VALUE) {
            throw file_error("cannot write " + quoted(path) + ": " + windows_error(GetLastError()));
        }
        if (!is_disk_file(existing)) {
            // temporary_ stays empty here, which is how finish() and commit() know there is
            // nothing to make durable or rename.
            handle_ = reinterpret_cast<std::intptr_t>(existing);
            return;
        }
        CloseHandle(existing);
    }
    static unsigned counter = 0;
    // Process id and counter keep names apart between and within runs: out.csv in process 4120
    // gives out.csv.qtv-partial-4120-1, the next output ends in -2. CREATE_NEW fails rather than
    // overwrite a file already so named.
    temporary_ = target_ + ".qtv-partial-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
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
    // Closed before the deletion, because the file was opened without sharing and Windows will not
    // delete it while that handle is open. After finish() the handle is -1 and is not closed
    // twice.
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
        // A write may take fewer bytes than asked, and the loop goes on from there; one that takes
        // none counts as a failure, or the loop would never end.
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
    // Fetched before CloseHandle, which may overwrite the last error.
    const DWORD code = GetLastError();
    // commit() needs this closed: the unshared handle would block the rename.
    CloseHandle(handle);
    handle_ = -1;
    if (!durable) throw file_error("cannot write " + quoted(path_) + ": " + windows_error(code));
}

void output::commit() {
    // ReplaceFile needs an existing target, so a new path goes straight to the move, which is also
    // the second try when replacing fails. If both fail, temporary_ is still set and the
    // destructor deletes the new file.
    if (temporary_.empty()) return;
    // ReplaceFile keeps the old file's attributes and access rights.
    const bool replaced =
        (GetFileAttributesA(target_.c_str()) != INVALID_FILE_ATTRIBUTES &&
         ReplaceFileA(target_.c_str(), temporary_.c_str(), nullptr, 0, nullptr, nullptr)) ||
        MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!replaced) throw file_error("cannot replace " + quoted(path_) + ": " + windows_error(GetLastError()));
    temporary_.clear();
    forget_temporary(slot_);
    slot_ = -1;
}

namespace {
void on_signal(int signal_number) {
    for (int slot = 0; slot < temporary_slots; ++slot) {
        if (const char* path = temporary_in(slot)) DeleteFileA(path);
    }
    // The default action must be back before the signal is raised again, so that it ends the
    // program instead of entering this handler once more.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}
}  // namespace

void remove_new_files_on_signals() {
    // Windows has no SIGHUP or SIGPIPE; SIGBREAK is its Ctrl+Break.
    for (const int signal_number : {SIGINT, SIGTERM, SIGBREAK}) std::signal(signal_number, on_signal);
}

}  // namespace qtv_tool
