# SPDX-License-Identifier: GPL-3.0-or-later
# JUCE's modules compiled once for every other program of the tree (the scanner keeps its own copy,
# compiled for a cheap start): each program that compiled them itself would take minutes more.
add_library(vst3scan_juce_modules STATIC)

target_compile_definitions(vst3scan_juce_modules PRIVATE
    JUCE_STANDALONE_APPLICATION=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0)

target_link_libraries(vst3scan_juce_modules
    PRIVATE
        juce::juce_audio_processors
        vst3scan_sanitizers
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

vst3scan_hosting_without_vptr_check()

# Debian's JUCE links the system's image libraries to each app and plug-in target it makes; the
# Windows build has a stand-in for them (cmake/Windows.cmake).
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries(vst3scan_juce_modules PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

if(WIN32)
    target_link_libraries(vst3scan_juce_modules PRIVATE image_library_stand_in ZLIB::ZLIB)
endif()

# At a fixed address, with only the code each program references (cmake/LeanBinary.cmake).
if(TARGET vst3scan_fixed_address)
    target_link_libraries(vst3scan_juce_modules PUBLIC vst3scan_fixed_address)
endif()

target_compile_definitions(vst3scan_juce_modules INTERFACE $<TARGET_PROPERTY:vst3scan_juce_modules,COMPILE_DEFINITIONS>)
target_include_directories(vst3scan_juce_modules INTERFACE $<TARGET_PROPERTY:vst3scan_juce_modules,INCLUDE_DIRECTORIES>)
