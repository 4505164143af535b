# telvora-cli: its formats and name checks, and whole runs against the phone server.
ozr_test(test_cli SOURCES ozrCli_test.cpp DEPS ozr_cli TIMEOUT 300)
target_compile_definitions(test_cli PRIVATE
  PHONE_EXECUTABLE="$<TARGET_FILE:telvora-phone>"
  CLI_EXECUTABLE="$<TARGET_FILE:telvora-cli>")
add_dependencies(test_cli telvora-phone telvora-cli)
