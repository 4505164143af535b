# Shared build settings and helpers for every target of the project.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(OZR_SANITIZE)
  string(REPLACE "," ";" _ozr_sans "${OZR_SANITIZE}")
  foreach(_san IN LISTS _ozr_sans)
    add_compile_options(-fsanitize=${_san})
    add_link_options(-fsanitize=${_san})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -g)
  if("undefined" IN_LIST _ozr_sans)
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

find_package(Threads REQUIRED)

# ozr_library(NAME [SHARED] SOURCES... [DEPS targets...])
# A static library of one subsystem; its folder is on the include path of its users.
# SHARED for the few that must exist once per process, whatever loads them.
function(ozr_library name)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SHARED)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# ozr_test(NAME SOURCES... [DEPS targets...] [LABELS labels...])
# One GoogleTest executable registered with CTest. Label "tsan" marks tests
# that the test script also runs in the ThreadSanitizer build.
function(ozr_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()

# Includes every NAME.cmake of the calling folder, in name order: folders that
# several concerns add targets to declare each concern's targets in its own file.
macro(ozr_include_parts)
  file(GLOB _ozr_parts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _ozr_parts)
  foreach(_part IN LISTS _ozr_parts)
    include(${_part})
  endforeach()
endmacro()

# ozr_stack_library(TARGET NAME <windows name> SOURCES... [DEPS targets...] [OUTPUT_DIR dir])
# A shared library that stands in for a stack library the adapters load by
# its Windows name. Its file is named by the rule of lib/platform/ozrLibrary.h
# ("bthprops.cpl" -> libozr-bthprops.so) and placed in OUTPUT_DIR, by default
# ${OZR_STACK_LIBRARY_DIR}: the folder to name in TELVORA_STACK_PATH.
set(OZR_STACK_LIBRARY_DIR ${PROJECT_BINARY_DIR}/stacklibs)
function(ozr_stack_library target)
  cmake_parse_arguments(ARG "" "NAME;OUTPUT_DIR" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${OZR_STACK_LIBRARY_DIR})
  endif()
  string(REGEX REPLACE "\\.[^.]*$" "" _stem "${ARG_NAME}")
  string(TOLOWER "${_stem}" _stem)
  add_library(${target} SHARED ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} Threads::Threads)
  set_target_properties(${target} PROPERTIES
    PREFIX "lib"
    OUTPUT_NAME "ozr-${_stem}"
    SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
endfunction()
