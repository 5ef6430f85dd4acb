# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts where, and the packages `cpack` makes of it: a Debian package on Linux
# (cpack -G DEB), a zip on Windows (cpack -G ZIP). The layout is the same on both:
#   bin/vst3scan[.exe], bin/vst3scan-folders[.exe], share/man/man1/vst3scan{,-folders}.1, share/doc/vst3scan/README.md,
#   and for JUCE hosts include/vst3scan/vst3scan_host/ (the module) and lib/cmake/vst3scan/ (its package).

include(GNUInstallDirs)

install(TARGETS vst3scan vst3scan-folders)
install(FILES doc/vst3scan.1 doc/vst3scan-folders.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# find_package(vst3scan) gives vst3scan::host, the module, which the host compiles, vst3scan::vst3scan
# and vst3scan_bundle_scanner().
include(CMakePackageConfigHelpers)

set(VST3SCAN_MODULE_DIR "${CMAKE_INSTALL_INCLUDEDIR}/vst3scan")
set(VST3SCAN_SCANNER "${CMAKE_INSTALL_BINDIR}/vst3scan${CMAKE_EXECUTABLE_SUFFIX}")
set(package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/vst3scan")

install(DIRECTORY source/vst3scan_host DESTINATION "${VST3SCAN_MODULE_DIR}" PATTERN CMakeLists.txt EXCLUDE)

configure_package_config_file(cmake/package/vst3scanConfig.cmake.in
    "${CMAKE_CURRENT_BINARY_DIR}/package/vst3scanConfig.cmake"
    INSTALL_DESTINATION "${package_dir}"
    PATH_VARS VST3SCAN_MODULE_DIR VST3SCAN_SCANNER)
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/package/vst3scanConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/package/vst3scanConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/package/vst3scanConfigVersion.cmake"
              cmake/package/vst3scanBundleScanner.cmake
        DESTINATION "${package_dir}")

if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_CONTACT "vst3scan developers <vst3scan@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line scanner for VST3 audio plug-ins")
set(CPACK_STRIP_FILES ON)

# vst3scan_<version>_<architecture>.deb, with the run-time dependencies read from the binary. CPack
# puts the summary line before the description.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "vst3scan examines one VST3 plug-in module and prints what it holds: an XML"
    "report with one description for each audio-processor class, or one error line."
    "Plug-in hosts run it as a separate process for each module they find, so that"
    "a plug-in that crashes or hangs while it is opened takes down only the scanner."
    "It is built on JUCE's VST3 hosting."
    "vst3scan-folders scans whole plug-in folders that way, in parallel, with a time"
    "limit and a cache, into the plug-in list JUCE hosts load.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)

include(CPack)
