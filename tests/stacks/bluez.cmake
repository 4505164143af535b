# The BlueZ stack against bluez-mock, a stand-in for bluetoothd on a private
# system bus, and its RFCOMM link through a stand-in for the kernel's
# Bluetooth sockets. The mock sits beside the checkout
# (shared/peers/bluez-mock); without it the tests that need it skip and say so.
set(_ozr_bluez_mock "${OZR_DEFAULT_PEERS_DIR}/bluez-mock")
ozr_test(test_bluez SOURCES ozrBlueZ_test.cpp DEPS ozr_bluetooth ozr_discovery LABELS tsan)
target_compile_definitions(test_bluez PRIVATE OZR_DEFAULT_PEERS_DIR="${OZR_DEFAULT_PEERS_DIR}")
ozr_test(test_bluez_link SOURCES ozrBlueZLink_test.cpp DEPS ozr_discovery ozr_obex LABELS tsan)
add_dependencies(test_bluez_link telvora-phone telvora-cli)
target_compile_definitions(test_bluez_link PRIVATE PHONE_EXECUTABLE="$<TARGET_FILE:telvora-phone>"
  CLI_EXECUTABLE="$<TARGET_FILE:telvora-cli>" OZR_DEFAULT_PEERS_DIR="${OZR_DEFAULT_PEERS_DIR}")
if(EXISTS ${_ozr_bluez_mock}/start)
  # The bus socket's path must stay short (the kernel allows 108 characters).
  string(MD5 _ozr_bluez_hash "${CMAKE_CURRENT_BINARY_DIR}")
  string(SUBSTRING ${_ozr_bluez_hash} 0 12 _ozr_bluez_hash)
  set(_ozr_bluez_run /tmp/ozr-bluez-${_ozr_bluez_hash})
  add_test(NAME bluez_mock_start COMMAND ${_ozr_bluez_mock}/start ${_ozr_bluez_run})
  add_test(NAME bluez_mock_stop COMMAND ${_ozr_bluez_mock}/stop ${_ozr_bluez_run})
  set_tests_properties(bluez_mock_start PROPERTIES FIXTURES_SETUP bluez_mock LABELS tsan)
  set_tests_properties(bluez_mock_stop PROPERTIES FIXTURES_CLEANUP bluez_mock LABELS tsan)
  foreach(_test test_bluez test_bluez_link)
    set_tests_properties(${_test} PROPERTIES FIXTURES_REQUIRED bluez_mock RESOURCE_LOCK bluez_mock
      ENVIRONMENT "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${_ozr_bluez_run}/bus;OZR_BLUEZ_MOCK=${_ozr_bluez_run}"
      # What ThreadSanitizer cannot see inside libsdbus-c++ (the file says why).
      ENVIRONMENT_MODIFICATION
        "TSAN_OPTIONS=string_append: suppressions=${CMAKE_CURRENT_SOURCE_DIR}/sdbus-c++.tsan.supp")
  endforeach()
endif()
