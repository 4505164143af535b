# The WidComm adapter over the WidComm stand-in and the simulated world.
if(TARGET ozr_standin_widcomm)
  ozr_test(test_stacks_widcomm_adapter SOURCES ozrWidCommAdapter_test.cpp
    DEPS ozr_core ozr_world ${CMAKE_DL_LIBS} LABELS tsan)
  add_dependencies(test_stacks_widcomm_adapter ozr_standin_widcomm)
  target_compile_definitions(test_stacks_widcomm_adapter PRIVATE
    OZR_STACK_LIBRARY_DIR="${OZR_STACK_LIBRARY_DIR}" OZR_BRIDGE_ONLY_DIR="${OZR_BRIDGE_ONLY_DIR}")
endif()

# The bridge's records as the library reads and writes them.
ozr_test(test_stacks_widcomm_records SOURCES ozrWidCommRecords_test.cpp DEPS ozr_bluetooth)

# The bridge's layouts and message numbers, pinned independently of its header.
if(TARGET ozr_standin_widcomm)
  ozr_test(test_stacks_widcomm_abi SOURCES ozrWidCommABI_test.cpp DEPS ozr_core ozr_world ${CMAKE_DL_LIBS}
    LABELS tsan)
  add_dependencies(test_stacks_widcomm_abi ozr_standin_widcomm)
  target_compile_definitions(test_stacks_widcomm_abi PRIVATE OZR_STACK_LIBRARY_DIR="${OZR_STACK_LIBRARY_DIR}")
endif()
