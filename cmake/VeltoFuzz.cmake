# libFuzzer targets for every outside input the module reads (tests/fuzz). With VELTO_FUZZ on,
# everything, the framework included, is compiled with clang's fuzzer coverage and both
# sanitizers, and the targets are linked with libFuzzer; scripts/fuzz.sh configures and runs it
# by hand. The ordinary build does not need it: it replays the kept inputs under CTest.
option(VELTO_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(VELTO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "VELTO_FUZZ needs clang: configure with "
                            "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
    endif()

    # An undefined-behaviour report stops the run, so the fuzzer keeps the input as a crash.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined)
endif()

# One libFuzzer program from one source that exports LLVMFuzzerTestOneInput.
function(velto_add_fuzz_target name source)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${ARGN} velto_options)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # What only a libFuzzer program has (a custom mutator); the replay builds the same source without it.
    target_compile_definitions(${name} PRIVATE VELTO_FUZZ_LIBFUZZER=1)
endfunction()
