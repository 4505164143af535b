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

# ozr_library(NAME SOURCES... [DEPS targets...])
# A static library of one subsystem; its folder is on the include path of its users.
function(ozr_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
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
