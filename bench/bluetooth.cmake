# The Bluetooth path on each stack's stand-in over a simulated world, with
# the phone server in process on the link; beside it the infrared path on the
# infrared stand-in.
ozr_bench(bluetooth SOURCES ozrBluetooth_bench.cpp DEPS ozr_discovery ozr_obex ozr_world)
add_dependencies(bench_bluetooth ozr_standin_microsoft ozr_standin_widcomm ozr_standin_irda ozr_standin_toshiba
  ozr_standin_btfunc ozr_standin_bssdk)
target_compile_definitions(bench_bluetooth PRIVATE OZR_STACK_LIBRARY_DIR="${OZR_STACK_LIBRARY_DIR}")
