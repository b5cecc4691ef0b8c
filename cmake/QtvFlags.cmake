# Compiler and linker settings for the project's own targets.  Nothing here is
# PUBLIC: consumers of the installed module get none of these flags.

set(QTV_GNU_LIKE "$<OR:$<CXX_COMPILER_ID:GNU>,$<CXX_COMPILER_ID:Clang>,$<CXX_COMPILER_ID:AppleClang>>")

# Every target that computes or checks indicator values.  Results must be the
# plain IEEE double computation at any optimisation level and with either
# compiler: no contraction into fused multiply-adds (a fused product-sum
# rounds once instead of twice), no fast-math, no -march=native, and on
# 32-bit x86 the SSE2 unit instead of x87 extended precision.
function(qtv_numeric_flags target)
    target_compile_features(${target} PRIVATE cxx_std_17)
    set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
    target_compile_options(${target} PRIVATE
        $<${QTV_GNU_LIKE}:-ffp-contract=off -fno-fast-math>
        $<$<CXX_COMPILER_ID:MSVC>:/fp:precise>)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$" OR
       (CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 4))
        target_compile_options(${target} PRIVATE $<${QTV_GNU_LIKE}:-msse2 -mfpmath=sse>)
    endif()
endfunction()

function(qtv_warnings target)
    target_compile_options(${target} PRIVATE
        $<${QTV_GNU_LIKE}:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wdouble-promotion>
        $<$<CXX_COMPILER_ID:MSVC>:/W4>)
endfunction()

# Code that ends up in the module: no exceptions, no RTTI, nothing visible
# unless marked for export.
function(qtv_library_flags target)
    qtv_numeric_flags(${target})
    qtv_warnings(${target})
    target_compile_options(${target} PRIVATE
        $<$<AND:${QTV_GNU_LIKE},$<COMPILE_LANGUAGE:CXX>>:-fno-exceptions -fno-rtti>)
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# The module's export list and its dependencies: the linker export list is
# the one place that says what leaves the module, and nothing but the C
# library and the maths library is needed at run time.
function(qtv_module_link target)
    set_target_properties(${target} PROPERTIES PREFIX "")
    if(WIN32)
        # The DLL entry is the module's real entry point: no C runtime
        # start-up code, nothing run at load.  No default libraries either:
        # the C runtime's import library is the only one, so that cos and
        # malloc are msvcrt.dll's, the platform's own, not the toolchain's
        # static replacements, and code that would need libgcc (a 64-bit
        # division on 32-bit x86, a stack probe) fails to link instead of
        # pulling it in.
        configure_file(${PROJECT_SOURCE_DIR}/src/module/qtv.rc.in ${PROJECT_BINARY_DIR}/qtv.rc @ONLY)
        target_sources(${target} PRIVATE
            ${PROJECT_SOURCE_DIR}/src/module/qtv.def
            ${PROJECT_SOURCE_DIR}/src/module/dll_entry.cpp
            ${PROJECT_BINARY_DIR}/qtv.rc)
        if(CMAKE_SIZEOF_VOID_P EQUAL 4)
            set(entry "_qtv_dll_entry@12")
        else()
            set(entry "qtv_dll_entry")
        endif()
        target_link_options(${target} PRIVATE
            -nostartfiles -nodefaultlibs "-Wl,-e,${entry}"
            -Wl,--no-undefined -Wl,--enable-stdcall-fixup
            -Wl,--dynamicbase -Wl,--nxcompat -Wl,--no-insert-timestamp)
        target_link_libraries(${target} PRIVATE msvcrt)
    else()
        set_target_properties(${target} PROPERTIES OUTPUT_NAME QTV PREFIX "lib")
        # No start files either: the compiler's shared-object start-up code
        # would run at load and keep a flag of its own; the module has
        # nothing to set up or tear down.
        target_link_options(${target} PRIVATE -nostartfiles)
        target_link_options(${target} PRIVATE
            "-Wl,--version-script=${PROJECT_SOURCE_DIR}/src/module/qtv.map"
            -Wl,--as-needed -Wl,-z,noexecstack -Wl,-z,relro -Wl,-z,now)
        # Clang leaves the sanitizer runtimes to the executable.  Outside
        # instrumented builds only the C and maths libraries are linked: code
        # that would need libgcc or libstdc++ fails to link.
        if(NOT QTV_INSTRUMENTED)
            target_link_options(${target} PRIVATE -Wl,--no-undefined -nodefaultlibs)
        endif()
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
            ${PROJECT_SOURCE_DIR}/src/module/qtv.map)
        target_link_libraries(${target} PRIVATE m c)
    endif()
endfunction()

# Which kernels exist: one switch, QTV_ARCH, for the sources (arch/x86/,
# arch/arm/, arch/generic/) and the code (the compile definition
# QTV_ARCH_X86, QTV_ARCH_AARCH64 or QTV_ARCH_GENERIC).  By default the
# target's processor decides; "generic" builds the generic op set's kernels
# (standard C++, four lanes) for any CPU.  Every build has the portable window
# (arch/generic/window_portable.cpp) as its last implementation.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
    set(qtv_default_arch x86)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(qtv_default_arch aarch64)
else()
    set(qtv_default_arch generic)
endif()
set(QTV_ARCH ${qtv_default_arch} CACHE STRING "Kernels to build: x86, aarch64 or generic")
set_property(CACHE QTV_ARCH PROPERTY STRINGS x86 aarch64 generic)
if(NOT QTV_ARCH MATCHES "^(x86|aarch64|generic)$")
    message(FATAL_ERROR "QTV_ARCH must be x86, aarch64 or generic, not '${QTV_ARCH}'")
endif()

# The computation's sources.  One file per kernel and instruction set, each
# compiled for its set only; the dispatcher and everything else stay at the
# baseline.  -mavx2 does not imply FMA, and contraction is off anyway.  The
# files with instruction-set flags are listed in QTV_INSTRUCTION_SET_SOURCES:
# what they define must not be defined anywhere else
# (tests/check_isa_symbols.cmake).
set(QTV_INDICATOR_DIR ${CMAKE_CURRENT_LIST_DIR}/../src/indicator)
set(QTV_ARCH_SOURCES ${QTV_INDICATOR_DIR}/arch/generic/window_portable.cpp)
set(QTV_INSTRUCTION_SET_SOURCES "")
set(QTV_ARCH_DEFINITIONS "")
if(QTV_ARCH STREQUAL "x86")
    set(x86 ${QTV_INDICATOR_DIR}/arch/x86)
    set(QTV_ARCH_DEFINITIONS QTV_ARCH_X86=1)
    set(QTV_INSTRUCTION_SET_SOURCES ${x86}/window_avx2.cpp ${x86}/movement_avx2.cpp ${x86}/parallel_avx2.cpp
        ${x86}/certified_window_avx2.cpp ${x86}/table_avx2.cpp)
    # AVX-512 on x86-64 only: 32-bit code reaches zmm0-7 alone, no more
    # registers than AVX2 there, and no 32-bit run here has measured it.
    # QTV_AVX512=OFF leaves it out (a module to measure it against).
    option(QTV_AVX512 "Build the AVX-512 kernels (x86-64)" ON)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8 AND QTV_AVX512)
        set(avx512_sources ${x86}/window_avx512.cpp ${x86}/movement_avx512.cpp ${x86}/parallel_avx512.cpp
            ${x86}/certified_window_avx512.cpp)
        list(APPEND QTV_INSTRUCTION_SET_SOURCES ${avx512_sources})
        list(APPEND QTV_ARCH_DEFINITIONS QTV_X86_AVX512=1)
        set_source_files_properties(${avx512_sources} PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512dq;-mavx512vl")
    endif()
    list(APPEND QTV_ARCH_SOURCES ${x86}/x86_features.cpp ${x86}/window_sse2.cpp ${x86}/movement_sse2.cpp
        ${QTV_INSTRUCTION_SET_SOURCES})
    # A kernel block keeps all 16 vector registers busy; GCC's
    # pressure-aware scheduling keeps it from spilling (measured 8% faster at
    # length 500).  -mno-stv keeps GCC from moving the scalar counts of the
    # recurrence a window completes on the way into vector registers, by way
    # of the stack: the store-to-load stall took 15% of the window at length
    # 100.
    set(pressure "$<$<CXX_COMPILER_ID:GNU>:-fschedule-insns;-fsched-pressure;-mno-stv>")
    set_source_files_properties(${x86}/window_sse2.cpp PROPERTIES COMPILE_OPTIONS "${pressure}")
    set_source_files_properties(${x86}/window_avx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2;${pressure}")
    set_source_files_properties(${x86}/movement_avx2.cpp ${x86}/parallel_avx2.cpp ${x86}/certified_window_avx2.cpp
        ${x86}/table_avx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2")
    # Every kernel function starts on a cache line, so that its code lies
    # on the lines the same way wherever the linker puts it: the literal
    # window ran 5% slower on Zen 3 (zigzag at length 5,000) once a change
    # elsewhere in the module moved it 48 bytes off a line.  (Aligning its
    # loops alone, to 32 or 64 bytes, did not bring that back.)
    set_property(SOURCE ${QTV_ARCH_SOURCES} APPEND PROPERTY COMPILE_OPTIONS "$<${QTV_GNU_LIKE}:-falign-functions=64>")
elseif(QTV_ARCH STREQUAL "aarch64")
    # Advanced SIMD is the baseline of 64-bit Arm: no file needs flags of
    # its own.
    set(arm ${QTV_INDICATOR_DIR}/arch/arm)
    set(QTV_ARCH_DEFINITIONS QTV_ARCH_AARCH64=1)
    list(APPEND QTV_ARCH_SOURCES ${arm}/window_neon.cpp ${arm}/movement_neon.cpp ${arm}/parallel_neon.cpp
        ${arm}/certified_window_neon.cpp)
else()
    # Plain C++ at the baseline: no file needs flags of its own.
    set(generic ${QTV_INDICATOR_DIR}/arch/generic)
    set(QTV_ARCH_DEFINITIONS QTV_ARCH_GENERIC=1)
    list(APPEND QTV_ARCH_SOURCES ${generic}/window_generic.cpp ${generic}/movement_generic.cpp
        ${generic}/parallel_generic.cpp ${generic}/certified_window_generic.cpp)
endif()

function(qtv_indicator_sources target)
    set(dir ${QTV_INDICATOR_DIR})
    target_sources(${target} PRIVATE
        ${dir}/dispatch/dispatch.cpp ${dir}/dispatch/plan.cpp
        ${dir}/driver/compute.cpp ${dir}/driver/chunk_layout.cpp
        ${dir}/stages/stages.cpp ${dir}/stages/certified.cpp
        ${dir}/stream/stream.cpp ${dir}/stream/state.cpp
        ${QTV_ARCH_SOURCES})
    target_compile_definitions(${target} PUBLIC ${QTV_ARCH_DEFINITIONS})
    # The version a saved stream state names its build by.
    set_source_files_properties(${dir}/stream/state.cpp TARGET_DIRECTORY ${target} PROPERTIES
        COMPILE_DEFINITIONS "QTV_VERSION=\"${PROJECT_VERSION}\"")
    if(WIN32)
        target_sources(${target} PRIVATE ${dir}/../module/msvcrt_cos.c)
    endif()
endfunction()

# Sanitizer builds: every target, the module included, is instrumented, and
# the first report ends the run.  GCC leaves float-cast-overflow out of
# "undefined", so it is named.
#
# Flags of the user's own that need a runtime library (sanitizers, coverage,
# profile generation) make an instrumented build too: QTV_INSTRUMENTED.  The
# module then links with that runtime instead of the C and maths libraries
# alone, and the checks of its bare dependencies are left out, as for
# QTV_SANITIZE.
macro(qtv_sanitizers list)
    string(TOUPPER "${CMAKE_BUILD_TYPE}" qtv_build_type)
    set(qtv_user_flags "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
    if(qtv_build_type)
        string(APPEND qtv_user_flags " ${CMAKE_C_FLAGS_${qtv_build_type}} ${CMAKE_CXX_FLAGS_${qtv_build_type}}")
    endif()
    set(QTV_INSTRUMENTED OFF)
    if(NOT "${list}" STREQUAL "" OR
       qtv_user_flags MATCHES "(^| )(-fsanitize=|--coverage|-fprofile-arcs|-fprofile-generate|-fprofile-instr-generate)")
        set(QTV_INSTRUMENTED ON)
        if(NOT "${list}" STREQUAL "")
            message(STATUS "QTV: an instrumented build (QTV_SANITIZE=${list})")
        else()
            message(STATUS "QTV: an instrumented build (runtime flags in CMAKE_*_FLAGS); the module links their runtime")
        endif()
    endif()
    if(NOT "${list}" STREQUAL "")
        set(sanitizers "${list}")
        if("${list}" MATCHES "undefined")
            string(APPEND sanitizers ",float-cast-overflow")
        endif()
        add_compile_options(-fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
        add_link_options(-fsanitize=${sanitizers})
    endif()
endmacro()
