# The BlueSoleil libraries' layouts and numbers, pinned independently of their header.
if(TARGET ozr_standin_btfunc)
  ozr_test(test_stacks_bluesoleil_layout SOURCES ozrBlueSoleilLayout_test.cpp
    DEPS ozr_core ozr_world ${CMAKE_DL_LIBS} LABELS tsan)
  add_dependencies(test_stacks_bluesoleil_layout ozr_standin_btfunc ozr_standin_bssdk)
  target_compile_definitions(test_stacks_bluesoleil_layout PRIVATE OZR_STACK_LIBRARY_DIR="${OZR_STACK_LIBRARY_DIR}")
endif()
