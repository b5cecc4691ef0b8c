# Reads a built QTV.dll's export and import tables:
#   cmake -DMODULE=QTV.dll -DOBJDUMP=x86_64-w64-mingw32-objdump -P check_dll.cmake
# Fails unless the one export is QTV, by name, at ordinal 1 with ordinal base
# 1, the only imported DLL is msvcrt.dll, cos among its imports, the image has
# no writable data, no thread-local storage and no code but the module's,
# and the version resource carries -DVERSION=x.y.z.

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${OBJDUMP}" -p "${MODULE}" OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${MODULE}")
endif()

# The export directory as objdump prints it: the ordinal base, the number
# of address table entries (hex), and the name table, whose indices are
# ordinals less the base.
string(REGEX MATCH "The Export Tables.*\\[Ordinal/Name Pointer\\] Table\n(\t\\[[^\n]*\n)*" exports "${table}")
message(STATUS "export table:\n${exports}")
string(REGEX MATCH "Ordinal Base[ \t]+([0-9]+)" _ "${exports}")
set(base "${CMAKE_MATCH_1}")
string(REGEX MATCH "Export Address Table[ \t]+([0-9a-fA-F]+)\n" _ "${exports}")
set(address_entries "${CMAKE_MATCH_1}")
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n((\t\\[[^\n]*\n)*)" _ "${exports}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" named "${CMAKE_MATCH_1}")

if(NOT base STREQUAL "1")
    message(FATAL_ERROR "ordinal base is '${base}', not 1")
endif()
if(NOT address_entries MATCHES "^0*1$")
    message(FATAL_ERROR "the export address table has ${address_entries} entries, not 1")
endif()
if(NOT named MATCHES "^\\[ *0\\] QTV$")
    message(FATAL_ERROR "expected the one export 'QTV' at ordinal 1, found: ${named}")
endif()

# Imports: msvcrt.dll alone, cos among them (the platform's own cosine).
string(REGEX MATCH "The Import Tables[^\n]*\n(([^\n]+\n|\n[^T\n])*)" import_section "${table}")
message(STATUS "import table:\n${import_section}")
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${import_section}")
if(NOT imports MATCHES "^DLL Name: msvcrt\\.dll$")
    message(FATAL_ERROR "${MODULE} must import from msvcrt.dll alone: ${imports}")
endif()
string(REGEX MATCHALL "\n\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_0-9]+" import_lines "${import_section}")
set(imported "")
foreach(line IN LISTS import_lines)
    string(REGEX REPLACE ".* ([A-Za-z_0-9]+)$" "\\1" name "${line}")
    list(APPEND imported "${name}")
endforeach()
message(STATUS "imported from msvcrt.dll: ${imported}")
if(NOT "cos" IN_LIST imported)
    message(FATAL_ERROR "${MODULE} does not import cos from msvcrt.dll")
endif()

# Nothing writable to keep between calls and no thread-local storage: no
# .data, .bss or .tls section, no TLS directory.
execute_process(COMMAND "${OBJDUMP}" -h "${MODULE}" OUTPUT_VARIABLE sections)
string(REGEX MATCHALL "\n +[0-9]+ +\\.[a-z_$]+" section_lines "${sections}")
foreach(line IN LISTS section_lines)
    string(REGEX REPLACE ".* " "" section "${line}")
    if(section MATCHES "^\\.(data|bss|tls)")
        message(FATAL_ERROR "${MODULE} has a ${section} section")
    endif()
endforeach()
if(NOT table MATCHES "Entry 9 0+ 0+ Thread Storage Directory")
    message(FATAL_ERROR "${MODULE} has a TLS directory")
endif()

# Every function in the image is the module's own or an import's thunk:
# nothing of libgcc (a 64-bit division, a stack probe) or of a C runtime's
# static part.
execute_process(COMMAND "${OBJDUMP}" -t "${MODULE}" OUTPUT_VARIABLE symbol_table)
string(REGEX MATCHALL "\\(ty +20\\)[^\n]* [^ \n]+\n" function_lines "${symbol_table}")
set(foreign "")
foreach(line IN LISTS function_lines)
    string(REGEX REPLACE ".* ([^ \n]+)\n$" "\\1" name "${line}")
    string(REGEX REPLACE "^_+" "" bare "${name}")
    string(REGEX REPLACE "@[0-9]+$" "" bare "${bare}")
    if(NOT bare MATCHES "^(ZN3qtv|ZNK3qtv|QTV$|qtv_dll_entry$)" AND NOT bare IN_LIST imported)
        list(APPEND foreign "${name}")
    endif()
endforeach()
list(LENGTH function_lines function_count)
if(function_count EQUAL 0)
    message(FATAL_ERROR "${MODULE} has no symbol table to read")
endif()
if(foreign)
    message(FATAL_ERROR "${MODULE} contains functions that are not the module's: ${foreign}")
endif()
message(STATUS "${function_count} functions, all the module's own or import thunks")

# The version resource: the fixed file information's signature and the
# version string in UTF-16.
file(READ "${MODULE}" image HEX)
string(HEX "${VERSION}" version_hex)
string(REGEX REPLACE "(..)" "\\100" version_utf16 "${version_hex}")
string(FIND "${image}" "bd04effe" signature)
string(FIND "${image}" "${version_utf16}" version_string)
if(signature EQUAL -1 OR version_string EQUAL -1)
    message(FATAL_ERROR "${MODULE} has no version resource for ${VERSION}")
endif()
message(STATUS "version resource: ${VERSION}")
