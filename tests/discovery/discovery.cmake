# The discovery component and the authenticator.
ozr_test(test_discovery_arguments SOURCES ozrDiscoveryArguments_test.cpp DEPS ozr_discovery)

# The application's whole Bluetooth path over the scripted Microsoft stack
# library, with the phone server on the link.
ozr_test(test_bluetooth_end_to_end SOURCES ozrBluetoothEndToEnd_test.cpp
  DEPS ozr_discovery ozr_obex ${CMAKE_DL_LIBS} LABELS tsan)
add_dependencies(test_bluetooth_end_to_end test_stacks_scriptedmicrosoft telvora-phone)
target_compile_definitions(test_bluetooth_end_to_end PRIVATE
  OZR_SCRIPTED_MICROSOFT_DIR="${CMAKE_BINARY_DIR}/tests/stacks/msscripted"
  PHONE_EXECUTABLE="$<TARGET_FILE:telvora-phone>")

# The same path over the simulated world, one row per stack stand-in
# (ozrBluetoothWorld_test.cpp, kStacks), with BlueZ obexd behind a simulated
# phone; built where the stand-ins are. A stack adds its row and its stand-in
# target to the list below.
if(TARGET ozr_standin_microsoft)
  ozr_test(test_bluetooth_world SOURCES ozrBluetoothWorld_test.cpp
    DEPS ozr_discovery ozr_obex ozr_world TIMEOUT 300 LABELS tsan)
  foreach(_standin IN ITEMS ozr_standin_microsoft ozr_standin_widcomm ozr_standin_toshiba ozr_standin_btfunc
                           ozr_standin_bssdk)
    add_dependencies(test_bluetooth_world ${_standin})
  endforeach()
  target_compile_definitions(test_bluetooth_world PRIVATE
    OZR_STACK_LIBRARY_DIR="${OZR_STACK_LIBRARY_DIR}" OZR_DEFAULT_PEERS_DIR="${OZR_DEFAULT_PEERS_DIR}")
endif()
