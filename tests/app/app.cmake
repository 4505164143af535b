# GUI tests of the application; they drive the real window offscreen.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

ozr_test(fmMain_test SOURCES fmMain_test.cpp DEPS telvora_app Qt6::Test TIMEOUT 60)
set_tests_properties(fmMain_test PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# Whole flows of the window over a real OBEX session with the phone server.
ozr_test(fmFlows_test SOURCES fmFlows_test.cpp DEPS telvora_app ozr_phone Qt6::Test TIMEOUT 120)
set_tests_properties(fmFlows_test PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# The demo's set-up: its folder, its world file and the stand-in it finds.
ozr_test(app_demo_test SOURCES Demo_test.cpp DEPS telvora_app ozr_world TIMEOUT 60)
target_compile_definitions(app_demo_test PRIVATE TELVORA_APP_DIR="$<TARGET_FILE_DIR:telvora>"
                                                 OZR_INSTALL_STACK_DIR="${OZR_INSTALL_STACK_DIR}")
add_dependencies(app_demo_test telvora ozr_standin_microsoft ozr_standin_widcomm ozr_standin_btfunc ozr_standin_bssdk
  ozr_standin_toshiba)
# The window over the demo's world: search, PIN, connect, the sample folder.
ozr_test(app_demo_flow_test SOURCES DemoFlow_test.cpp DEPS telvora_app ozr_world Qt6::Test TIMEOUT 180)
target_compile_definitions(app_demo_flow_test PRIVATE TELVORA_APP_DIR="$<TARGET_FILE_DIR:telvora>")
add_dependencies(app_demo_flow_test telvora ozr_standin_microsoft ozr_standin_btfunc ozr_standin_bssdk)

# The listing's column texts and the local-name check.
ozr_test(app_listing_test SOURCES Listing_test.cpp DEPS telvora_app)

# cmake --install puts the program, its desktop entry, its icon and the demo's stand-in in place.
add_test(NAME app_install
         COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-check
                 -DSTACKDIR=${OZR_INSTALL_STACK_DIR}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/InstallCheck.cmake)
set_tests_properties(app_install PROPERTIES TIMEOUT 60)

# Pictures of the window and its dialogs for a person to review (not a test):
#   telvora_screens OUT; QT_SCALE_FACTOR=2 telvora_screens OUT2
add_executable(telvora_screens EXCLUDE_FROM_ALL screens/Screens.cpp)
target_link_libraries(telvora_screens PRIVATE telvora_app ozr_phone Qt6::Test)
# The same for `telvora --demo`, connected to its phones: telvora_demo_screens OUT
add_executable(telvora_demo_screens EXCLUDE_FROM_ALL screens/DemoScreens.cpp)
target_link_libraries(telvora_demo_screens PRIVATE telvora_app Qt6::Test)
target_compile_definitions(telvora_demo_screens PRIVATE TELVORA_APP_DIR="$<TARGET_FILE_DIR:telvora>")
add_dependencies(telvora_demo_screens telvora ozr_standin_microsoft)
if(TARGET ozr_standin_microsoft)
  target_link_libraries(telvora_screens PRIVATE ozr_world)
  add_dependencies(telvora_screens ozr_standin_microsoft)
  target_compile_definitions(telvora_screens PRIVATE OZR_STACK_LIBRARY_DIR="${OZR_STACK_LIBRARY_DIR}")
endif()

# The Bluetooth connect flow over the simulated world on the Microsoft
# stand-in, with the world's phones serving a folder; the test of two stacks
# starts its own bluez-mock (skipped where there is none). Not under
# ThreadSanitizer: that build leaves the application out.
if(TARGET ozr_standin_microsoft)
  ozr_test(fmConnect_test SOURCES fmConnect_test.cpp DEPS telvora_app ozr_world Qt6::Test TIMEOUT 120)
  add_dependencies(fmConnect_test ozr_standin_microsoft ozr_standin_widcomm)
  target_compile_definitions(fmConnect_test PRIVATE OZR_STACK_LIBRARY_DIR="${OZR_STACK_LIBRARY_DIR}"
    OZR_DEFAULT_PEERS_DIR="${OZR_DEFAULT_PEERS_DIR}")
  set_tests_properties(fmConnect_test PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
