# One static library per folder, its sources found by glob so that adding a
# file needs no edit here:
#   <folder>/**/*.cpp (not tests/, fuzz/, program/) -> library qv_<folder>
#   <folder>/tests/*.cpp                     -> test program <folder>_tests (GoogleTest)
#   <folder>/fuzz/<name>.cpp                 -> fuzz entry point; <name>_corpus/ beside it
#   <folder>/program/*.cpp                   -> a program's main, which the folder's
#                                               CMakeLists.txt builds itself
# A fuzz entry point defines LLVMFuzzerTestOneInput. Ordinary builds link it
# into a test that runs its checked-in corpus; QV_FUZZ builds it with libFuzzer.
#
#   qv_library(<folder> USES <folders...> LINKS <outside libraries...> PRIVATE_LINKS <...>)
# USES names the engine folders this one may include and links; the layer
# check reads the same list. The library targets carry a qv_ prefix so that no
# library can clash with a program (server, QV).

function(qv_library folder)
    cmake_parse_arguments(ARG "" "" "USES;LINKS;PRIVATE_LINKS" ${ARGN})
    set(target qv_${folder})
    set(uses)
    foreach(f IN LISTS ARG_USES)
        list(APPEND uses qv_${f})
    endforeach()
    set_property(GLOBAL PROPERTY QV_USES_${folder} "${ARG_USES}")

    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER srcs EXCLUDE REGEX "/(tests|fuzz|program)/")
    if(srcs)
        add_library(${target} STATIC ${srcs})
        target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
        target_link_libraries(${target} PUBLIC ${uses} ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE ${uses} ${ARG_LINKS})
    endif()

    if(QV_TESTS AND NOT QV_FUZZ)
        file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
        if(tests)
            add_executable(${folder}_tests ${tests})
            target_link_libraries(${folder}_tests PRIVATE ${target} GTest::gtest GTest::gmock GTest::gtest_main)
            target_compile_definitions(${folder}_tests PRIVATE
                QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QV_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
            gtest_discover_tests(${folder}_tests DISCOVERY_MODE PRE_TEST
                PROPERTIES TIMEOUT 120 LABELS ${folder})
        endif()
    endif()

    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
    foreach(fz IN LISTS fuzzers)
        get_filename_component(name ${fz} NAME_WE)
        if(QV_FUZZ)
            add_executable(fuzz_${name} ${fz})
            target_link_libraries(fuzz_${name} PRIVATE ${target})
            target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
            target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
            add_dependencies(fuzz_all fuzz_${name})
        elseif(QV_TESTS)
            add_executable(corpus_${name} ${fz} ${CMAKE_SOURCE_DIR}/cmake/CorpusMain.cpp)
            target_link_libraries(corpus_${name} PRIVATE ${target})
            add_test(NAME corpus.${name}
                COMMAND corpus_${name} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}_corpus)
        endif()
    endforeach()
endfunction()

if(QV_FUZZ)
    add_custom_target(fuzz_all)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
