# GoogleTest: Debian's packaged library natively; for Windows, built from Debian's source copy.
if(CMAKE_CROSSCOMPILING)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # The framework as the tests themselves are compiled (po_compile_for_testing, Helpers.cmake):
  # gtest-all.cc took 18.4 s at Release's -O3 with MinGW, 7.8 s at -O0.
  po_compile_for_testing(gtest)
  po_compile_for_testing(gtest_main)
else()
  find_package(GTest REQUIRED)
endif()
