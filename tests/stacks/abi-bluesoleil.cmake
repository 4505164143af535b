# The BlueSoleil libraries' layouts and numbers, pinned independently of
# their header, over the stand-in's two libraries.
if(TARGET ozr_standin_btfunc)
  ozr_test(test_stacks_bluesoleil_abi SOURCES ozrBlueSoleilABI_test.cpp
    DEPS ozr_core ozr_world ${CMAKE_DL_LIBS} LABELS tsan)
  add_dependencies(test_stacks_bluesoleil_abi ozr_standin_btfunc ozr_standin_bssdk)
  target_compile_definitions(test_stacks_bluesoleil_abi PRIVATE OZR_STACK_LIBRARY_DIR="${OZR_STACK_LIBRARY_DIR}")
endif()
