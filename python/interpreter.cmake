# The interpreter the Python module is built for, when none is named: the
# first python3 on the PATH that imports NumPy. The PATH's first python3 is
# what a user types; a pyenv, conda or venv python3 without NumPy there must
# not win over the system's python3, which has it (and the module needs it
# at run time).

# Sets `out` to the first python3 along `search_path` (a PATH-style list
# separated by ':') that imports NumPy, or to an empty string.
function(structpf_first_python_with_numpy out search_path)
  string(REPLACE ":" ";" dirs "${search_path}")
  foreach(dir IN LISTS dirs)
    set(candidate "${dir}/python3")
    if(dir STREQUAL "" OR IS_DIRECTORY "${candidate}" OR NOT EXISTS "${candidate}")
      continue()
    endif()
    execute_process(COMMAND "${candidate}" -c "import numpy"
      RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
    if(status STREQUAL "0")
      set(${out} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()
