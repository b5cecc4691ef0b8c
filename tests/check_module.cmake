# Reads the built module's dynamic section and symbol table:
#   cmake -DMODULE=libQTV.so -DREADELF=readelf -P check_module.cmake
# Fails unless QTV is the one defined dynamic symbol, the C library and the
# maths library are the only shared libraries it needs, cos comes from the C
# library, there is no writable or thread-local data, and nothing runs at
# load or unload.

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${READELF}" --wide --dyn-syms "${MODULE}"
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} cannot read ${MODULE}")
endif()

# Columns: Num: Value Size Type Bind Vis Ndx Name.  Defined symbols have a
# section index instead of UND.
set(exported "")
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
    if(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +[A-Z_]+ +(GLOBAL|WEAK|GNU_UNIQUE) +[A-Z]+ +([0-9]+|ABS|COM) +([^ ]+)")
        list(APPEND exported "${CMAKE_MATCH_3}")
    endif()
endforeach()
message(STATUS "exported: ${exported}")
if(NOT exported STREQUAL "QTV")
    message(FATAL_ERROR "${MODULE} must export exactly QTV, exports: ${exported}")
endif()

execute_process(COMMAND "${READELF}" --wide --dynamic "${MODULE}"
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" needed_lines "${dynamic}")
set(needed "")
foreach(line IN LISTS needed_lines)
    string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" library "${line}")
    list(APPEND needed "${library}")
endforeach()
message(STATUS "needed: ${needed}")
foreach(library IN LISTS needed)
    if(NOT library MATCHES "^lib(c|m)\\.so\\.[0-9]+$")
        message(FATAL_ERROR "${MODULE} needs ${library}; only the C and maths libraries are allowed")
    endif()
endforeach()
if(NOT "libc.so.6" IN_LIST needed)
    message(FATAL_ERROR "${MODULE} does not list the C library: ${needed}")
endif()

# The cosine is the C library's: cos is an undefined symbol bound to a
# glibc version.
if(NOT symbols MATCHES "UND cos@GLIBC_[0-9.]+")
    message(FATAL_ERROR "${MODULE} does not take cos from the C library")
endif()

# Nothing writable to keep between calls and no thread-local storage.
execute_process(COMMAND "${READELF}" --wide --section-headers "${MODULE}" OUTPUT_VARIABLE sections)
# Brackets would confuse CMake's lists: lines like "  [ 2] .gnu.hash".
string(REGEX REPLACE "[][]" " " sections "${sections}")
string(REGEX MATCHALL "\n +[0-9]+ +\\.[a-z_.-]+" section_lines "${sections}")
set(section_names "")
foreach(line IN LISTS section_lines)
    string(REGEX REPLACE ".* " "" section "${line}")
    list(APPEND section_names "${section}")
    if(section MATCHES "^\\.(data|bss|tdata|tbss)")
        message(FATAL_ERROR "${MODULE} has a ${section} section")
    endif()
endforeach()
message(STATUS "sections: ${section_names}")

if(dynamic MATCHES "\\((INIT|FINI|INIT_ARRAY|FINI_ARRAY|PREINIT_ARRAY)\\)")
    message(FATAL_ERROR "${MODULE} runs code at load or unload (${CMAKE_MATCH_1})")
endif()
message(STATUS "no start-up or tear-down code")
