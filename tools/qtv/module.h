// Finding and loading the module: the one place the tool meets it.
#ifndef QTV_TOOL_MODULE_H
#define QTV_TOOL_MODULE_H

#include <string>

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

}  // namespace qtv_tool

#endif  // QTV_TOOL_MODULE_H
