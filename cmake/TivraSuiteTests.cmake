# Run by CTest before it runs the tests: lists a GoogleTest program's cases
# and writes one CTest entry per test suite, each running the suite's cases
# in one process. A sanitized test program takes about a second of CPU to
# start and to check for leaks at its end, far more than most cases take;
# one start per suite instead of one per case takes most of the suite's run
# time off. Suites whose cases need a process of their own (process-wide
# state that a case leaves behind) keep one entry per case.
#
# tivra_write_suite_tests(EXECUTABLE <program> OUTPUT <ctest file> TAG <name prefix>
#                         WORKING_DIR <dir> PER_CASE <regex of suite names>)
function(tivra_write_suite_tests)
  cmake_parse_arguments(A "" "EXECUTABLE;OUTPUT;TAG;WORKING_DIR;PER_CASE" "" ${ARGN})
  execute_process(COMMAND "${A_EXECUTABLE}" --gtest_list_tests
                  WORKING_DIRECTORY "${A_WORKING_DIR}" TIMEOUT 120
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${A_EXECUTABLE} failed (${rc}):\n${listing}\n${errors}")
  endif()
  # Parameter and type comments may hold any text; list separators and
  # brackets in them would break the line split below.
  string(REGEX REPLACE "[ ]+#[^\n]*" "" listing "${listing}")
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "[" "" listing "${listing}")
  string(REPLACE "]" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")

  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(cases_${suite} "")
    elseif(suite AND line MATCHES "^  ([^ ]+)$")
      list(APPEND cases_${suite} "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  set(skip_regex "\\[  SKIPPED \\]")
  set(script "")
  foreach(suite IN LISTS suites)
    list(LENGTH cases_${suite} count)
    if(count EQUAL 0)
      continue()
    endif()
    if(count EQUAL 1 OR (A_PER_CASE AND suite MATCHES "${A_PER_CASE}"))
      foreach(case IN LISTS cases_${suite})
        string(APPEND script
          "add_test([=[${suite}.${case}]=] [==[${A_EXECUTABLE}]==] [==[--gtest_filter=${suite}.${case}]==])\n"
          "set_tests_properties([=[${suite}.${case}]=] PROPERTIES WORKING_DIRECTORY [==[${A_WORKING_DIR}]==]"
          " SKIP_REGULAR_EXPRESSION [==[${skip_regex}]==] TIMEOUT 300)\n")
      endforeach()
    else()
      # A skipped case must not mark the whole suite skipped (CTest would
      # then ignore a failing case beside it), so suites carry no skip rule.
      math(EXPR timeout "300 + 60 * (${count} - 1)")
      if(timeout GREATER 1200)
        set(timeout 1200)
      endif()
      set(name "${A_TAG}/${suite}")
      string(APPEND script
        "add_test([=[${name}]=] [==[${A_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [==[${A_WORKING_DIR}]==]"
        " TIMEOUT ${timeout} COST ${count})\n")
    endif()
  endforeach()
  file(WRITE "${A_OUTPUT}" "${script}")
endfunction()
