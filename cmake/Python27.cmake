# Finds the machine's Python 2.7 (pyenv's 2.7.* first, then PATH) and defines
# add_python27_extension(), which builds a module that is not linked against libpython.

if(NOT PYTHON27_EXECUTABLE)
  set(_py27_hints)
  if(DEFINED ENV{PYENV_ROOT})
    file(GLOB _py27_hints "$ENV{PYENV_ROOT}/versions/2.7.*/bin")
  endif()
  file(GLOB _py27_home_hints "$ENV{HOME}/.pyenv/versions/2.7.*/bin")
  find_program(PYTHON27_EXECUTABLE NAMES python2.7
    HINTS ${_py27_hints} ${_py27_home_hints} NO_CACHE)
  if(NOT PYTHON27_EXECUTABLE)
    message(FATAL_ERROR "Python 2.7 was not found: install it under pyenv (versions/2.7.*) or put python2.7 on PATH")
  endif()
  set(PYTHON27_EXECUTABLE ${PYTHON27_EXECUTABLE} CACHE FILEPATH "Python 2.7 interpreter")
endif()

if(NOT PYTHON27_INCLUDE_DIR)
  execute_process(
    COMMAND ${PYTHON27_EXECUTABLE} -c "import sysconfig; print(sysconfig.get_paths()['include'])"
    OUTPUT_VARIABLE _py27_include OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _py27_rc)
  if(NOT _py27_rc EQUAL 0 OR NOT EXISTS "${_py27_include}/Python.h")
    message(FATAL_ERROR "Python 2.7 headers (Python.h) were not found for ${PYTHON27_EXECUTABLE}")
  endif()
  set(PYTHON27_INCLUDE_DIR ${_py27_include} CACHE PATH "Python 2.7 headers")
endif()

# The folder where every Python 2.7 module of the project is put, so tests need one PYTHONPATH.
set(PYTHON27_MODULE_DIR ${CMAKE_BINARY_DIR}/python27)

function(add_python27_extension name)
  add_library(${name} MODULE ${ARGN})
  target_include_directories(${name} SYSTEM PRIVATE ${PYTHON27_INCLUDE_DIR})
  target_compile_options(${name} PRIVATE -Wno-register -fno-strict-aliasing)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${PYTHON27_MODULE_DIR})
endfunction()

# Every build makes the modules, sanitized builds too: their tests load them into the
# stock interpreter with the sanitizer runtime preloaded (add_python_test).
set(PYTHON27_ENABLED ON)
