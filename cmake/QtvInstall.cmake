# Installation: the header, the module, a CMake package (QTV::QTV), a
# pkg-config file and the README; on Windows also the module-definition
# file.  cpack makes one zip per target.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS QTV EXPORT QTVTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/qtv.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(QTV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QTV)
install(EXPORT QTVTargets NAMESPACE QTV:: DESTINATION ${QTV_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QTVConfig.cmake.in
    ${PROJECT_BINARY_DIR}/QTVConfig.cmake INSTALL_DESTINATION ${QTV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QTVConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QTVConfig.cmake ${PROJECT_BINARY_DIR}/QTVConfigVersion.cmake
    DESTINATION ${QTV_CMAKE_DIR})

# The prefix is found from the file's own place, so the installed tree can
# move.
string(REGEX REPLACE "[^/]+" ".." QTV_PC_TO_PREFIX "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qtv.pc.in ${PROJECT_BINARY_DIR}/qtv.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qtv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/src/module/qtv.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(CPACK_SYSTEM_NAME win32)
    else()
        set(CPACK_SYSTEM_NAME win64)
    endif()
else()
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
    # linux-x86_64, linux-aarch64: the target's, also in a cross build.
    string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME QTV)
set(CPACK_PACKAGE_VENDOR QTV)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
