# tivra_unit(NAME <name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...] [TEST_DEPS <targets>...])
# A library from src/*.cpp with public headers in include/. Its tests/*.cpp
# (linked with the unit and TEST_DEPS) join the one program that holds every
# unit's tests, tivra_units_tests: a sanitizer build links each program
# with its runtime and every library, so one large program costs far less
# than one per unit, and CTest still lists and runs each case on its own.
function(tivra_unit)
  cmake_parse_arguments(U "" "NAME" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  # Outside libraries a program may take from static archives (TivraDeps).
  tivra_static_choices_for(U_DEPS ${U_DEPS})
  tivra_static_choices_for(U_PRIVATE_DEPS ${U_PRIVATE_DEPS})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(srcs)
    add_library(${U_NAME} STATIC ${srcs})
    target_include_directories(${U_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                               PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${U_NAME} PUBLIC ${U_DEPS} PRIVATE ${U_PRIVATE_DEPS})
  else()
    add_library(${U_NAME} INTERFACE)
    target_include_directories(${U_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${U_NAME} INTERFACE ${U_DEPS})
  endif()
  if(TIVRA_BUILD_TESTS)
    file(GLOB test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(test_srcs)
      set_property(GLOBAL APPEND PROPERTY TIVRA_UNIT_TEST_SOURCES ${test_srcs})
      set_property(GLOBAL APPEND PROPERTY TIVRA_UNIT_TEST_DEPS ${U_NAME} ${U_TEST_DEPS})
    endif()
  endif()
endfunction()

# The program of every unit's tests, made once all units (and the test
# fixtures they may link) are declared.
function(tivra_unit_tests_program)
  get_property(srcs GLOBAL PROPERTY TIVRA_UNIT_TEST_SOURCES)
  get_property(deps GLOBAL PROPERTY TIVRA_UNIT_TEST_DEPS)
  if(srcs)
    list(REMOVE_DUPLICATES deps)
    tivra_test(NAME tivra_units_tests SOURCES ${srcs} DEPS ${deps} BY_SUITE units)
  endif()
endfunction()

# The static libraries <target> links, directly or through others, that
# are built with the product's optimisation, in <out>.
function(tivra_linked_optimised_libraries target out)
  set(seen "")
  set(queue ${target})
  set(found "")
  while(queue)
    list(POP_FRONT queue t)
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    if(type STREQUAL "STATIC_LIBRARY")
      get_target_property(options ${t} COMPILE_OPTIONS)
      if(TIVRA_PRODUCT_OPTIMISATION IN_LIST options)
        list(APPEND found ${t})
      endif()
    endif()
    set(links "")
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      if(NOT (type STREQUAL "INTERFACE_LIBRARY" AND prop STREQUAL "LINK_LIBRARIES"))
        get_target_property(more ${t} ${prop})
        if(more)
          list(APPEND links ${more})
        endif()
      endif()
    endforeach()
    foreach(link IN LISTS links)
      # A static library's private links read "$<LINK_ONLY:name>".
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(NOT link MATCHES "^\\$<")
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# In the sanitized build the product's code is optimised and the tests' is
# not, and every object carries its own copy of each library template it
# uses (std::string's members, the containers', nlohmann-json's): the
# linker keeps the first copy it reads and sends every call there. Read
# after the tests' objects, the product's calls all ran the tests'
# unoptimised copies. The optimised libraries are therefore read first,
# whole, so that the copies the program keeps are theirs.
function(tivra_product_code_first target)
  tivra_linked_optimised_libraries(${target} libs)
  if(NOT libs)
    return()
  endif()
  set(files "")
  foreach(lib IN LISTS libs)
    string(APPEND files " $<TARGET_FILE:${lib}>")
  endforeach()
  target_link_options(${target} BEFORE PRIVATE "SHELL:-Wl,--whole-archive${files} -Wl,--no-whole-archive")
endfunction()

# tivra_test(NAME <name> SOURCES <files>... DEPS <targets>... [SERIAL]
#            [BY_SUITE <tag> [PER_CASE <regex of suite names>]] [COST <n>])
# A GoogleTest program whose cases CTest lists one by one, or with BY_SUITE
# one entry per test suite (named <tag>/<suite>; see TivraSuiteTests.cmake),
# except single-case suites and those PER_CASE names.
# COST tells CTest, before it has timed a run of its own (a fresh clone),
# that each case is long: it starts them first, so that a parallel run
# does not end with a few long cases on an otherwise idle machine.
function(tivra_test)
  cmake_parse_arguments(T "SERIAL" "NAME;BY_SUITE;PER_CASE;COST" "SOURCES;DEPS" ${ARGN})
  if(NOT T_COST)
    set(T_COST 0)
  endif()
  if(NOT TARGET tivra_test_process_exit)
    add_library(tivra_test_process_exit OBJECT ${CMAKE_SOURCE_DIR}/tests/fixtures/process_exit/openssl_kept_at_exit.cpp)
    target_link_libraries(tivra_test_process_exit PUBLIC OpenSSL::Crypto)
  endif()
  if(NOT TARGET tivra_test_private_home)
    add_library(tivra_test_private_home OBJECT ${CMAKE_SOURCE_DIR}/tests/fixtures/private_home/private_home.cpp)
    target_link_libraries(tivra_test_private_home PUBLIC tivra_test_temp_dir)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  # Test files are short and each instantiates the same GoogleTest, Beast
  # and JSON templates again: twice the build's batch holds the templates
  # of twice the files at once, a fifth less CPU for the test programs,
  # and their largest batch still compiles sooner than the desktop
  # library's.
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD_BATCH_SIZE 16)
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} tivra_test_process_exit tivra_test_private_home tivra_test_temp_dir tivra_test_process_state GTest::gtest GTest::gmock GTest::gtest_main)
  tivra_build_paths(${T_NAME} TIVRA_SOURCE_DIR=${CMAKE_SOURCE_DIR} TIVRA_BINARY_DIR=${CMAKE_BINARY_DIR})
  if(TIVRA_SANITIZE)
    tivra_product_code_first(${T_NAME})
  endif()
  if(T_BY_SUITE)
    set(listed "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_suites.cmake")
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_suites_include.cmake")
    file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS [==[$<TARGET_FILE:${T_NAME}>]==])
  if(NOT EXISTS [==[${listed}]==] OR
     NOT [==[${listed}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${T_NAME}>]==] OR
     NOT [==[${listed}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    include([==[${CMAKE_SOURCE_DIR}/cmake/TivraSuiteTests.cmake]==])
    tivra_write_suite_tests(EXECUTABLE [==[$<TARGET_FILE:${T_NAME}>]==] OUTPUT [==[${listed}]==]
                            TAG [==[${T_BY_SUITE}]==] WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]
                            PER_CASE [==[${T_PER_CASE}]==])
  endif()
  include([==[${listed}]==])
else()
  add_test(${T_NAME}_NOT_BUILT ${T_NAME}_NOT_BUILT)
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
  elseif(T_SERIAL)
    # Timing-sensitive programs (a real window under Xvfb) run alone.
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300 COST ${T_COST})
  endif()
endfunction()

# tivra_desktop_tests(SOURCES <files>... [DEPS <targets>...] [INCLUDES <dirs>...]
#                     [PATHS <NAME>=<path>...] [NEEDS <targets>...])
# Tests that link the desktop library, from any folder, join one program,
# desktop_tests: each sanitized link of that library is hundreds of
# megabytes and seconds of linking, so it is made once. NEEDS names the
# programs the tests start (built before the tests run).
function(tivra_desktop_tests)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;INCLUDES;PATHS;NEEDS" ${ARGN})
  foreach(src IN LISTS T_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY TIVRA_DESKTOP_TEST_SOURCES ${abs})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TIVRA_DESKTOP_TEST_DEPS ${T_DEPS})
  set_property(GLOBAL APPEND PROPERTY TIVRA_DESKTOP_TEST_INCLUDES ${T_INCLUDES})
  set_property(GLOBAL APPEND PROPERTY TIVRA_DESKTOP_TEST_PATHS ${T_PATHS})
  set_property(GLOBAL APPEND PROPERTY TIVRA_DESKTOP_TEST_NEEDS ${T_NEEDS})
endfunction()

# The program of every test that links the desktop library, made once all
# test folders have declared theirs.
function(tivra_desktop_tests_program)
  get_property(srcs GLOBAL PROPERTY TIVRA_DESKTOP_TEST_SOURCES)
  if(NOT srcs)
    return()
  endif()
  # A shared harness source may be named by more than one folder.
  list(REMOVE_DUPLICATES srcs)
  foreach(kind DEPS INCLUDES PATHS NEEDS)
    get_property(${kind} GLOBAL PROPERTY TIVRA_DESKTOP_TEST_${kind})
    list(REMOVE_DUPLICATES ${kind})
  endforeach()
  # The capture cache and the uninstalled state are process-wide: their
  # suites' cases each need a fresh process.
  tivra_test(NAME desktop_tests SOURCES ${srcs} DEPS tivra_desktop_lib ${DEPS}
             BY_SUITE desktop PER_CASE "^(AppStateCapture|Uninstall)$")
  target_include_directories(desktop_tests PRIVATE ${INCLUDES})
  tivra_build_paths(desktop_tests ${PATHS})
  tivra_test_needs(desktop_tests ${NEEDS})
endfunction()

# tivra_test_needs(<test program> <programs>...)
# The programs a test program starts are built before it is linked. Only
# the link waits: add_dependencies would hold back compiling every file of
# the test program until those programs (and all they link) were built,
# which leaves most of the machine idle in a fresh build.
function(tivra_test_needs target)
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()
