# The Bluetooth path on the Microsoft stack over the tests' scripted stack
# library, with the phone server in process on the link.
ozr_stack_library(bench_scriptedmicrosoft NAME "bthprops.cpl"
  SOURCES ${PROJECT_SOURCE_DIR}/tests/stacks/ozrFakeMicrosoftStack.cpp
  DEPS ozr_microsoft_abi OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/msscripted)
ozr_bench(bluetooth SOURCES ozrBluetooth_bench.cpp DEPS ozr_discovery ozr_obex ozr_phone ${CMAKE_DL_LIBS})
add_dependencies(bench_bluetooth bench_scriptedmicrosoft)
target_compile_definitions(bench_bluetooth PRIVATE OZR_SCRIPTED_MICROSOFT_DIR="${CMAKE_CURRENT_BINARY_DIR}/msscripted")
