# The Toshiba adapter and device operations over the Toshiba stand-in and the
# simulated world.
if(TARGET ozr_standin_toshiba)
  ozr_test(test_stacks_toshiba_adapter SOURCES ozrToshibaAdapter_test.cpp
    DEPS ozr_discovery ozr_world ${CMAKE_DL_LIBS} LABELS tsan)
  add_dependencies(test_stacks_toshiba_adapter ozr_standin_toshiba)
  target_compile_definitions(test_stacks_toshiba_adapter PRIVATE OZR_STACK_LIBRARY_DIR="${OZR_STACK_LIBRARY_DIR}")
endif()

# The stack's lists and records as the library reads them.
ozr_test(test_stacks_toshiba_records SOURCES ozrToshibaRecords_test.cpp DEPS ozr_bluetooth)
