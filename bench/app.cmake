# The main window: a 10,000-entry listing to rows on screen, and how long the event
# loop stalls during a 64 MB download over a pseudo-terminal.
if(TARGET telvora_app)
  ozr_bench(app SOURCES fmMain_bench.cpp DEPS telvora_app ozr_phone)
endif()
