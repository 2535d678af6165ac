# JUCE's modules are compiled once into a static library of their own, so the plug-in, the
# tests and the tools share one build of the framework and a change to our code never
# rebuilds JUCE.

set(VELTO_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_DSP_USE_STATIC_FFTW=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    JUCE_VST3_CAN_REPLACE_VST2=0)

pkg_check_modules(VELTO_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
# Debian's modules use the system's image and compression libraries instead of JUCE's copies.
pkg_check_modules(VELTO_JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg zlib)

# Makes a static library holding the framework modules the system uses. Extra arguments
# are further compile definitions (the host test builds one with VST3 hosting on).
function(velto_add_juce_library target)
    add_library(${target} STATIC)
    target_link_libraries(${target}
        PRIVATE
            juce::juce_core
            juce::juce_events
            juce::juce_data_structures
            juce::juce_graphics
            juce::juce_gui_basics
            juce::juce_gui_extra
            juce::juce_audio_basics
            juce::juce_audio_formats
            juce::juce_audio_processors
            juce::juce_dsp
        PUBLIC
            juce::juce_recommended_config_flags
            juce::juce_recommended_warning_flags
            PkgConfig::VELTO_FFTW3F
            PkgConfig::VELTO_JUCE_SYSTEM_LIBS)
    target_compile_definitions(${target} PUBLIC ${VELTO_JUCE_DEFINITIONS} ${ARGN})
    # Consumers see the module headers and the same module switches the library was built with.
    target_include_directories(${target} INTERFACE
        $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} INTERFACE
        $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()
