# The device model and the Microsoft stack's record handling.
ozr_test(test_bluetooth_device
  SOURCES ozrBluetoothDevice_test.cpp ozrMicrosoftRecords_test.cpp
  DEPS ozr_bluetooth)

# The Microsoft adapter's presence rules against a reduced stack library.
ozr_stack_library(test_stacks_fakemicrosoft NAME "irprops.cpl" SOURCES ozrFakeMicrosoftLibrary.cpp
  OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/mslibs)
ozr_test(test_stacks_microsoft_adapter SOURCES ozrMicrosoftAdapter_test.cpp DEPS ozr_bluetooth ${CMAKE_DL_LIBS}
  LABELS tsan)
add_dependencies(test_stacks_microsoft_adapter test_stacks_fakemicrosoft)
target_compile_definitions(test_stacks_microsoft_adapter PRIVATE
  OZR_FAKE_MICROSOFT_DIR="${CMAKE_CURRENT_BINARY_DIR}/mslibs")

# The Microsoft stack's code (device operations, services, discovery, the
# authenticator, the RFCOMM link) against a scripted stack library.
ozr_stack_library(test_stacks_scriptedmicrosoft NAME "bthprops.cpl" SOURCES ozrFakeMicrosoftStack.cpp
  DEPS ozr_microsoft_abi OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/msscripted)
ozr_test(test_stacks_microsoft SOURCES ozrMicrosoftStack_test.cpp
  DEPS ozr_discovery ozr_connections ${CMAKE_DL_LIBS} LABELS tsan)
add_dependencies(test_stacks_microsoft test_stacks_scriptedmicrosoft)
target_compile_definitions(test_stacks_microsoft PRIVATE
  OZR_SCRIPTED_MICROSOFT_DIR="${CMAKE_CURRENT_BINARY_DIR}/msscripted")
