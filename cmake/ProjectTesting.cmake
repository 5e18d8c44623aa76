# Helpers shared by every component's CMakeLists.txt.

include(GoogleTest)

# What every test's environment needs under the sanitizer build.
set(PROJECT_TEST_ENV "")
if(SANITIZE MATCHES "thread")
  set(PROJECT_TEST_ENV "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp")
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
function(add_python_test name)
  cmake_parse_arguments(ARG "" "SCRIPT;INTERPRETER" "ARGS;ENV" ${ARGN})
  add_test(NAME ${name} COMMAND ${ARG_INTERPRETER} ${ARG_SCRIPT} -v ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;${PROJECT_TEST_ENV};${ARG_ENV}")
endfunction()
