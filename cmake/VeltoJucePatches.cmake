# Fixes to Debian's JUCE 7.0.5 that the plug-in is built with. Every file a patch in
# cmake/juce-patches names is copied from the installed modules into the build tree and patched
# there on each configure; the installed modules stay untouched. A copy is only rewritten when its
# patched text changes, so a configure alone rebuilds nothing.

find_program(VELTO_PATCH_PROGRAM patch REQUIRED)

set(VELTO_JUCE_PATCHED_DIR "${CMAKE_BINARY_DIR}/juce-patched")
# A patched header reached by an angle-bracket include is seen by the targets built with
# velto_use_patched_juce. Modules reach most of their own files by relative includes, though,
# which find a file beside the including one before any include folder: once a patch touches a
# file of one of the modules below, its compiled source (the first entry) and the files on the
# way to the patched ones are copied too, and every target that links the module compiles it
# from the copy; the files left as they are resolve to the installed folder of the last entry.
set(VELTO_JUCE_ENTRIES_juce_audio_plugin_client
    juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp
    juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp)
set(VELTO_JUCE_ENTRY_TARGET_juce_audio_plugin_client juce_audio_plugin_client_VST3)
set(VELTO_JUCE_ENTRIES_juce_gui_extra juce_gui_extra/juce_gui_extra.cpp)
set(VELTO_JUCE_ENTRY_TARGET_juce_gui_extra juce_gui_extra)
set(VELTO_JUCE_ENTRIES_juce_events juce_events/juce_events.cpp)
set(VELTO_JUCE_ENTRY_TARGET_juce_events juce_events)
# Patch file names to leave out, only to show that a test catches the fault a patch mends.
set(VELTO_JUCE_PATCHES_LEFT_OUT "" CACHE STRING "JUCE patches (file names) not to apply")

function(velto_prepare_patched_juce)
    file(GLOB patches "${CMAKE_SOURCE_DIR}/cmake/juce-patches/*.patch")
    list(SORT patches)
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        ${patches} "${CMAKE_SOURCE_DIR}/cmake/juce-patches")

    set(work "${CMAKE_BINARY_DIR}/juce-patches-work")
    file(REMOVE_RECURSE "${work}")
    set(copied "")
    set(applied "")
    set(entryModules "")

    # Copies one installed file into the work tree with plain line ends (JUCE's have CR LF).
    macro(velto_copy_juce_file relative)
        if(NOT EXISTS "${JUCE_MODULES_DIR}/${relative}")
            message(FATAL_ERROR "${patch} names ${relative}, which JUCE at ${JUCE_MODULES_DIR} lacks")
        endif()

        file(READ "${JUCE_MODULES_DIR}/${relative}" text)
        string(REPLACE "\r\n" "\n" text "${text}")
        file(WRITE "${work}/${relative}" "${text}")
        list(APPEND copied "${relative}")
    endmacro()

    foreach(patch IN LISTS patches)
        get_filename_component(name "${patch}" NAME)

        if(name IN_LIST VELTO_JUCE_PATCHES_LEFT_OUT)
            message(WARNING "Leaving out ${name}: the module is built with that JUCE fault")
            continue()
        endif()

        file(STRINGS "${patch}" targets REGEX "^\\+\\+\\+ ")

        foreach(line IN LISTS targets)
            string(REGEX REPLACE "^\\+\\+\\+ b/([^\t]+).*$" "\\1" relative "${line}")

            string(REGEX MATCH "^[^/]+" module "${relative}")

            foreach(entry IN LISTS VELTO_JUCE_ENTRIES_${module})
                if(NOT entry IN_LIST copied)
                    velto_copy_juce_file("${entry}")
                    list(APPEND entryModules "${module}")
                endif()
            endforeach()

            if(NOT relative IN_LIST copied)
                velto_copy_juce_file("${relative}")
            endif()
        endforeach()

        execute_process(
            COMMAND "${VELTO_PATCH_PROGRAM}" --batch --forward --silent -p1 -d "${work}" -i "${patch}"
            RESULT_VARIABLE result
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)

        if(NOT result EQUAL 0)
            message(FATAL_ERROR "${patch} does not apply to JUCE at ${JUCE_MODULES_DIR}:\n${output}")
        endif()

        file(READ "${patch}" patchText)
        string(APPEND applied "${name}\n${patchText}")
    endforeach()

    # A compiler cache cannot see that a patched copy now shadows an installed header it once
    # recorded, so the set of patches applied becomes part of every patched compile's command.
    string(SHA1 digest "${applied}")
    set_property(GLOBAL PROPERTY VELTO_JUCE_PATCH_SET "${digest}")

    foreach(relative IN LISTS copied)
        get_filename_component(folder "${VELTO_JUCE_PATCHED_DIR}/${relative}" DIRECTORY)
        file(MAKE_DIRECTORY "${folder}")
        file(COPY_FILE "${work}/${relative}" "${VELTO_JUCE_PATCHED_DIR}/${relative}" ONLY_IF_DIFFERENT)
    endforeach()

    # A copy left from an earlier configure would still shadow the installed file once its
    # patch is left out.
    file(GLOB_RECURSE earlier RELATIVE "${VELTO_JUCE_PATCHED_DIR}" "${VELTO_JUCE_PATCHED_DIR}/*")

    foreach(relative IN LISTS earlier)
        if(NOT relative IN_LIST copied)
            file(REMOVE "${VELTO_JUCE_PATCHED_DIR}/${relative}")
        endif()
    endforeach()

    list(REMOVE_DUPLICATES entryModules)

    foreach(module IN LISTS entryModules)
        set(entries ${VELTO_JUCE_ENTRIES_${module}})
        set(target ${VELTO_JUCE_ENTRY_TARGET_${module}})
        list(GET entries 0 compiled)
        list(GET entries -1 last)
        get_filename_component(fallback "${JUCE_MODULES_DIR}/${last}" DIRECTORY)
        get_target_property(sources ${target} INTERFACE_SOURCES)
        list(TRANSFORM sources REPLACE "^${JUCE_MODULES_DIR}/${compiled}$" "${VELTO_JUCE_PATCHED_DIR}/${compiled}")
        set_property(TARGET ${target} PROPERTY INTERFACE_SOURCES ${sources})
        set_property(TARGET ${target} APPEND PROPERTY INTERFACE_COMPILE_OPTIONS "SHELL:-iquote ${fallback}")
    endforeach()

    file(REMOVE_RECURSE "${work}")
endfunction()

# Builds target's framework code with the patched copies ahead of the installed modules.
function(velto_use_patched_juce target)
    target_include_directories(${target} BEFORE PRIVATE "${VELTO_JUCE_PATCHED_DIR}")
    get_property(digest GLOBAL PROPERTY VELTO_JUCE_PATCH_SET)
    target_compile_definitions(${target} PRIVATE VELTO_JUCE_PATCH_SET=${digest})
endfunction()
