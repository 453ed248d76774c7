# `cmake --install <build> --prefix <p>`: both programs in <p>/bin (gate
# setup registers the hook it finds beside the desktop program), the packed
# resources in <p>/share/tivra/resources (where the desktop program looks,
# relative to its own folder) and a desktop entry for the application menus.
# The folders are fixed: the programs find each other by them.
install(TARGETS tivra-desktop tivra-ride1-hook RUNTIME DESTINATION bin)
install(DIRECTORY ${TIVRA_RESOURCE_DIR}/ DESTINATION share/tivra/resources USE_SOURCE_PERMISSIONS)

# The entry names the installed program by its full path, known only when
# installing (--prefix may differ from the configured prefix).
set(tivra_entry_file ${CMAKE_BINARY_DIR}/install/tivra-desktop.desktop)
install(CODE "set(tivra_entry_file [[${tivra_entry_file}]])")
install(CODE [[
  set(exe "${CMAKE_INSTALL_PREFIX}/bin/tivra-desktop")
  if(exe MATCHES "[\n\r]")
    message(FATAL_ERROR "The install prefix contains a line break: no desktop entry can name it")
  endif()
  # Quoted as the Exec key wants: inside double quotes " ` $ and \ take a
  # backslash, which the string type escapes once more; % is doubled.
  string(REPLACE "\\" "\\\\\\\\" exe "${exe}")
  string(REPLACE "\"" "\\\\\"" exe "${exe}")
  string(REPLACE "`" "\\\\`" exe "${exe}")
  string(REPLACE "$" "\\\\$" exe "${exe}")
  string(REPLACE "%" "%%" exe "${exe}")
  file(WRITE "${tivra_entry_file}"
       "[Desktop Entry]\nType=Application\nName=Tivra\n"
       "Exec=\"${exe}\"\nTerminal=false\nCategories=Development;\n")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${tivra_entry_file}")
]])
