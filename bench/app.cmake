# The main window: a 10,000-entry listing to rows on screen, and how long the event
# loop stalls during a 64 MB download over a pseudo-terminal and while connecting
# to an unpaired phone on the simulated world (Microsoft stand-in).
if(TARGET telvora_app AND TARGET ozr_standin_microsoft)
  ozr_bench(app SOURCES fmMain_bench.cpp DEPS telvora_app ozr_phone ozr_world)
  add_dependencies(bench_app ozr_standin_microsoft)
  target_compile_definitions(bench_app PRIVATE OZR_STACK_LIBRARY_DIR="${OZR_STACK_LIBRARY_DIR}")
endif()
