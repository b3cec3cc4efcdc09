# po_help(target SOURCE file.help VERSION text): the help text and the manual page of a
# command-line program, both made from SOURCE at build time by cmake/HelpGen.cmake (run by the
# build host's CMake, so that a cross-build makes them as well):
#   - the header "TARGET_help.h" (po_help::kText, the --help text), on the target's include path;
#   - the manual page TARGET.1 in the current build folder, which cmake/Install.cmake installs.
include_guard(GLOBAL)

function(po_help target)
  cmake_parse_arguments(H "" "SOURCE;VERSION" "" ${ARGN})
  if(NOT H_SOURCE OR NOT H_VERSION)
    message(FATAL_ERROR "po_help(${target}): SOURCE and VERSION are needed")
  endif()
  get_filename_component(source ${H_SOURCE} ABSOLUTE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/help)
  set(header ${dir}/${target}_help.h)
  set(man ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
  add_custom_command(OUTPUT ${header} ${man}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DHEADER=${header} -DMAN=${man}
            -DVERSION=${H_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/HelpGen.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/HelpGen.cmake
    COMMENT "Making the help text and the manual page of ${target} from ${H_SOURCE}" VERBATIM)
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} PRIVATE ${dir})
  set_property(TARGET ${target} PROPERTY PO_MAN_PAGE ${man})
endfunction()
