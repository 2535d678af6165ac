# The web view's page bridge, embedded into the editor library as a generated header so
# every back end injects the same text.
set(velto_bridge_script ${CMAKE_CURRENT_LIST_DIR}/juce-bridge.js)
set(velto_bridge_header ${CMAKE_BINARY_DIR}/generated/editor/webview/BridgeScriptData.h)
add_custom_command(OUTPUT ${velto_bridge_header}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${velto_bridge_script} -DOUTPUT=${velto_bridge_header}
            -DSYMBOL=veltoBridgeScript -P ${CMAKE_CURRENT_LIST_DIR}/EmbedText.cmake
    DEPENDS ${velto_bridge_script} ${CMAKE_CURRENT_LIST_DIR}/EmbedText.cmake
    VERBATIM)
target_sources(velto_editor PRIVATE ${velto_bridge_header})
target_include_directories(velto_editor PRIVATE ${CMAKE_BINARY_DIR}/generated)

# The helper process that shows the pages in a real window.
add_subdirectory(${CMAKE_SOURCE_DIR}/webview-helper ${CMAKE_BINARY_DIR}/webview-helper)
