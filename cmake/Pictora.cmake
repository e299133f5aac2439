# Shared helpers for module and test targets.

find_package(GTest REQUIRED)

# Precompiled headers: three shared sets, each built once beside an object
# library of its own and reused by the targets of its kind. A set's flags must
# match its users' (-fPIC for libraries, -fPIE for programs), so the test set's
# library compiles as programs do. CMAKE_DISABLE_PRECOMPILE_HEADERS turns them off.
#   platform: standard headers and JSON (platform areas, Sculptmesh, devserver)
#   modules:  that and the common platform headers, the UI toolkit (module libraries)
#   tests:    that and GoogleTest (every test program)
function(_pictora_pch_donor set)
  set(donor pictora_pch_${set})
  if(TARGET ${donor})
    return()
  endif()
  add_library(${donor} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/Donor.cpp)
  # A compiled header remembers each "#pragma once" header by size and checksum.
  # The cache's preprocessor mode can hand back one made from a header whose
  # change the preprocessor drops, and users then include that header twice; the
  # depend mode keys on the headers the compiler actually read.
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    set_target_properties(${donor} PROPERTIES CXX_COMPILER_LAUNCHER "env;CCACHE_DEPEND=1;${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
  target_include_directories(${donor} PRIVATE ${PROJECT_SOURCE_DIR}/cmake)
  # -pthread defines a macro the standard headers test: sets and users all have it.
  target_compile_options(${donor} PRIVATE -pthread)
  if(set STREQUAL "platform")
    target_precompile_headers(${donor} PRIVATE [["pch/Platform.hpp"]])
  elseif(set STREQUAL "modules")
    target_link_libraries(${donor} PRIVATE platform_ui platform_gfx platform_dispatch platform_core)
    target_precompile_headers(${donor} PRIVATE [["pch/Modules.hpp"]])
  else()
    target_link_libraries(${donor} PRIVATE platform_ui platform_gfx platform_dispatch platform_core
                                            GTest::gmock GTest::gtest)
    set_target_properties(${donor} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${donor} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    target_precompile_headers(${donor} PRIVATE [["pch/Tests.hpp"]])
  endif()
endfunction()

# pictora_use_pch(target set): the target's sources start from the named set.
function(pictora_use_pch target set)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  _pictora_pch_donor(${set})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake)
  target_compile_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} REUSE_FROM pictora_pch_${set})
endfunction()

# _pictora_links_to(target wanted out): whether target links wanted, directly or through others.
function(_pictora_links_to target wanted out)
  set(seen "")
  set(queue ${target})
  set(found FALSE)
  while(queue)
    list(POP_FRONT queue current)
    if(current STREQUAL wanted)
      set(found TRUE)
      break()
    endif()
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND queue ${links})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# pictora_platform_tests(SOURCES a.cpp ... LIBS lib ...)
# Platform areas add their tests to the one platform test executable, which
# platform/CMakeLists.txt creates after every area has registered.
function(pictora_platform_tests)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set_property(GLOBAL APPEND PROPERTY PICTORA_PLATFORM_TEST_SOURCES ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY PICTORA_PLATFORM_TEST_LIBS ${ARG_LIBS})
endfunction()

# pictora_define_where_used(sources NAME value)
# Defines NAME="value" only for the sources that mention it: an absolute path in
# every command line would keep other clones from sharing the compiler cache.
function(pictora_define_where_used sources name value)
  foreach(source ${sources})
    if(NOT IS_ABSOLUTE ${source})
      set(source ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    endif()
    file(STRINGS ${source} uses REGEX "${name}")
    if(uses)
      set_property(SOURCE ${source} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        APPEND PROPERTY COMPILE_DEFINITIONS ${name}="${value}")
    endif()
  endforeach()
endfunction()

# pictora_test_executable(name LABEL label SOURCES ... LIBS ...)
# One GoogleTest executable; each test case becomes one CTest test, listed when
# the tests run (not at build time) to keep builds short.
function(pictora_test_executable name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/testing/test_paths.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/${name}_paths.cpp @ONLY)
  add_executable(${name} ${ARG_SOURCES} ${CMAKE_CURRENT_BINARY_DIR}/${name}_paths.cpp
                         ${PROJECT_SOURCE_DIR}/cmake/testing/TestMain.cpp)
  get_property(drivers GLOBAL PROPERTY PICTORA_TESTING_LIBS)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${drivers} GTest::gmock GTest::gtest)
  # The test set holds TestPaths.hpp; without it every source is made to include it.
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/cmake/testing/TestPaths.hpp)
  else()
    pictora_use_pch(${name} tests)
  endif()
  # Sanitized runs name the libraries whose leaks at exit are not ours; programs
  # the tests start inherit the setting.
  set(environment "")
  if(PICTORA_SANITIZE)
    set(environment ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/testing/lsan.supp:print_suppressions=0")
  endif()
  # Listing a sanitized program's tests under a loaded machine takes longer than
  # the default five seconds.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 300 ${environment})
endfunction()

# pictora_module_tests(Module SOURCES ... LIBS ...): the test executable of a module.
function(pictora_module_tests module)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  pictora_test_executable(${module}_tests LABEL ${module} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
endfunction()

# pictora_platform_area(area DEPS target ...)
# A platform area is the static library platform_<area> made of the .cpp files in
# its folder (feature subfolders included, tests/ excluded); its headers are
# included as "<area>/Header.hpp". Its tests/*.cpp join the platform tests.
function(pictora_platform_area area)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # plugin/ holds modules the area opens at run time, built by its own CMakeLists;
  # testing/ holds the tests' drivers, a library of their own.
  list(FILTER sources EXCLUDE REGEX "/(tests|plugin|testing)/")
  if(NOT sources)
    return()
  endif()
  add_library(platform_${area} STATIC ${sources})
  target_include_directories(platform_${area} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
  target_link_libraries(platform_${area} PUBLIC ${ARG_DEPS})
  pictora_use_pch(platform_${area} platform)
  # Only test programs link the drivers, so the programs `make run` builds leave them out.
  file(GLOB_RECURSE drivers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testing/*.cpp)
  if(drivers)
    add_library(platform_${area}_testing STATIC ${drivers})
    target_link_libraries(platform_${area}_testing PUBLIC platform_${area})
    pictora_use_pch(platform_${area}_testing platform)
    set_property(GLOBAL APPEND PROPERTY PICTORA_TESTING_LIBS platform_${area}_testing)
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    list(TRANSFORM tests REPLACE "^${CMAKE_CURRENT_SOURCE_DIR}/" "")
    pictora_platform_tests(SOURCES ${tests} LIBS platform_${area} ${ARG_TEST_LIBS})
  endif()
endfunction()

# pictora_module(Module [SHARED] [TARGET name] [EXCLUDE regex] DEPS target ...)
# A module library made of the .cpp files under its folder (tests/ and Resources/
# excluded); headers are included from the repository root as "Module/...".
# TARGET names the library when the module name is taken by an executable.
# Its tests/*.cpp make the module's test executable.
function(pictora_module module)
  cmake_parse_arguments(ARG "SHARED" "TARGET;EXCLUDE" "DEPS;TEST_LIBS" ${ARGN})
  set(lib ${module})
  if(ARG_TARGET)
    set(lib ${ARG_TARGET})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(tests|Resources)/")
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT sources)
    return()
  endif()
  # A platform area without sources yet has no target; modules may already name it.
  set(deps "")
  foreach(dep ${ARG_DEPS})
    if(TARGET ${dep} OR NOT dep MATCHES "^platform_")
      list(APPEND deps ${dep})
    endif()
  endforeach()
  # Fuzz builds link statically: the coverage hook the fuzz targets wrap is
  # only reached from code linked into the executable.
  if(ARG_SHARED AND NOT PICTORA_FUZZ)
    add_library(${lib} SHARED ${sources})
  else()
    add_library(${lib} STATIC ${sources})
  endif()
  target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${lib} PUBLIC ${deps})
  # Libraries over the UI toolkit start from the modules' set.
  _pictora_links_to(${lib} platform_ui over_ui)
  if(over_ui)
    pictora_use_pch(${lib} modules)
  else()
    pictora_use_pch(${lib} platform)
  endif()
  pictora_define_where_used("${sources}" PICTORA_MODULE_RESOURCES "${CMAKE_CURRENT_SOURCE_DIR}/Resources")
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    pictora_module_tests(${module} SOURCES ${tests} LIBS ${lib} ${ARG_TEST_LIBS})
  endif()
endfunction()
