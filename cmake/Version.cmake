# The versions: the release's, from project() (it names the release zip and is the product
# version of every program), and each program's own, the one its window's caption or its
# --version shows (the file version of its version resource).
set(PO_RELEASE_VERSION ${PROJECT_VERSION})
set(PO_PELLUM_VERSION 2.1)  # Pellum and pellum-cli
set(PO_OSTREL_VERSION 1.0)  # Ostrel and ostrel-cli

# po_version: the header "po_version.h" with the three as string literals.
configure_file(${CMAKE_CURRENT_LIST_DIR}/po_version.h.in ${CMAKE_BINARY_DIR}/generated/po_version.h @ONLY)
add_library(po_version INTERFACE)
target_include_directories(po_version INTERFACE ${CMAKE_BINARY_DIR}/generated)

# po_version_info(target FILE_VERSION v DESCRIPTION text PRODUCT name COMPANY name COPYRIGHT text):
# a VERSIONINFO resource for a Windows program (nothing elsewhere). Its file version is
# FILE_VERSION, its product version the release's; OriginalFilename and InternalName come from
# the target's output name.
function(po_version_info target)
  cmake_parse_arguments(V "" "FILE_VERSION;DESCRIPTION;PRODUCT;COMPANY;COPYRIGHT" "" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  enable_language(RC)
  # The numeric forms have four parts: "2.1" gives 2,1,0,0.
  foreach(kind FILE PRODUCT)
    if(kind STREQUAL FILE)
      set(text ${V_FILE_VERSION})
    else()
      set(text ${PO_RELEASE_VERSION})
    endif()
    string(REPLACE "." ";" parts "${text}")
    list(LENGTH parts n)
    while(n LESS 4)
      list(APPEND parts 0)
      math(EXPR n "${n} + 1")
    endwhile()
    list(JOIN parts "," PO_VI_${kind}_VERSION_NUMBERS)
  endforeach()
  set(PO_VI_FILE_VERSION ${V_FILE_VERSION})
  set(PO_VI_PRODUCT_VERSION ${PO_RELEASE_VERSION})
  set(PO_VI_DESCRIPTION ${V_DESCRIPTION})
  set(PO_VI_PRODUCT ${V_PRODUCT})
  set(PO_VI_COMPANY ${V_COMPANY})
  set(PO_VI_COPYRIGHT ${V_COPYRIGHT})
  set(PO_VI_INTERNAL_NAME ${target})
  set(PO_VI_ORIGINAL_FILENAME ${target}.exe)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
