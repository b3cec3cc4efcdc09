# The four programs' targets: po_gui_program for the two windows, po_cli_program for the two
# command-line programs.
#
# po_gui_program(target SOURCES source... MANIFEST manifest.in RESOURCES resources.rc.in ICON name
#                [RESOURCE_DEPENDS file...] [LIBS library...]
#                FILE_VERSION v DESCRIPTION text PRODUCT name COMPANY name COPYRIGHT text)
# One of the window programs, Windows only (nothing elsewhere):
#   - a WIN32 executable (-mwindows: no console) with a Unicode entry point, wWinMain (-municode),
#     built from SOURCES with the folder's own headers, linked with the Win32 layer, its quiet
#     terminate handler and LIBS; statically, as every program of the build is (the toolchain
#     file's linker flags);
#   - its application manifest, MANIFEST configured with @PO_MANIFEST_ARCH@ for the processor
#     built for (x86 for the 32-bit programs we ship, amd64 for the 64-bit build that the tests run
#     where 32-bit code cannot run);
#   - its resource script, RESOURCES configured with @PO_MANIFEST@, the manifest's full path, and
#     @PO_ICON@, that of the icon resources/icons/ICON.svg made into a .ico (po_icon in
#     cmake/Icons.cmake), which the script makes its first icon, the one Explorer shows; rebuilt
#     when the manifest, the icon or a file of RESOURCE_DEPENDS changes;
#   - compiled for size (po_build_for_size), with the version information of po_version_info.
# The configured files go to the current build folder under the names of their templates without
# ".in".
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/Icons.cmake)

function(po_gui_program target)
  cmake_parse_arguments(G "" "MANIFEST;RESOURCES;ICON;FILE_VERSION;DESCRIPTION;PRODUCT;COMPANY;COPYRIGHT"
                        "SOURCES;RESOURCE_DEPENDS;LIBS" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  foreach(required SOURCES MANIFEST RESOURCES ICON FILE_VERSION)
    if(NOT G_${required})
      message(FATAL_ERROR "po_gui_program(${target}): ${required} is missing")
    endif()
  endforeach()
  enable_language(RC)

  if(CMAKE_SYSTEM_PROCESSOR MATCHES "64")
    set(PO_MANIFEST_ARCH amd64)
  else()
    set(PO_MANIFEST_ARCH x86)
  endif()
  get_filename_component(manifest_name ${G_MANIFEST} NAME)
  string(REGEX REPLACE "\\.in$" "" manifest_name ${manifest_name})
  get_filename_component(rc_name ${G_RESOURCES} NAME)
  string(REGEX REPLACE "\\.in$" "" rc_name ${rc_name})
  set(PO_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${manifest_name})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${rc_name})
  po_icon(${G_ICON} PO_ICON)
  configure_file(${G_MANIFEST} ${PO_MANIFEST} @ONLY)
  configure_file(${G_RESOURCES} ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${PO_MANIFEST};${PO_ICON};${G_RESOURCE_DEPENDS}")

  add_executable(${target} WIN32 ${G_SOURCES} ${rc})
  add_dependencies(${target} po_icon_${G_ICON})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE po_win32_terminate po_win32 ${G_LIBS})
  target_link_options(${target} PRIVATE -municode)
  po_build_for_size(${target})
  po_version_info(${target} FILE_VERSION "${G_FILE_VERSION}" DESCRIPTION "${G_DESCRIPTION}"
                  PRODUCT "${G_PRODUCT}" COMPANY "${G_COMPANY}" COPYRIGHT "${G_COPYRIGHT}")
endfunction()

# po_cli_program(target SOURCES source... ICON name [LIBS library...]
#                FILE_VERSION v DESCRIPTION text PRODUCT name COMPANY name COPYRIGHT text)
# One of the command-line programs, on every platform: a console executable from SOURCES linked
# with LIBS, compiled for size, with the version information of po_version_info; on Windows with
# the Unicode entry point, wmain (-municode), and the icon resources/icons/ICON.svg as its first
# icon (cmake/icon.rc.in), the one Explorer shows.
function(po_cli_program target)
  cmake_parse_arguments(C "" "ICON;FILE_VERSION;DESCRIPTION;PRODUCT;COMPANY;COPYRIGHT" "SOURCES;LIBS" ${ARGN})
  foreach(required SOURCES ICON FILE_VERSION)
    if(NOT C_${required})
      message(FATAL_ERROR "po_cli_program(${target}): ${required} is missing")
    endif()
  endforeach()
  add_executable(${target} ${C_SOURCES})
  target_link_libraries(${target} PRIVATE ${C_LIBS})
  po_build_for_size(${target})
  po_version_info(${target} FILE_VERSION "${C_FILE_VERSION}" DESCRIPTION "${C_DESCRIPTION}"
                  PRODUCT "${C_PRODUCT}" COMPANY "${C_COMPANY}" COPYRIGHT "${C_COPYRIGHT}")
  if(WIN32)
    target_link_options(${target} PRIVATE -municode)
    po_icon(${C_ICON} PO_ICON)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_icon.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/icon.rc.in ${rc} @ONLY)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${PO_ICON})
    target_sources(${target} PRIVATE ${rc})
    add_dependencies(${target} po_icon_${C_ICON})
  endif()
endfunction()
