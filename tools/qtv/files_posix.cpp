// Reading the input and writing the outputs on POSIX systems.
#include "files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "platform_shared.h"

namespace qtv_tool {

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
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
        std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX), '\0');
        const ssize_t size = readlink(path.c_str(), &target[0], target.size());
        if (size < 0) return path;
        target.resize(static_cast<std::size_t>(size));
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
    if (S_ISREG(status.st_mode) && status.st_size > 0 && static_cast<unsigned long long>(status.st_size) <= SIZE_MAX) {
        const auto size = static_cast<std::size_t>(status.st_size);
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (mapped != MAP_FAILED) {
            madvise(mapped, size, MADV_SEQUENTIAL);
            mapping_ = mapped;
            mapped_ = size;
            text_ = std::string_view(static_cast<const char*>(mapped), size);
            if (!standard) close(descriptor);
            return;
        }
    }
    try {
        read_ = read_until_end(
            [descriptor](char* buffer, std::size_t capacity) -> long {
                for (;;) {
                    const ssize_t n = read(descriptor, buffer, capacity);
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

output::output(const std::string& path) : path_(path), target_(through_links(path)) {
    struct stat status;
    const bool existing = stat(target_.c_str(), &status) == 0;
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
        fchmod(descriptor, status.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(descriptor, 0666 & ~mask);
    }
}

output::~output() {
    if (handle_ != -1 && close_handle_) close(static_cast<int>(handle_));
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
    const bool closed = close(descriptor) == 0;
    handle_ = -1;
    if (!durable || !closed) throw file_error("cannot write " + quoted(path_) + ": " + error_text(durable ? errno : code));
}

void output::commit() {
    if (temporary_.empty()) return;
    {
        const signals_held held;
        if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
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
        fsync(descriptor);
        close(descriptor);
    }
}

namespace {
void on_signal(int signal_number) {
    for (int slot = 0; slot < temporary_slots; ++slot) {
        if (const char* path = temporary_in(slot)) unlink(path);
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
        action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
        sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace qtv_tool
