# SPDX-License-Identifier: GPL-3.0-or-later
# vst3scan_bundle_scanner(<target> [DESTINATION <dir>])
#
# Ships vst3scan with a host: copies the scanner beside the target's executable after each build,
# and installs it into DESTINATION (default: CMAKE_INSTALL_BINDIR, else bin, where install(TARGETS)
# puts executables), so that vst3scan::findScanner() finds it beside the host in both places.
function(vst3scan_bundle_scanner target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESTINATION" "")

    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "vst3scan_bundle_scanner: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()

    if(NOT arg_DESTINATION)
        if(CMAKE_INSTALL_BINDIR)
            set(arg_DESTINATION "${CMAKE_INSTALL_BINDIR}")
        else()
            set(arg_DESTINATION bin)
        endif()
    endif()

    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:vst3scan::vst3scan>" "$<TARGET_FILE_DIR:${target}>"
        VERBATIM)
    install(PROGRAMS "$<TARGET_FILE:vst3scan::vst3scan>" DESTINATION "${arg_DESTINATION}")
endfunction()
