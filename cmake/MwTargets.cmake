# SPDX-License-Identifier: GPL-3.0-or-later
# Shared build helpers of the project.

function(mw_add_subdirectory_if_present dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# Warnings every project target is built with.
function(mw_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(MW_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A static library of the project: mw_library(name SOURCES ... LINKS ...)
function(mw_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  mw_warnings(${name})
endfunction()

# A GoogleTest executable registered with CTest:
#   mw_test(name SOURCES ... LINKS ... [LABELS ...] [TIMEOUT s] [SERIAL])
# SERIAL tests run while no other test runs (they watch the whole system's device events).
# Tests are discovered when ctest runs, not at build time, so GUI tests never start during a build.
function(mw_test name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LINKS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  mw_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # Discovered tests take a single label value, so several labels are joined into one
  # ("tsan,realdisk"); `ctest -L` matches a regular expression, so `-L tsan` still selects it.
  string(JOIN "," labels ${ARG_LABELS})
  # The thread-checked suites are gathered under one target, so that the sanitizer build
  # compiles only what `ctest -L tsan` runs.
  if("tsan" IN_LIST ARG_LABELS)
    if(NOT TARGET mw_tsan_tests)
      add_custom_target(mw_tsan_tests)
    endif()
    add_dependencies(mw_tsan_tests ${name})
  endif()
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # One test per program under the emulator (Wine): starting it once per case would cost
    # more than the cases themselves.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}" RUN_SERIAL ${serial})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}" RUN_SERIAL ${serial})
  endif()
endfunction()
