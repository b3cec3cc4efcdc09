# `cmake --install BUILD --prefix P` on Linux: the two command-line programs as Linux users install
# tools (the Windows build ships a zip instead, tools/release.sh):
#   P/bin/ostrel-cli, P/bin/pellum-cli
#   P/share/man/man1/ostrel-cli.1, pellum-cli.1       (made from NAME.help, cmake/Help.cmake)
#   P/share/bash-completion/completions/ostrel-cli, pellum-cli   (completions/)
#   P/share/pellum-ostrel/CodeGroup.ini                the sample catalogue, which an installed
#                                                      pellum-cli reads when none lies beside it
#   P/share/doc/pellum-ostrel/README.md
# tools/deb.sh makes the Debian package from this tree.
include_guard(GLOBAL)
if(WIN32)
  return()
endif()
include(GNUInstallDirs)

install(TARGETS ostrel-cli pellum-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(program ostrel-cli pellum-cli)
  get_target_property(page ${program} PO_MAN_PAGE)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/${program}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endforeach()
# The place apps/pellum-cli/CMakeLists.txt gives pellum-cli (PO_SHARED_CATALOGUE).
install(FILES ${PROJECT_SOURCE_DIR}/samples/CodeGroup.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/pellum-ostrel)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/pellum-ostrel)
