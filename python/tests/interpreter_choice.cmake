# cmake -DWORK=DIR -DWITH_NUMPY=PYTHON -P interpreter_choice.cmake
#
# structpf_first_python_with_numpy on made-up PATHs: a python3 on which
# "import numpy" fails (as a pyenv python3 without NumPy), a folder named
# python3, an empty entry and a missing folder all come before a python3 that
# runs WITH_NUMPY; only that one may be chosen.

include(${CMAKE_CURRENT_LIST_DIR}/../interpreter.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/without ${WORK}/with ${WORK}/folder/python3)
file(WRITE ${WORK}/without/python3 "#!/bin/sh\necho 'No module named numpy' >&2\nexit 1\n")
file(WRITE ${WORK}/with/python3 "#!/bin/sh\nexec '${WITH_NUMPY}' \"$@\"\n")
file(CHMOD ${WORK}/without/python3 ${WORK}/with/python3 PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

function(expect search_path wanted)
  structpf_first_python_with_numpy(got "${search_path}")
  if(NOT got STREQUAL wanted)
    message(FATAL_ERROR "PATH ${search_path}: got '${got}', expected '${wanted}'")
  endif()
endfunction()

expect("${WORK}/without:${WORK}/folder::${WORK}/missing:${WORK}/with" "${WORK}/with/python3")
expect("${WORK}/with:${WORK}/without" "${WORK}/with/python3")
expect("${WORK}/without:${WORK}/folder" "")
