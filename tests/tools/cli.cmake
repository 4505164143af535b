# telvora-cli: its formats and name checks, and whole runs against the phone server.
ozr_test(test_cli SOURCES ozrCli_test.cpp DEPS ozr_cli TIMEOUT 300)
target_compile_definitions(test_cli PRIVATE
  PHONE_EXECUTABLE="$<TARGET_FILE:telvora-phone>"
  CLI_EXECUTABLE="$<TARGET_FILE:telvora-cli>")
add_dependencies(test_cli telvora-phone telvora-cli)

# telvora-cli over Bluetooth on each stack's stand-in over a simulated world (and BlueZ
# obexd behind one of its phones, skipped when obexd cannot start).
# Under ThreadSanitizer too: the CLI meets the stand-ins' threads.
ozr_test(test_cli_bluetooth SOURCES ozrCliBluetooth_test.cpp TIMEOUT 300 LABELS tsan)
target_compile_definitions(test_cli_bluetooth PRIVATE
  CLI_EXECUTABLE="$<TARGET_FILE:telvora-cli>" OZR_STACK_LIBRARY_DIR="${OZR_STACK_LIBRARY_DIR}"
  OZR_DEFAULT_PEERS_DIR="${OZR_DEFAULT_PEERS_DIR}")
add_dependencies(test_cli_bluetooth telvora-cli ozr_standin_microsoft ozr_standin_widcomm ozr_standin_btfunc
  ozr_standin_bssdk ozr_standin_toshiba)

# telvora-cli status and infrared sessions on the stand-ins over a simulated world.
ozr_test(test_cli_irda SOURCES ozrCliIrDA_test.cpp TIMEOUT 300)
target_compile_definitions(test_cli_irda PRIVATE
  CLI_EXECUTABLE="$<TARGET_FILE:telvora-cli>" OZR_STACK_LIBRARY_DIR="${OZR_STACK_LIBRARY_DIR}")
add_dependencies(test_cli_irda telvora-cli ozr_standin_microsoft ozr_standin_widcomm ozr_standin_irda ozr_standin_rapi ozr_standin_ceutil)
