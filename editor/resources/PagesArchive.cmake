# The pages archive veltoequi.zip, packed from editor/pages at every build where a page (or
# the installed polyfills) changed, and compiled into the editor library as read-only data.
# Needs node and the project's node_modules, installed here when a plain cmake run finds none.
find_program(VELTO_NODE node REQUIRED)

if(NOT EXISTS ${CMAKE_SOURCE_DIR}/node_modules/dialog-polyfill/package.json)
    find_program(VELTO_NPM npm REQUIRED)
    message(STATUS "Installing the pages' npm packages (npm ci)")
    execute_process(COMMAND ${VELTO_NPM} ci --no-audit --no-fund --loglevel=error
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        RESULT_VARIABLE velto_npm_result)
    if(NOT velto_npm_result EQUAL 0)
        message(FATAL_ERROR "npm ci failed; the editor pages cannot be packed")
    endif()
endif()

set(velto_pages_dir ${CMAKE_SOURCE_DIR}/editor/pages)
set(velto_pack_tool ${CMAKE_CURRENT_LIST_DIR}/pack-pages.mjs)
set(velto_archive_dir ${CMAKE_BINARY_DIR}/generated/editor/resources)
set(velto_archive ${velto_archive_dir}/veltoequi.zip)
set(velto_archive_source ${velto_archive_dir}/PagesArchiveData.cpp)
# The pages exactly as packed; the editor tests compare what is served with them.
set(VELTO_BUILT_PAGES_DIR ${velto_archive_dir}/pages PARENT_SCOPE)

file(GLOB_RECURSE velto_page_files CONFIGURE_DEPENDS ${velto_pages_dir}/*)
add_custom_command(OUTPUT ${velto_archive} ${velto_archive_source}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${velto_archive_dir}/pages
    COMMAND ${VELTO_NODE} ${velto_pages_dir}/build.mjs ${velto_archive_dir}/pages
    COMMAND ${VELTO_NODE} ${velto_pack_tool} ${velto_archive_dir}/pages ${velto_archive} ${velto_archive_source}
    DEPENDS ${velto_page_files} ${velto_pack_tool} ${CMAKE_SOURCE_DIR}/package-lock.json
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Packing the editor pages into veltoequi.zip"
    VERBATIM)
target_sources(velto_editor PRIVATE ${velto_archive_source})
