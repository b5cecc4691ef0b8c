# Installs the build tree into a scratch prefix, then builds and runs a small
# consumer project against it with find_package(QTV), and asks pkg-config
# for the flags it gives:
#   cmake -DBUILD_DIR=... -DCONSUMER_DIR=... -DWORK_DIR=... [-DPKG_CONFIG=...]
#         [-DTOOLCHAIN=file "-DEMULATOR=program|argument..."] -P check_install.cmake
# In a cross build the consumer is built with the same toolchain file and
# run through the emulator.

cmake_minimum_required(VERSION 3.25)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        string(REPLACE ";" " " command "${ARGN}")
        message(FATAL_ERROR "${command} failed (${status}):\n${out}\n${err}")
    endif()
    set(output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file include/qtv.h lib/cmake/QTV/QTVConfig.cmake lib/cmake/QTV/QTVConfigVersion.cmake lib/pkgconfig/qtv.pc)
    if(NOT EXISTS ${prefix}/${file})
        message(FATAL_ERROR "install did not produce ${file}")
    endif()
endforeach()

set(toolchain "")
if(TOOLCHAIN)
    # A cross toolchain looks for packages below its sysroot only: the
    # package's folder is named.
    set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DQTV_DIR=${prefix}/lib/cmake/QTV)
endif()
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
    ${toolchain})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(${EMULATOR} ${WORK_DIR}/consumer/consumer)
message(STATUS "${output}")

if(PKG_CONFIG)
    set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
    run(${PKG_CONFIG} --cflags --libs qtv)
    string(STRIP "${output}" flags)
    message(STATUS "pkg-config: ${flags}")
    string(REGEX MATCH "-I([^ ]+)" _ "${flags}")
    set(include_dir "${CMAKE_MATCH_1}")
    string(REGEX MATCH "-L([^ ]+)" _ "${flags}")
    set(library_dir "${CMAKE_MATCH_1}")
    if(NOT EXISTS "${include_dir}/qtv.h" OR NOT EXISTS "${library_dir}/libQTV.so" OR NOT flags MATCHES "-lQTV")
        message(FATAL_ERROR "pkg-config gives '${flags}'")
    endif()
endif()
