# Included by cpack: the run-time dependencies of the Debian package.
# dpkg-shlibdeps (package dpkg-dev) reads them off the program, with
# versions. Without it, or with -DVORN_SHLIBDEPS=OFF, every shared library
# the program needs (its NEEDED entries, objdump -p) is traced to the file
# the loader takes (ldd) and to the package that holds that file (dpkg -S).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
# The libraries the program loads by soname when it first needs them
# (VORN_LAZY_SONAMES) are in no NEEDED entry: they are found through the
# loader's cache and named in Depends by their package, without a version.

# The package that holds a library file, or "".
function(vorn_owner_of library out)
  # dpkg knows a file by the path its package installed it under: with
  # /usr merged, that may be either form.
  file(REAL_PATH "${library}" real)
  set(owner "")
  foreach(path "${library}" "${real}")
    string(REGEX REPLACE "^/usr/" "/" short "${path}")
    foreach(candidate "${path}" "${short}" "/usr${short}")
      if(NOT owner)
        execute_process(COMMAND dpkg -S "${candidate}" OUTPUT_VARIABLE owned RESULT_VARIABLE status ERROR_QUIET)
        if(status EQUAL 0 AND owned MATCHES "^([^:, ]+)")
          set(owner "${CMAKE_MATCH_1}")
        endif()
      endif()
    endforeach()
  endforeach()
  set(${out} "${owner}" PARENT_SCOPE)
endfunction()

# The packages of `sonames`, each found in `listing` ("soname ... => path"
# lines, as ldd and ldconfig -p print them).
function(vorn_packages_of sonames listing out)
  set(packages "")
  foreach(soname IN LISTS sonames)
    string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" pattern "${soname}")
    string(REGEX MATCH "[\t ]${pattern}[^\n]* => ([^ \n]+)" found "${listing}")
    if(NOT found)
      # The loader itself, which ldd names by its path alone.
      string(REGEX MATCH "[\t ](/[^ \n]*/${pattern}) \\(" found "${listing}")
    endif()
    if(NOT found)
      message(FATAL_ERROR "The loader does not find ${soname}, which the program needs")
    endif()
    set(library "${CMAKE_MATCH_1}")
    vorn_owner_of("${library}" owner)
    if(NOT owner)
      message(FATAL_ERROR "No installed package holds ${library} (${soname})")
    endif()
    message(STATUS "${soname}: ${library}, package ${owner}")
    list(APPEND packages "${owner}")
  endforeach()
  set(${out} "${packages}" PARENT_SCOPE)
endfunction()

set(lazy_packages "")
if(VORN_LAZY_SONAMES)
  execute_process(COMMAND ldconfig -p OUTPUT_VARIABLE cached COMMAND_ERROR_IS_FATAL ANY)
  vorn_packages_of("${VORN_LAZY_SONAMES}" "${cached}" lazy_packages)
endif()

find_program(VORN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VORN_SHLIBDEPS AND VORN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # cpack adds what dpkg-shlibdeps finds to these.
  list(JOIN lazy_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
  return()
endif()

find_program(VORN_OBJDUMP objdump)
if(NOT VORN_OBJDUMP)
  message(FATAL_ERROR "The package's dependencies need dpkg-shlibdeps (dpkg-dev) or objdump (binutils)")
endif()
execute_process(COMMAND ${VORN_OBJDUMP} -p ${VORN_PACKAGED_PROGRAM} OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ldd ${VORN_PACKAGED_PROGRAM} OUTPUT_VARIABLE loaded COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${headers}")
set(sonames "")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "NEEDED +" "" soname "${entry}")
  string(STRIP "${soname}" soname)
  list(APPEND sonames "${soname}")
endforeach()
vorn_packages_of("${sonames}" "${loaded}" packages)
list(APPEND packages ${lazy_packages})
list(REMOVE_DUPLICATES packages)
list(SORT packages)
list(JOIN packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
message(STATUS "vornmsx2 depends on ${CPACK_DEBIAN_PACKAGE_DEPENDS} (from the program's NEEDED entries and the libraries it loads)")
