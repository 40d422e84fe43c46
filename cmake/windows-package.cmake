# The Windows release: a ZIP with vesk-flash.exe, the README's Windows and
# command-line sections, and the man page as plain text (CRLF line ends, so
# Notepad shows them right).
set(CPACK_GENERATOR "ZIP")
set(CPACK_SYSTEM_NAME "windows-x64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

find_program(VESK_GROFF groff REQUIRED)
set(VESK_WINDOWS_DOCS ${PROJECT_BINARY_DIR}/windows-docs)
add_custom_command(
  OUTPUT ${VESK_WINDOWS_DOCS}/README.txt ${VESK_WINDOWS_DOCS}/vesk-flash.txt
  COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/README.md
          -DMANPAGE=${PROJECT_SOURCE_DIR}/src/cli/vesk-flash.1 -DGROFF=${VESK_GROFF}
          -DOUT=${VESK_WINDOWS_DOCS} -P ${PROJECT_SOURCE_DIR}/cmake/windows-docs.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/src/cli/vesk-flash.1
          ${PROJECT_SOURCE_DIR}/cmake/windows-docs.cmake
  COMMENT "Windows README and man page as text")
add_custom_target(windows-docs ALL DEPENDS ${VESK_WINDOWS_DOCS}/README.txt
                                           ${VESK_WINDOWS_DOCS}/vesk-flash.txt)
install(FILES ${VESK_WINDOWS_DOCS}/README.txt ${VESK_WINDOWS_DOCS}/vesk-flash.txt DESTINATION .)
