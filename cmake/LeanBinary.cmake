# SPDX-License-Identifier: GPL-3.0-or-later
# How the programs are compiled and linked so that starting them costs little. A host starts one
# scanner process for every plug-in it scans, and a warm folder scan does only a few milliseconds of
# work, so whatever runs before main (the dynamic loader opening, mapping and relocating libraries)
# and every page of the executable a run touches is paid at every start. Each choice below and in
# the programs' own CMakeLists.txt (a static libstdc++), and each one measured and left out
# (link-time optimisation, packed relocations), was measured with bench/run, bench/folders and perf
# stat: the figures are in the README, "Performance".
# It changes nothing the programs print.

option(VST3SCAN_LEAN_BINARY "Compile and link the programs for a cheap start (see cmake/LeanBinary.cmake)" ON)

# A sanitized build keeps the toolchain's defaults: the sanitizers bring their own run-time.
if(VST3SCAN_LEAN_BINARY AND NOT VST3SCAN_SANITIZE
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Only the code a program references, at a fixed load address: far fewer relocations for the
    # loader to apply.
    add_library(vst3scan_fixed_address INTERFACE)
    target_compile_options(vst3scan_fixed_address INTERFACE -ffunction-sections -fdata-sections -fno-pie)
    target_link_options(vst3scan_fixed_address INTERFACE -Wl,--gc-sections -Wl,--as-needed -no-pie)

    # The scanner's own work is small; what costs is the pages of code it touches, which -Os makes
    # fewer, for a few more instructions. (A folder scan's work over hundreds of modules is its own
    # code: it keeps JUCE's -O3.) Options of a library linked after JUCE's flags come after JUCE's
    # -O3 on the command line.
    add_library(vst3scan_lean INTERFACE)
    target_compile_options(vst3scan_lean INTERFACE $<$<CONFIG:Release>:-Os>)
    target_link_libraries(vst3scan_lean INTERFACE vst3scan_fixed_address)

    # juce_graphics links libpng, libjpeg and freetype (and through them zlib and brotli). The
    # programs never call them, yet each shared one is opened, mapped and relocated at every start.
    foreach(name IN ITEMS freetype png16 jpeg brotlidec brotlicommon z)
        find_library(VST3SCAN_ARCHIVE_${name} NAMES lib${name}.a)

        if(NOT VST3SCAN_ARCHIVE_${name})
            message(FATAL_ERROR "lib${name}.a not found: run scripts/install-deps build, "
                                "or configure with -DVST3SCAN_LEAN_BINARY=OFF")
        endif()
    endforeach()
endif()

# Linked straight to the target, the image libraries' archives come before the libraries of JUCE's
# module targets on the link line, so the shared libraries JUCE names after them resolve nothing and
# --as-needed leaves them out.
function(vst3scan_without_shared_image_libraries target)
    if(TARGET vst3scan_fixed_address)
        foreach(name IN ITEMS freetype png16 jpeg brotlidec brotlicommon z)
            target_link_libraries(${target} PRIVATE ${VST3SCAN_ARCHIVE_${name}})
        endforeach()
    endif()
endfunction()
