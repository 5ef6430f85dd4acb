# Link options that keep the scanner's own cost per run low. A host starts one scanner process for
# every plug-in it scans, so whatever runs before main (the dynamic loader mapping and relocating
# libraries) and whatever is mapped without being used is paid hundreds of times. bench/run measures
# the effect; the figures behind each choice are in the README's performance section.
#
# Applies to the vst3scan target only; the output of the scanner does not change.

option(VST3SCAN_LTO "Link-time optimisation (parallel LTRANS)" ON)
option(VST3SCAN_STATIC_RUNTIME "Link libstdc++ and libgcc statically" ON)
option(VST3SCAN_STATIC_MEDIA_LIBS "Link JUCE's image, font and compression libraries statically" ON)
option(VST3SCAN_PIE "Build a position-independent executable" OFF)
option(VST3SCAN_GC_SECTIONS "Drop unreferenced functions and data at link time" ON)
set(VST3SCAN_OPTIMISE "" CACHE STRING "Optimisation flag for the scanner in place of JUCE's -O3 (e.g. -O2, -Os); empty keeps -O3")
set(VST3SCAN_EXTRA_LINK_OPTIONS "" CACHE STRING "Further link options for the scanner (for measurements)")

# A sanitized build keeps the toolchain's defaults: the sanitizers bring their own run-time.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT VST3SCAN_SANITIZE)
    # The linker drops a shared library that resolves nothing still undefined.
    target_link_options(vst3scan PRIVATE -Wl,--as-needed)

    if(VST3SCAN_LTO)
        target_compile_options(vst3scan PRIVATE $<$<CONFIG:Release>:-flto=auto>)
        target_link_options(vst3scan PRIVATE $<$<CONFIG:Release>:-flto=auto>)
    endif()

    if(VST3SCAN_STATIC_RUNTIME)
        # No symbol of libstdc++ is left for the loader to look up, and none is exported, so a
        # plug-in's own libstdc++ stays separate from this copy.
        target_link_options(vst3scan PRIVATE -static-libstdc++ -static-libgcc)
    endif()

    if(VST3SCAN_STATIC_MEDIA_LIBS)
        # juce_graphics links libpng, libjpeg and freetype (and through them zlib and brotli); the
        # scanner never calls them, but each shared one is opened, mapped and relocated at start-up.
        # Their archives come first, so the shared libraries JUCE names later resolve nothing and
        # --as-needed leaves them out.
        set(media_archives)

        foreach(name IN ITEMS freetype png16 jpeg brotlidec brotlicommon z)
            find_library(VST3SCAN_ARCHIVE_${name} NAMES lib${name}.a)

            if(NOT VST3SCAN_ARCHIVE_${name})
                message(FATAL_ERROR "lib${name}.a not found: install the build group of scripts/install-deps "
                                    "or configure with -DVST3SCAN_STATIC_MEDIA_LIBS=OFF")
            endif()

            list(APPEND media_archives ${VST3SCAN_ARCHIVE_${name}})
        endforeach()

        target_link_libraries(vst3scan PRIVATE ${media_archives})
    endif()

    if(NOT VST3SCAN_PIE)
        # A fixed load address leaves no relative relocations for the loader to apply.
        set_target_properties(vst3scan PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_compile_options(vst3scan PRIVATE -fno-pie)
        target_link_options(vst3scan PRIVATE -no-pie)
    endif()

    if(VST3SCAN_GC_SECTIONS)
        target_compile_options(vst3scan PRIVATE -ffunction-sections -fdata-sections)
        target_link_options(vst3scan PRIVATE -Wl,--gc-sections)
    endif()

    if(VST3SCAN_OPTIMISE)
        # Options of a library linked after JUCE's flags come after JUCE's -O3 on the command line.
        add_library(vst3scan_optimise INTERFACE)
        target_compile_options(vst3scan_optimise INTERFACE $<$<CONFIG:Release>:${VST3SCAN_OPTIMISE}>)
        target_link_options(vst3scan_optimise INTERFACE $<$<CONFIG:Release>:${VST3SCAN_OPTIMISE}>)
        target_link_libraries(vst3scan PRIVATE vst3scan_optimise)
    endif()

    if(VST3SCAN_EXTRA_LINK_OPTIONS)
        target_link_options(vst3scan PRIVATE ${VST3SCAN_EXTRA_LINK_OPTIONS})
    endif()
endif()
