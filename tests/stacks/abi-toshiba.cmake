# The Toshiba library's layouts and numbers, pinned independently of its
# header, over the stand-in.
if(TARGET ozr_standin_toshiba)
  ozr_test(test_stacks_toshiba_abi SOURCES ozrToshibaABI_test.cpp
    DEPS ozr_core ozr_world ${CMAKE_DL_LIBS} LABELS tsan)
  add_dependencies(test_stacks_toshiba_abi ozr_standin_toshiba)
  target_compile_definitions(test_stacks_toshiba_abi PRIVATE OZR_STACK_LIBRARY_DIR="${OZR_STACK_LIBRARY_DIR}")
endif()
