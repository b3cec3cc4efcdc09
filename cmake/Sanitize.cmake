# PO_SANITIZE: sanitizers for every C++ target of a native build, e.g. "address,undefined" or
# "thread". Included from the top CMakeLists.txt before any target is made, so that the cores, the
# programs, the tests and GoogleTest when it is built from source are all compiled and linked with
# the same flags. Clang is the compiler to use: it links the sanitizer runtime statically into each
# program, so a shim preloaded with LD_PRELOAD cannot come before it.
# The C code is left out: it is the small shims that the command-line tests preload, also into
# programs that have no sanitizer runtime (bash, script), where an instrumented shim cannot load.
#   CC=clang CXX=clang++ cmake -S . -B build/asan -DPO_SANITIZE=address,undefined
# Any finding stops the program (no recovery), so it fails the test that ran it.
if(NOT PO_SANITIZE)
  return()
endif()
if(MSVC OR CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "PO_SANITIZE is for native gcc or clang builds only")
endif()
if(PO_SANITIZE MATCHES "thread" AND PO_SANITIZE MATCHES "address")
  message(FATAL_ERROR "PO_SANITIZE: thread and address cannot be combined")
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "PO_SANITIZE with ${CMAKE_CXX_COMPILER_ID}: its shared sanitizer runtime must be "
                  "loaded first, which the tests that preload a shim do not do; use clang")
endif()

message(STATUS "Sanitizers: ${PO_SANITIZE}")
set(po_sanitize_flags -fsanitize=${PO_SANITIZE} -fno-sanitize-recover=all)
# Debug information: the line tables alone, which is what the reports' stack traces use (file, line,
# inlined frames); full -g (as RelWithDebInfo gives) took about an eighth longer to compile a test
# source (check_test.cpp: 11.7 s against 10.2 s) and twice the object size. Coming after the build
# type's flags, this one wins.
set(po_sanitize_debug $<IF:$<CXX_COMPILER_ID:Clang>,-gline-tables-only,-g1>)
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${po_sanitize_flags};-fno-omit-frame-pointer;${po_sanitize_debug}>")
add_link_options("$<$<LINK_LANGUAGE:CXX>:${po_sanitize_flags}>")
# With the fuzz targets in the same build (PO_BUILD_FUZZ, address): every source also carries
# libFuzzer's coverage instrumentation, so that the fuzz programs link the build's own libraries
# instead of compiling the cores again (fuzz/CMakeLists.txt). Programs without libFuzzer find the
# instrumentation's hooks in the sanitizer runtime.
if(PO_BUILD_FUZZ AND PO_SANITIZE MATCHES "address" AND NOT PO_FUZZ_COVERAGE)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-fsanitize=fuzzer-no-link>")
endif()
