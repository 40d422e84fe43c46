# cmake -DREADME=... -DMANPAGE=... -DGROFF=... -DOUT=... -P windows-docs.cmake
# Writes OUT/README.txt (the README's paragraph on what the tool does, its
# "Windows" and "Command line" sections) and OUT/vesk-flash.txt (the man page as plain text).

function(crlf text out)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${out} "${text}")
endfunction()

# The text of a "## NAME" section up to the next "## " heading.
function(readme_section text name out)
  string(FIND "${text}" "\n## ${name}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "README.md has no section \"## ${name}\"")
  endif()
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(LENGTH "## ${name}\n" headLength)
  string(SUBSTRING "${rest}" ${headLength} -1 body)
  string(FIND "${body}" "\n## " end)
  if(NOT end EQUAL -1)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${body}" 0 ${end} body)
  endif()
  set(${out} "## ${name}\n${body}" PARENT_SCOPE)
endfunction()

file(READ ${README} readme)
# The paragraph that says what the tool does, without the Linux quick start.
string(FIND "${readme}" "\nVESK BootTool programs " introStart)
if(introStart EQUAL -1)
  message(FATAL_ERROR "README.md lost its \"VESK BootTool programs ...\" paragraph")
endif()
math(EXPR introStart "${introStart} + 1")
string(SUBSTRING "${readme}" ${introStart} -1 intro)
string(FIND "${intro}" "\n\n" introEnd)
string(SUBSTRING "${intro}" 0 ${introEnd} intro)
set(intro "# VESK BootTool: vesk-flash for Windows\n\n${intro}")
readme_section("${readme}" "Windows" windows)
readme_section("${readme}" "Command line" commandLine)
file(MAKE_DIRECTORY ${OUT})
crlf("${intro}\n\n${windows}\n${commandLine}" ${OUT}/README.txt)

# -P-c -P-b -P-u: no escape sequences or overstrikes, just characters.
execute_process(
  COMMAND ${GROFF} -t -man -Tascii -P-c -P-b -P-u ${MANPAGE}
  OUTPUT_VARIABLE manText
  RESULT_VARIABLE manResult)
if(NOT manResult EQUAL 0)
  message(FATAL_ERROR "groff could not render ${MANPAGE}")
endif()
crlf("${manText}" ${OUT}/vesk-flash.txt)
