# Cross-build for 64-bit Windows with Debian's MinGW-w64. The same code as the 32-bit build; it
# exists so that the Windows tests also run under Wine on machines that cannot execute 32-bit code.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PO_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
