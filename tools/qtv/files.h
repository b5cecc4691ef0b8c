// What the tool needs of the file system: reading the input, telling files
// apart, and writing outputs so that nothing is lost (files_posix.cpp,
// files_windows.cpp).
#ifndef QTV_TOOL_FILES_H
#define QTV_TOOL_FILES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qtv_tool {

// A failure reading or writing a file; the message names it.
struct file_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole input: a regular file mapped into memory, anything else (a
// pipe, a device, standard input) read until its end.  A line longer than
// longest_line while reading, or memory running out, ends the read with a
// file_error naming the line.
class input {
public:
    // path "-" is standard input; name is how messages call it.
    input(const std::string& path, const std::string& name, std::size_t longest_line);
    ~input();
    input(const input&) = delete;
    input& operator=(const input&) = delete;

    std::string_view text() const { return text_; }

private:
    std::string_view text_;
    std::string read_;      // the bytes read, where not mapped
    void* mapping_ = nullptr;
    std::size_t mapped_ = 0;
};

// Which regular file a path names, following symbolic links, so that two
// paths for one file (a relative path, a link, a hard link) compare equal.
// A path that names nothing yet is known by its resolved folder and its
// name; anything else (a device, a pipe) equals nothing.
struct file_identity {
    bool exists = false;
    std::uint64_t device = 0, file = 0;
    std::string path;  // where it does not exist: the resolved folder and name
    bool operator==(const file_identity& other) const;
};
file_identity identify(const std::string& path);
// The file behind standard input (0) or output (1), if it is a regular one.
file_identity identify_standard(int which);

// One output.  A regular file (or a path that names nothing yet), through
// symbolic links, is written to a new file beside it, which replaces it on
// commit with its mode and owner kept; a file the user cannot write is
// refused, as a plain write would be.  Anything else that exists (a device,
// a pipe) is written through, and so is standard output.  Until commit the
// new file is removed when the object goes, and when a signal that can be
// caught ends the program.
class output {
public:
    static std::unique_ptr<output> standard_output();
    // Throws file_error before anything is written.
    explicit output(const std::string& path);
    ~output();
    output(const output&) = delete;
    output& operator=(const output&) = delete;

    void write(std::string_view bytes);  // buffered
    // Writes what is buffered and, for a new file, makes it durable.
    void finish();
    // Puts the new file in place of the old (nothing for a file written
    // through).
    void commit();

private:
    output() = default;
    void flush();

    std::string path_;       // as given, for messages
    std::string target_;     // the file replaced on commit
    std::string temporary_;  // the new file; empty when written through
    int slot_ = -1;          // its place among the files removed on a signal
    std::intptr_t handle_ = -1;
    bool close_handle_ = true;
    std::string buffer_;
};

// From now on, a signal that ends the program (interrupt, termination,
// hang-up, broken pipe) first removes the new files of every output not yet
// committed.
void remove_new_files_on_signals();

}  // namespace qtv_tool

#endif  // QTV_TOOL_FILES_H
