# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian packages cpack -G DEB makes: vst3scan (component Runtime: the programs, their manual
# pages, the README and COPYING) and vst3scan-dev (Development: the JUCE module and its CMake package,
# which names the scanner of vst3scan of the same version). Each also holds what Debian asks of a
# package, from cmake/debian/: its copyright file and changelog, and vst3scan the manual pages
# compressed and the lintian overrides. Those go into the packages only: they are installed with the
# package's component alone (EXCLUDE_FROM_ALL), as cpack installs each, not by a plain `cmake --install`.

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME vst3scan)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION sound)
# The run-time dependencies, read from the binaries by dpkg-shlibdeps.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# Each description's first line is its package's summary: with CPACK_PACKAGE_DESCRIPTION_SUMMARY
# unset, CPack puts no line of its own before it.
string(JOIN "\n" CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "command-line scanner for VST3 audio plug-ins"
    "vst3scan examines one VST3 plug-in module and prints what it holds: an XML"
    "report with one description for each audio-processor class, or one error line."
    "Plug-in hosts run it as a separate process for each module they find, so that"
    "a plug-in that crashes or hangs while it is opened takes down only the scanner."
    "It is built on JUCE's VST3 hosting."
    "vst3scan-folders scans whole plug-in folders that way, in parallel, with a time"
    "limit and a cache, into the plug-in list JUCE hosts load.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME vst3scan-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# vst3scan (= this version), and the JUCE the module is compiled with.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS juce-modules-source)
string(JOIN "\n" CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "JUCE module for hosts that scan VST3 plug-ins with vst3scan"
    "The JUCE module vst3scan_host gives a JUCE host's own plug-in scanning"
    "(KnownPluginList, PluginDirectoryScanner) vst3scan's out-of-process scan: a"
    "custom scanner that runs each VST3 module through vst3scan in a process of its"
    "own, with a time limit. The module is source code, compiled into the host with"
    "the host's own JUCE; find_package(vst3scan) finds it from CMake.")

# Compressed as Debian's tools do (gzip -9n: no name or time in the header), when the tree is configured.
find_program(VST3SCAN_GZIP gzip REQUIRED)
set(debian_files "${CMAKE_CURRENT_BINARY_DIR}/debian")
file(MAKE_DIRECTORY "${debian_files}")

function(vst3scan_debian_gzip source compressed)
    execute_process(COMMAND "${VST3SCAN_GZIP}" -9n -c "${CMAKE_CURRENT_SOURCE_DIR}/${source}"
                    OUTPUT_FILE "${debian_files}/${compressed}" COMMAND_ERROR_IS_FATAL ANY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
endfunction()

foreach(page IN ITEMS vst3scan.1 vst3scan-folders.1)
    vst3scan_debian_gzip(doc/${page} ${page}.gz)
    install(FILES "${debian_files}/${page}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT Runtime EXCLUDE_FROM_ALL)
endforeach()

vst3scan_debian_gzip(cmake/debian/changelog changelog.gz)

install(FILES cmake/debian/copyright "${debian_files}/changelog.gz"
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime EXCLUDE_FROM_ALL)
install(FILES cmake/debian/copyright "${debian_files}/changelog.gz"
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vst3scan-dev COMPONENT Development EXCLUDE_FROM_ALL)
install(FILES cmake/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME vst3scan COMPONENT Runtime EXCLUDE_FROM_ALL)
