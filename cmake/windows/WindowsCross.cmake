# SPDX-License-Identifier: GPL-3.0-or-later
# What the Windows build brings along itself: Debian ships xxHash and GoogleTest for the
# build machine only, so both are built here from the sources Debian installs.

# xxHash: its header holds the whole implementation. Only the xxHash headers are copied into
# the build tree, so the cross compiler never sees the build machine's own headers.
set(MW_XXHASH_HEADERS /usr/include/xxhash.h /usr/include/xxh3.h)
set(MW_XXHASH_INCLUDE ${CMAKE_BINARY_DIR}/mw-xxhash/include)
foreach(header IN LISTS MW_XXHASH_HEADERS)
  if(NOT EXISTS ${header})
    message(FATAL_ERROR "${header} is missing (Debian package libxxhash-dev)")
  endif()
  get_filename_component(name ${header} NAME)
  configure_file(${header} ${MW_XXHASH_INCLUDE}/${name} COPYONLY)
endforeach()
add_library(mw_xxhash STATIC ${CMAKE_CURRENT_LIST_DIR}/Xxhash.c)
target_include_directories(mw_xxhash SYSTEM PUBLIC ${MW_XXHASH_INCLUDE})
add_library(PkgConfig::XXHASH ALIAS mw_xxhash)

# GoogleTest from Debian's source package (googletest: /usr/src/googletest).
if(MW_BUILD_TESTS)
  set(MW_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
  if(NOT EXISTS ${MW_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${MW_GTEST_SOURCE_DIR} (Debian package googletest)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${MW_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
