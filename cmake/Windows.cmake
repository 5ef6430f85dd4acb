# SPDX-License-Identifier: GPL-3.0-or-later
# What the Windows build adds, cross-built with mingw-w64 (see cmake/mingw-w64.cmake).
#
# Debian's juce_core turns JUCE's bundled zlib, libpng and libjpeg code off in favour of the system
# libraries. mingw-w64 has zlib; for libpng and libjpeg, which Debian lacks for mingw, juce_graphics
# is compiled against the host's headers and linked to a stand-in that makes the image loaders fail.
# The headers are copied to a folder of their own: /usr/include would bring in the host's C library.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

set(image_headers "${CMAKE_CURRENT_BINARY_DIR}/image-library-headers")
file(COPY
    /usr/include/libpng16/png.h
    /usr/include/libpng16/pngconf.h
    /usr/include/libpng16/pnglibconf.h
    /usr/include/jpeglib.h
    /usr/include/jmorecfg.h
    /usr/include/jerror.h
    /usr/include/jpegint.h
    /usr/include/x86_64-linux-gnu/jconfig.h
    DESTINATION "${image_headers}")

add_library(image_library_stand_in STATIC "${CMAKE_CURRENT_LIST_DIR}/ImageLibraryStandIn.c")
target_include_directories(image_library_stand_in PUBLIC "${image_headers}")

# nlohmann/json is headers alone, the same for every system: copied to a folder of its own for the
# same reason.
set(json_headers "${CMAKE_CURRENT_BINARY_DIR}/json-library-headers")
file(COPY /usr/include/nlohmann DESTINATION "${json_headers}")
add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE "${json_headers}")
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json_headers)
