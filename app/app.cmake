# The Qt application: everything but the entry point is in telvora_app, so the
# GUI tests link the very window the program shows.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(telvora_app STATIC
  Application.cpp Application.h
  fmConnect.cpp fmConnect.h
  fmCopy.cpp fmCopy.h
  fmDel.cpp fmDel.h
  fmMain.cpp fmMain.h
  fmMainBrowse.cpp
  fmMainConnect.cpp
  fmMainDelete.cpp
  fmMainTransfer.cpp
  fmPair.cpp fmPair.h
  fmProgress.cpp fmProgress.h
  fmSplash.cpp fmSplash.h
  Demo.cpp Demo.h
  ListingColumns.cpp ListingColumns.h
  LocalNames.cpp LocalNames.h
  ModalDialogs.cpp ModalDialogs.h
  PhoneDialog.cpp PhoneDialog.h
  Pictures.cpp Pictures.h
  Randomize.cpp Randomize.h
  ShowError.cpp ShowError.h
  resources.qrc)
set_target_properties(telvora_app PROPERTIES AUTOMOC ON AUTORCC ON)
target_include_directories(telvora_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(telvora_app PUBLIC ozr Qt6::Widgets)
# Where an installed program finds the demo's stand-in stack, from its prefix.
set(OZR_INSTALL_STACK_DIR ${CMAKE_INSTALL_LIBDIR}/telvora/stacklibs CACHE INTERNAL "")
target_compile_definitions(telvora_app PRIVATE OZR_INSTALL_STACK_DIR="${OZR_INSTALL_STACK_DIR}")

add_executable(telvora main.cpp)
target_link_libraries(telvora PRIVATE telvora_app)
set_target_properties(telvora PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# Redraws the committed pictures (see pictures/make_pictures.cpp); never part of a normal build.
add_executable(telvora_pictures EXCLUDE_FROM_ALL pictures/make_pictures.cpp)
target_link_libraries(telvora_pictures PRIVATE Qt6::Gui)

# What `cmake --install` puts in the standard places, so the program appears in
# the desktop's menu.
include(GNUInstallDirs)
install(TARGETS telvora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES desktop/telvora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES desktop/telvora.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# What `telvora --demo` loads: the Microsoft stand-in in a folder of its own
# (the one folder the demo names as the stack path) and the simulated world
# beside that folder, each finding the shared platform library in LIBDIR.
install(TARGETS ozr_standin_microsoft ozr_standin_widcomm ozr_standin_wbtapi ozr_standin_btfunc ozr_standin_bssdk
  ozr_standin_toshiba LIBRARY DESTINATION ${OZR_INSTALL_STACK_DIR})
install(TARGETS ozr_world ozr_standin_bluesoleil LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/telvora)
set_target_properties(ozr_standin_microsoft ozr_standin_widcomm ozr_standin_btfunc ozr_standin_bssdk
  ozr_standin_toshiba PROPERTIES INSTALL_RPATH "$ORIGIN/..;$ORIGIN/../..")
set_target_properties(ozr_world ozr_standin_bluesoleil PROPERTIES INSTALL_RPATH "$ORIGIN/..")
