# telvora-cli against telvora-phone through a pseudo-terminal: rate and peak memory of both
# programs for GET and PUT of growing objects. A plain program: bench_cli_transfer.
add_executable(bench_cli_transfer ozrCliTransfer_bench.cpp)
set_target_properties(bench_cli_transfer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_compile_definitions(bench_cli_transfer PRIVATE
  PHONE_EXECUTABLE="$<TARGET_FILE:telvora-phone>" CLI_EXECUTABLE="$<TARGET_FILE:telvora-cli>")
add_dependencies(bench_cli_transfer telvora-phone telvora-cli)
