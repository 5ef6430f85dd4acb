# How the scanner is compiled and linked so that starting it costs little. A host starts one scanner
# process for every plug-in it scans, so whatever runs before main (the dynamic loader opening,
# mapping and relocating libraries) and every page of the executable a run touches is paid hundreds
# of times. Each choice below, and each one measured and left out (link-time optimisation, a static
# libstdc++, packed relocations), was measured with bench/run and perf stat: the figures are in the
# README, "Performance". It applies to the vst3scan target only and changes nothing the scanner prints.

option(VST3SCAN_LEAN_BINARY "Compile and link the scanner for a cheap start (see cmake/LeanBinary.cmake)" ON)

# A sanitized build keeps the toolchain's defaults: the sanitizers bring their own run-time.
if(VST3SCAN_LEAN_BINARY AND NOT VST3SCAN_SANITIZE
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Options of a library linked after JUCE's flags come after JUCE's -O3 on the command line.
    add_library(vst3scan_lean INTERFACE)

    # The scanner's own work is small; what costs is the pages of code it touches, which -Os makes
    # fewer, for a few more instructions.
    target_compile_options(vst3scan_lean INTERFACE $<$<CONFIG:Release>:-Os>)

    # Drops the JUCE code the scanner never references.
    target_compile_options(vst3scan_lean INTERFACE -ffunction-sections -fdata-sections)
    target_link_options(vst3scan_lean INTERFACE -Wl,--gc-sections -Wl,--as-needed)

    # A fixed load address: far fewer relocations for the loader to apply.
    set_target_properties(vst3scan PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(vst3scan_lean INTERFACE -fno-pie)
    target_link_options(vst3scan_lean INTERFACE -no-pie)

    # juce_graphics links libpng, libjpeg and freetype (and through them zlib and brotli). The scanner
    # never calls them, yet each shared one is opened, mapped and relocated at every start. Linked
    # straight to the target, their archives come before the libraries of JUCE's module targets on the
    # link line, so the shared libraries JUCE names after them resolve nothing and --as-needed leaves
    # them out.
    foreach(name IN ITEMS freetype png16 jpeg brotlidec brotlicommon z)
        find_library(VST3SCAN_ARCHIVE_${name} NAMES lib${name}.a)

        if(NOT VST3SCAN_ARCHIVE_${name})
            message(FATAL_ERROR "lib${name}.a not found: run scripts/install-deps build, "
                                "or configure with -DVST3SCAN_LEAN_BINARY=OFF")
        endif()

        target_link_libraries(vst3scan PRIVATE ${VST3SCAN_ARCHIVE_${name}})
    endforeach()

    target_link_libraries(vst3scan PRIVATE vst3scan_lean)
endif()
