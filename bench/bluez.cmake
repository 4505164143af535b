# The BlueZ stack over bluez-mock (started by the program) and its link through
# the kernel-socket seam to telvora-phone, beside the serial transport: discovery
# overhead, connect to first listing, GET rate and client CPU. A plain program:
# bench_bluez.
set(OZR_PEERS_DIR "${PROJECT_SOURCE_DIR}/../shared/peers" CACHE PATH "The independent peers' folder")
get_filename_component(_ozr_bench_peers "${OZR_PEERS_DIR}" ABSOLUTE)
add_executable(bench_bluez ozrBlueZ_bench.cpp)
target_link_libraries(bench_bluez PRIVATE ozr_discovery ozr_obex)
set_target_properties(bench_bluez PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_compile_definitions(bench_bluez PRIVATE
  PHONE_EXECUTABLE="$<TARGET_FILE:telvora-phone>" OZR_PEERS_DIR="${_ozr_bench_peers}")
add_dependencies(bench_bluez telvora-phone)
