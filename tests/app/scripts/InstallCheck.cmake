# Installs the build into a fresh prefix and checks that the program, its
# desktop entry and its scalable icon land where desktops look for them, and
# that the entry names the installed program and icon; and that the demo's
# stand-in stack lands where the program looks (STACKDIR under the prefix)
# with every library it needs found.
# Run as: cmake -DBUILD=<build dir> -DPREFIX=<empty dir> -DSTACKDIR=<dir> -P InstallCheck.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE Result OUTPUT_QUIET)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${Result}")
endif()

set(Program "${PREFIX}/bin/telvora")
set(Entry "${PREFIX}/share/applications/telvora.desktop")
set(Icon "${PREFIX}/share/icons/hicolor/scalable/apps/telvora.svg")
foreach(Path IN ITEMS "${Program}" "${Entry}" "${Icon}")
  if(NOT EXISTS "${Path}")
    message(FATAL_ERROR "not installed: ${Path}")
  endif()
endforeach()

file(STRINGS "${Entry}" Lines)
list(GET Lines 0 Group)
if(NOT Group STREQUAL "[Desktop Entry]")
  message(FATAL_ERROR "the entry does not start with its group: ${Group}")
endif()
foreach(Wanted IN ITEMS "Type=Application" "Name=Telvora" "Exec=telvora" "Icon=telvora" "Terminal=false")
  list(FIND Lines "${Wanted}" Found)
  if(Found EQUAL -1)
    message(FATAL_ERROR "the entry lacks ${Wanted}")
  endif()
endforeach()
foreach(Line IN LISTS Lines)
  if(Line MATCHES "^Categories=(.*)$" AND NOT CMAKE_MATCH_1 MATCHES ";$")
    message(FATAL_ERROR "Categories must end with a semicolon: ${Line}")
  endif()
endforeach()

file(READ "${Icon}" Svg)
if(NOT Svg MATCHES "<svg[^>]*viewBox=\"0 0 128 128\"" OR NOT Svg MATCHES "</svg>[ \n]*$")
  message(FATAL_ERROR "the icon is not a complete square SVG")
endif()

set(StandIn "${PREFIX}/${STACKDIR}/libozr-bthprops.so")
if(NOT EXISTS "${StandIn}")
  message(FATAL_ERROR "not installed: ${StandIn}")
endif()
execute_process(COMMAND ldd "${StandIn}" OUTPUT_VARIABLE Needed RESULT_VARIABLE Result)
if(NOT Result EQUAL 0 OR Needed MATCHES "not found" OR NOT Needed MATCHES "${PREFIX}/[^\n]*libozr_world\\.so"
   OR NOT Needed MATCHES "${PREFIX}/[^\n]*libozr_platform\\.so")
  message(FATAL_ERROR "the installed stand-in does not find its libraries in the prefix:\n${Needed}")
endif()
