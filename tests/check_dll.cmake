# Reads a built QTV.dll's export and import tables:
#   cmake -DMODULE=QTV.dll -DOBJDUMP=x86_64-w64-mingw32-objdump -P check_dll.cmake
# Fails unless the one export is QTV, by name, at ordinal 1 with ordinal base
# 1, the only imported DLLs are KERNEL32.dll and msvcrt.dll, and the version
# resource carries -DVERSION=x.y.z.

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

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${table}")
message(STATUS "imports: ${imports}")
foreach(import IN LISTS imports)
    string(REGEX REPLACE "DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll STREQUAL "kernel32.dll" AND NOT dll STREQUAL "msvcrt.dll")
        message(FATAL_ERROR "${MODULE} imports ${dll}; only KERNEL32.dll and msvcrt.dll are allowed")
    endif()
endforeach()
string(REGEX MATCH "The Import Tables[^\n]*\n(([^\n]+\n|\n[^T\n])*)" import_section "${table}")
message(STATUS "import table:\n${import_section}")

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
