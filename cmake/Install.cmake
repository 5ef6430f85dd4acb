# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts where, and the packages `cpack` makes of it: two Debian packages on
# Linux (cpack -G DEB, cmake/DebianPackage.cmake), a zip on Windows (cpack -G ZIP). `cmake --install`
# lays out everything, the same on both:
#   bin/vst3scan[.exe], bin/vst3scan-folders[.exe], share/man/man1/vst3scan{,-folders}.1,
#   share/doc/vst3scan/{README.md,COPYING}, share/vst3scan/vst3scan-folders.schema.json (what
#   --format json and --progress json write),
#   and for JUCE hosts include/vst3scan/vst3scan_host/ (the module) and lib/cmake/vst3scan/ (its package).
# Each file belongs to the component of the Debian package that holds it: Runtime (vst3scan) or
# Development (vst3scan-dev); the manual pages, which the Debian package holds compressed, to Manual.

include(GNUInstallDirs)

install(TARGETS vst3scan vst3scan-folders COMPONENT Runtime)
install(FILES README.md COPYING DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)
install(FILES doc/vst3scan-folders.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/vst3scan COMPONENT Runtime)
install(FILES doc/vst3scan.1 doc/vst3scan-folders.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Manual)

# find_package(vst3scan) gives vst3scan::host, the module, which the host compiles, vst3scan::vst3scan
# and vst3scan_bundle_scanner().
include(CMakePackageConfigHelpers)

set(VST3SCAN_MODULE_DIR "${CMAKE_INSTALL_INCLUDEDIR}/vst3scan")
set(VST3SCAN_SCANNER "${CMAKE_INSTALL_BINDIR}/vst3scan${CMAKE_EXECUTABLE_SUFFIX}")
set(package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/vst3scan")

install(DIRECTORY source/vst3scan_host DESTINATION "${VST3SCAN_MODULE_DIR}" COMPONENT Development
        PATTERN CMakeLists.txt EXCLUDE)

configure_package_config_file(cmake/package/vst3scanConfig.cmake.in
    "${CMAKE_CURRENT_BINARY_DIR}/package/vst3scanConfig.cmake"
    INSTALL_DESTINATION "${package_dir}"
    PATH_VARS VST3SCAN_MODULE_DIR VST3SCAN_SCANNER)
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/package/vst3scanConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/package/vst3scanConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/package/vst3scanConfigVersion.cmake"
              cmake/package/vst3scanBundleScanner.cmake
        DESTINATION "${package_dir}" COMPONENT Development)

set(CPACK_PACKAGE_CONTACT "vst3scan maintainers <maintainers@users.noreply.c-seed-3303a69a.example>")
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR DEB)
    include(cmake/DebianPackage.cmake)
endif()

include(CPack)
