# Helpers shared by every component's CMakeLists.txt.

include(GoogleTest)

# What every test's environment needs under the sanitizer build. A report from UBSan
# ends the test, as one from the other sanitizers does.
set(PROJECT_TEST_ENV "")
if(SANITIZE MATCHES "thread")
  set(PROJECT_TEST_ENV "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp")
endif()
if(SANITIZE MATCHES "undefined")
  list(APPEND PROJECT_TEST_ENV "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()

# What a test of the Python 2.7 modules needs besides under the sanitizer build. The
# stock interpreter is not instrumented, and a sanitizer runtime has to be loaded before
# anything else: the runtimes that the instrumented modules link are preloaded into it.
# The interpreter never frees much of what it allocated, so leaks are not looked for.
set(PYTHON27_TEST_ENV "")
if(SANITIZE)
  set(_runtime_of_address libasan.so)
  set(_runtime_of_undefined libubsan.so)
  set(_runtime_of_thread libtsan.so)
  set(_runtime_of_leak liblsan.so)
  string(REPLACE "," ";" _sanitizers "${SANITIZE}")
  set(_runtimes "")
  foreach(_sanitizer IN LISTS _sanitizers)
    if(NOT DEFINED _runtime_of_${_sanitizer})
      message(FATAL_ERROR "SANITIZE=${SANITIZE}: no runtime known for ${_sanitizer}")
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_runtime_of_${_sanitizer}}
      OUTPUT_VARIABLE _runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_runtime}" OR NOT EXISTS "${_runtime}")
      message(FATAL_ERROR "${_runtime_of_${_sanitizer}}, the ${_sanitizer} sanitizer's runtime, was not found")
    endif()
    list(APPEND _runtimes ${_runtime})
  endforeach()
  list(JOIN _runtimes ":" _preload)
  list(APPEND PYTHON27_TEST_ENV "LD_PRELOAD=${_preload}" "ASAN_OPTIONS=detect_leaks=0")
endif()

# add_gtest(NAME source... LIBS lib...): one GoogleTest binary, its cases registered in CTest.
function(add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ENVIRONMENT "${PROJECT_TEST_ENV}")
endfunction()

# add_python_test(NAME SCRIPT script INTERPRETER exe [ARGS arg...] [ENV VAR=value...]):
# a unittest script (or, with ARGS naming test classes, part of one) as one CTest test.
# Scripts run by the Python 2.7 interpreter get PYTHON27_TEST_ENV as well.
function(add_python_test name)
  cmake_parse_arguments(ARG "" "SCRIPT;INTERPRETER" "ARGS;ENV" ${ARGN})
  set(env PYTHONDONTWRITEBYTECODE=1 ${PROJECT_TEST_ENV})
  if(ARG_INTERPRETER STREQUAL PYTHON27_EXECUTABLE)
    list(APPEND env ${PYTHON27_TEST_ENV})
  endif()
  add_test(NAME ${name} COMMAND ${ARG_INTERPRETER} ${ARG_SCRIPT} -v ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "${env};${ARG_ENV}")
endfunction()
