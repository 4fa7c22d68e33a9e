# cmake -DPROGRAM=<structpf> -DOUTPUT=<structpf.1> -P write_man_page.cmake
#
# Writes the program's manual page, `structpf help --man`, into OUTPUT: whole
# or not at all, so that a failed run leaves no page that looks complete.

execute_process(
  COMMAND ${PROGRAM} help --man
  OUTPUT_FILE ${OUTPUT}.part
  ERROR_VARIABLE error
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "${PROGRAM} help --man failed (${rc}): ${error}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
