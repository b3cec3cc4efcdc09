# The programs' icons. Each is drawn as an SVG in resources/icons/ and turned, at build time, into
# a Windows icon: rsvg-convert (librsvg2-bin) draws it at the sizes Windows picks from, icotool
# (icoutils) packs them into one .ico, 16 to 128 pixels as 32-bit images with alpha and 256 as a
# PNG inside (as Windows Vista and later read it).
#
# po_icon(NAME out_var): the icon resources/icons/NAME.svg as BUILD/icons/NAME.ico, made by the
# target po_icon_NAME; out_var is set to the .ico's path. Windows builds only. Called again (for
# the second program that shows the same icon) it gives the same file and makes nothing new.
# A program that carries the icon depends on po_icon_NAME and names the .ico in its resources'
# OBJECT_DEPENDS, so that a changed drawing rebuilds it.
include_guard(GLOBAL)

function(po_icon name out_var)
  set(svg ${PROJECT_SOURCE_DIR}/resources/icons/${name}.svg)
  set(ico ${CMAKE_BINARY_DIR}/icons/${name}.ico)
  set(${out_var} ${ico} PARENT_SCOPE)
  if(TARGET po_icon_${name})
    return()
  endif()
  if(NOT EXISTS ${svg})
    message(FATAL_ERROR "po_icon(${name}): there is no ${svg}")
  endif()
  find_program(PO_RSVG_CONVERT rsvg-convert)
  find_program(PO_ICOTOOL icotool)
  if(NOT PO_RSVG_CONVERT OR NOT PO_ICOTOOL)
    message(FATAL_ERROR "The icons need rsvg-convert (librsvg2-bin) and icotool (icoutils): run tools/setup.sh")
  endif()

  set(dir ${CMAKE_BINARY_DIR}/icons/${name})
  set(sizes 16 24 32 48 64 128 256)
  set(draw)
  set(images)
  foreach(size IN LISTS sizes)
    set(png ${dir}/${name}-${size}.png)
    list(APPEND draw COMMAND ${PO_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${svg})
    if(size EQUAL 256)
      list(APPEND images --raw=${png})
    else()
      list(APPEND images ${png})
    endif()
  endforeach()
  # icotool writes beside the icon, which replaces the one before only once complete.
  add_custom_command(OUTPUT ${ico}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    ${draw}
    COMMAND ${PO_ICOTOOL} --create --output=${ico}.part ${images}
    COMMAND ${CMAKE_COMMAND} -E rename ${ico}.part ${ico}
    DEPENDS ${svg}
    COMMENT "Drawing the icon ${name}.ico from resources/icons/${name}.svg"
    VERBATIM)
  add_custom_target(po_icon_${name} DEPENDS ${ico})
endfunction()
