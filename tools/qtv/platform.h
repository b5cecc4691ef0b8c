// What the tool needs from the operating system: loading the module,
// finding its own folder, and replacing a file in one step.
#ifndef QTV_TOOL_PLATFORM_H
#define QTV_TOOL_PLATFORM_H

#include <string>
#include <string_view>

#include "qtv.h"

namespace qtv_tool {

// The folder of the running program, with a trailing separator.
std::string program_folder();

// The module beside the program: in its folder (a build folder, or bin\ on
// Windows), else in ../lib (an install prefix).
std::string default_module_path();

// Loads the module at path and resolves QTV by name.  The module stays
// loaded for the life of the process.  Throws std::runtime_error naming
// the path.
QTV_function load_qtv(const std::string& path);

// Writes content to a new file in path's folder and renames it over path,
// so that path is either untouched or complete.  Throws std::runtime_error.
void replace_file(const std::string& path, std::string_view content);

}  // namespace qtv_tool

#endif  // QTV_TOOL_PLATFORM_H
