# SPDX-License-Identifier: GPL-3.0-or-later
# Hardened binaries for a program that runs as root: every target is compiled and linked
# with the flags of a Debian package build with all hardening features on
# (DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags): fortified libc calls, the stack
# protector, format-string checks, position-independent executables, full RELRO and
# immediate binding. The default build is the one the package is made from, so the tests
# run against what ships. The build type keeps choosing optimisation and debug information;
# only the hardening flags are taken from dpkg-buildflags.
option(MW_HARDENING "Compile and link with the hardening flags of a Debian package build" ON)
# The flags are those of a Debian (ELF) build: the Windows cross build keeps its own.
if(NOT MW_HARDENING OR CMAKE_SYSTEM_NAME STREQUAL "Windows")
  return()
endif()

# Position-independent executables: -fPIE is set by CMAKE_POSITION_INDEPENDENT_CODE, -pie by
# the linker check.
include(CheckPIESupported)
check_pie_supported()

# The flags dpkg-buildflags gives for one kind (CPPFLAGS, CXXFLAGS, LDFLAGS), less those the
# build type owns (-O, -g) and the file-prefix maps, which name the folder it ran in.
function(mw_dpkg_hardening_flags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${MW_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags
    ERROR_VARIABLE error
    RESULT_VARIABLE result
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${result}): ${error}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(O|g|ffile-prefix-map=|fdebug-prefix-map=|fmacro-prefix-map=)")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

find_program(MW_DPKG_BUILDFLAGS dpkg-buildflags)
if(MW_DPKG_BUILDFLAGS)
  mw_dpkg_hardening_flags(CPPFLAGS MW_HARDENING_CPPFLAGS)
  mw_dpkg_hardening_flags(CXXFLAGS MW_HARDENING_CXXFLAGS)
  mw_dpkg_hardening_flags(LDFLAGS MW_HARDENING_LDFLAGS)
else()
  # What Debian 12's dpkg-buildflags gives, for systems without it.
  set(MW_HARDENING_CPPFLAGS -Wdate-time -D_FORTIFY_SOURCE=2)
  set(MW_HARDENING_CXXFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
  set(MW_HARDENING_LDFLAGS -Wl,-z,relro -Wl,-z,now)
endif()

# Fortified calls need optimisation (glibc warns, and -Werror fails, at -O0): a build that
# does not optimise (the debug preset) goes without them.
string(TOUPPER "${CMAKE_BUILD_TYPE}" mw_build_type)
string(REGEX MATCHALL "(^| )-O[^ ]*" mw_optimisation " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${mw_build_type}}")
list(POP_BACK mw_optimisation mw_last_optimisation)
if(NOT mw_last_optimisation OR mw_last_optimisation MATCHES "-O0$")
  list(FILTER MW_HARDENING_CPPFLAGS EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
endif()

add_compile_options(${MW_HARDENING_CPPFLAGS} ${MW_HARDENING_CXXFLAGS})
add_link_options(${MW_HARDENING_LDFLAGS})
message(STATUS "Hardening flags: ${MW_HARDENING_CPPFLAGS} ${MW_HARDENING_CXXFLAGS} ${MW_HARDENING_LDFLAGS}")
