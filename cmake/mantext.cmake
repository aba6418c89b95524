# Renders the manual page PAGE as plain text into OUT with GROFF: no
# overstriking, underlining or colour, and each line ended by CR LF, as a
# Windows editor shows it.
#
#   cmake -DGROFF=groff -DPAGE=man/segraker.1 -DOUT=segraker.txt -P cmake/mantext.cmake
execute_process(
  COMMAND "${GROFF}" -man -Tascii -P-c -P-b -P-u -P-o -rLL=78n "${PAGE}"
  OUTPUT_VARIABLE text
  RESULT_VARIABLE status
  ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "groff could not render ${PAGE}: ${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
