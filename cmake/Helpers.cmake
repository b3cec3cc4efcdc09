# po_add_test(NAME name SOURCES ... LIBS ... [LABELS ...]): one GoogleTest program.
# Natively each of its tests is a ctest entry of its own, "name.Suite.Test", found when ctest runs
# (gtest_discover_tests), so that `ctest -R` picks one behaviour and ctest -j spreads a program's
# tests over the cores. Cross-built programs run under Wine through CMAKE_CROSSCOMPILING_EMULATOR,
# one ctest entry per program, "name" (starting Wine for each test would cost more than it gives).
# Labels: LABELS, and "unit" unless they name the command-line or GUI tests ("cli", "gui").
include(GoogleTest)

# po_compile_for_testing(target): test code is compiled without optimisation in every build but
# Debug (where it is anyway): it runs the optimised cores and programs, and itself does little, so
# optimising it only made each test source take about twice as long to compile (file_io_test.cpp:
# 11.9 s at -O2, 6.4 s at -O0). Coming after the build type's flags, this one wins.
function(po_compile_for_testing target)
  if(NOT MSVC)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0>)
  endif()
endfunction()

function(po_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  po_compile_for_testing(${T_NAME})
  # A program of several sources parses GoogleTest's and the standard library's headers once.
  list(LENGTH T_SOURCES source_count)
  if(source_count GREATER_EQUAL 3)
    target_precompile_headers(${T_NAME} PRIVATE <gtest/gtest.h> <cstdint> <filesystem> <string> <vector>)
  endif()
  set(labels ${T_LABELS})
  if(NOT "cli" IN_LIST labels AND NOT "gui" IN_LIST labels)
    list(PREPEND labels unit)
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}")
  else()
    gtest_discover_tests(${T_NAME} TEST_PREFIX "${T_NAME}." EXTRA_ARGS --gtest_brief=1 NO_PRETTY_VALUES
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_LIST ${T_NAME}_TESTS)
    # gtest_discover_tests splits a list-valued property into words, so the labels go on the
    # tests it found from a file that ctest reads after its own.
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
    file(WRITE ${labels_file} "if(${T_NAME}_TESTS)\n"
      "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# po_embed_binary(TARGET lib SYMBOL name FILE path): a static library holding the file's bytes
# as `extern const unsigned char name[]; extern const std::size_t name_size;`.
function(po_embed_binary out_var symbol file)
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.cpp)
  add_custom_command(OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${cpp} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    COMMENT "Embedding ${file}" VERBATIM)
  set(${out_var} ${cpp} PARENT_SCOPE)
endfunction()

# po_build_for_size(target [KEEP_SPEED source...]): in a Windows build (other than Debug), the
# target's sources are compiled for size (-Os), except those named after KEEP_SPEED, which are
# compiled for speed at -O2 (not Release's -O3, whose unrolling and inlining made Ostrel.exe
# 9 KB larger). The Windows programs ship as single static files whose size counts; native
# builds, where the benchmarks run, are left as they are.
function(po_build_for_size target)
  cmake_parse_arguments(S "" "" "KEEP_SPEED" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    set(level -Os)
    if(source IN_LIST S_KEEP_SPEED)
      set(level -O2)
    endif()
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${source_dir}/${source}")
    endif()
    set_property(SOURCE "${source}" TARGET_DIRECTORY ${target} APPEND PROPERTY
                 COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:${level}>")
  endforeach()
endfunction()
