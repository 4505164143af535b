# The BlueSoleil adapter and its stack's SDK operations over the stand-in and
# the simulated world.
if(TARGET ozr_standin_btfunc)
  ozr_test(test_stacks_bluesoleil_adapter SOURCES ozrBlueSoleilAdapter_test.cpp
    DEPS ozr_core ozr_discovery ozr_world ozr_standin_bluesoleil LABELS tsan)
  add_dependencies(test_stacks_bluesoleil_adapter ozr_standin_btfunc ozr_standin_bssdk)
  target_compile_definitions(test_stacks_bluesoleil_adapter PRIVATE
    OZR_STACK_LIBRARY_DIR="${OZR_STACK_LIBRARY_DIR}" OZR_BSSDK_ONLY_DIR="${OZR_BSSDK_ONLY_DIR}")
endif()

# The stack's records as the library reads and writes them.
ozr_test(test_stacks_bluesoleil_records SOURCES ozrBlueSoleilRecords_test.cpp DEPS ozr_bluetooth)
